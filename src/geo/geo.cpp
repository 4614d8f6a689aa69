#include "geo/geo.h"

#include "geo/arith.h"
#include "geo/trig.h"

namespace camwarn {

GeoState g_geo = {
    {},  // sineTable: zero until the first successful open builds it
};

void BuildSineTable() {
    for (int i = 0; i < SINE_TABLE_SIZE; ++i) {
        // Two single-precision products, in this order, each rounded to
        // float: the table's last bits depend on it.  volatile keeps the
        // compiler from folding them into one double product.
        volatile float f = static_cast<float>(i);
        f = f * HALF_PI_F;
        f = f * ONE_91TH_F;
        g_geo.sineTable[i] = Sin(static_cast<double>(f));
    }
}

double CosLatitude(int32_t degrees) {
    // The cosine is even: southern latitudes use the entry of their mirror.
    // Beyond the pole there is no table entry; the nearest is 0.
    int32_t a = degrees < 0 ? (degrees < -90 ? 90 : -degrees) : degrees;
    if (a > 90) a = 90;
    int32_t index = ((90 - a) * 91) / 90;
    return g_geo.sineTable[index];
}

int32_t FlatDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
    int32_t mean = Add32(lat1, lat2) >> 1;  // arithmetic shift: toward minus infinity
    int32_t degrees = mean / 100000;
    double factor = CosLatitude(degrees);
    int32_t x = TruncToInt32(static_cast<double>(Sub32(lon2, lon1)) * factor);
    return Add32(Abs32(Sub32(lat2, lat1)), Abs32(x));
}

int32_t GreatCircleDistance(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
    double dLon = static_cast<double>(Sub32(lon1, lon2)) * RADIANS_PER_UNIT;
    double phi1 = static_cast<double>(lat1) * RADIANS_PER_UNIT;
    double phi2 = static_cast<double>(lat2) * RADIANS_PER_UNIT;
    double cosDLon = Cos(dLon < 0 ? -dLon : dLon);
    double dPhi = phi1 - phi2;
    double cosDLat = Cos(dPhi < 0 ? -dPhi : dPhi);
    double s = Sin(phi2) * Sin(phi1);
    double k = (cosDLat - s) * cosDLon;
    double c = k + s;
    // Near-antipodal points can round just past -1 (or 1); acos would give
    // NaN.  No value inside the range changes.
    if (c < -1.0) c = -1.0;
    if (c > 1.0) c = 1.0;
    double sigma = Acos(c);
    double metres = sigma * EARTH_RADIUS_M;
    return TruncToInt32(metres < 0 ? -metres : metres);
}

int32_t Bearing(int32_t lon1, int32_t lat1, int32_t lon2, int32_t lat2) {
    if (lon1 == lon2) return Sub32(lat2, lat1) > 0 ? 0 : 180;
    double y = static_cast<double>(Sub32(lat2, lat1));
    double x = static_cast<double>(Sub32(lon2, lon1));
    double t = Atan2(y, x);
    int32_t g = TruncToInt32(t * DEGREES_PER_RADIAN);
    int32_t b = 90 - g;
    if (b < 0) b += 360;
    return b;
}

}  // namespace camwarn
