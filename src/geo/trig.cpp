// Placeholder: the platform's libm until the correctly rounded core lands.
#include "geo/trig.h"

#include <cmath>

namespace camwarn {

double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Acos(double x) { return std::acos(x); }
double Atan2(double y, double x) { return std::atan2(y, x); }

}  // namespace camwarn
