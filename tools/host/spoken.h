// The words a warning is spoken with: `camwarn live --say` and the web
// app's speech say the same thing for the same fix.
#ifndef CAMWARN_TOOLS_HOST_SPOKEN_H
#define CAMWARN_TOOLS_HOST_SPOKEN_H

#include <string>

#include "host/session.h"

namespace camwarn::host {

// What to say for a fix's event: the announcement with the camera's kind
// and limit, the near warning with the distance, "Slow down." when the
// driver became too fast; "" for anything else (a passed camera, or the
// end of an over-speed, needs no words).
std::string SpokenWarning(const FixResult& r);

}  // namespace camwarn::host

#endif
