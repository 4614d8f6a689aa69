// The engine's own sin, cos, acos and atan2.  Every distance and bearing is
// truncated to an integer, so a result one unit in the last place off can
// change a report; these must give the same bits on every platform.
#ifndef CAMWARN_GEO_TRIG_H
#define CAMWARN_GEO_TRIG_H

namespace camwarn {

double Sin(double x);
double Cos(double x);
double Acos(double x);
double Atan2(double y, double x);

}  // namespace camwarn

#endif
