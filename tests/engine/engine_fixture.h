// Engine state outlives each test: every test starts from a closed
// database, no tracking and the default kind bounds, and leaves it so.
#ifndef CAMWARN_TESTS_ENGINE_FIXTURE_H
#define CAMWARN_TESTS_ENGINE_FIXTURE_H

#include <gtest/gtest.h>

#include "camwarn/camwarn.h"
#include "db_writer.h"
#include "engine/state.h"
#include "geo/geo.h"

class EngineTest : public ::testing::Test {
   protected:
    void SetUp() override {
        camwarn_close();
        camwarn_set_kinds(0, 255);
    }
    void TearDown() override {
        camwarn_close();
        camwarn_set_kinds(0, 255);
    }
};

inline bool IsZero(const AlertReport& r) {
    return r.tracking == 0 && r.speedLimit == 0 && r.distance == 0 && r.event == 0;
}

// The latitude offset north of a point at which the great-circle distance
// first reaches the given whole metres (within 1 m steps of about 1.11 m).
inline int32_t NorthOffsetFor(int32_t lon, int32_t lat, int32_t metres) {
    int32_t k = 0;
    while (camwarn::GreatCircleDistance(lon, lat, lon, lat + k) < metres) ++k;
    return k;
}

#endif
