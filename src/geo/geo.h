// Distances and bearing between integer coordinates (1/100000 degree,
// longitude first).  The engine always passes the vehicle first and the
// camera second.
#ifndef CAMWARN_GEO_GEO_H
#define CAMWARN_GEO_GEO_H

#include <cstdint>

namespace camwarn {

// Radians per coordinate unit.  Deliberately not pi/18e6: every distance in
// metres rests on this value.
constexpr double RADIANS_PER_UNIT = 0x1.76ce7d1bdef93p-23;   // 1.7453292222222e-07
constexpr double EARTH_RADIUS_M = 0x1.84dcb6b126e98p+22;     // 6371117.673
constexpr double DEGREES_PER_RADIAN = 0x1.ca5dc1a63c1f8p+5;  // 180/pi
constexpr float HALF_PI_F = 0x1.921fb6p+0f;                  // pi/2, single precision
constexpr float ONE_91TH_F = 0x1.681682p-7f;                 // 1/91, single precision

constexpr int SINE_TABLE_SIZE = 92;

// Everything the geodesy module keeps, from load to unload.
struct GeoState {
    // Entry i is the sine of i/91 of a right angle.  Zero until the first
    // successful open.
    double sineTable[SINE_TABLE_SIZE];
};

extern GeoState g_geo;

void BuildSineTable();

// Cosine of a mean latitude in whole degrees, from the table, from below.
double CosLatitude(int32_t degrees);

// Coarse distance in coordinate units: latitude difference plus the
// longitude difference scaled by the cosine of the mean latitude.
int32_t FlatDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2);

// Whole metres on a sphere, by the spherical law of cosines.
int32_t GreatCircleDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2);

// Whole degrees clockwise from north, 0..359, in the plane of the
// coordinates (longitude unscaled).
int32_t Bearing(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2);

}  // namespace camwarn

#endif
