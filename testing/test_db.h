// The Paris test database of the replay tests, written by the tests' own
// database writer (testing/db_writer.h).
#ifndef CAMWARN_TESTING_TEST_DB_H
#define CAMWARN_TESTING_TEST_DB_H

#include <string>
#include <vector>

#include "db_writer.h"

namespace camwarn::test {

// The 20 official French cameras within 2 km of the Paris drive
// (fr-radars-near-paris-track.derived.csv, 2018-09-05).  The list gives
// directions only as text; the five the drive passes get the drive's course
// near them (15378, on the opposite carriageway, its reverse), the rest
// every direction.  Kind 1 fixed speed camera, 2 red-light camera.
inline std::vector<testdb::Camera> ParisCameras() {
    return {
        {220696, 4889088, 1, 50, 255},  // 13727
        {236345, 4892981, 1, 90, 255},  // 14250
        {255588, 4885013, 1, 50, 255},  // 14393
        {221060, 4888640, 1, 50, 255},  // 14672
        {249814, 4881709, 1, 50, 255},  // 14678
        {237925, 4893356, 1, 90, 255},  // 14786
        {240266, 4893550, 1, 90, 255},  // 14787
        {238791, 4893971, 1, 50, 255},  // 14884
        {242870, 4891851, 1, 90, 172},  // 14885 BONDY vers ST DENIS, drive 345 deg
        {239371, 4892523, 1, 90, 38},   // 15378 ST DENIS vers BOBIGNY, drive 257 deg: reverse 77
        {247448, 4888166, 1, 70, 159},  // 15379 Nogent vers A3, drive 318 deg
        {247952, 4882900, 1, 90, 255},  // 15582
        {224145, 4893396, 1, 90, 255},  // 15584
        {241700, 4893900, 1, 90, 255},  // 15635
        {223450, 4892600, 1, 90, 117},  // 15763 ST DENIS vers NANTERRE, drive 234 deg
        {245639, 4882460, 1, 90, 255},  // 15955
        {227804, 4892145, 2, 0, 255},   // 16293
        {245184, 4891969, 2, 0, 255},   // 16302
        {247190, 4888664, 2, 0, 20},    // 16304 Rosny vers Bondy, drive 40 deg
        {251127, 4881350, 2, 0, 255},   // 16309
    };
}

// The Paris cameras' database file at path.
inline void WriteParisDatabase(const std::string& path) { testdb::WriteFile(path, testdb::Build(ParisCameras())); }

}  // namespace camwarn::test

#endif
