// The words people get: a warning spoken by `camwarn live --say` and by
// the web app's speech, the kinds' names on the dashboard page.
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

// Every kind's words as one JSON object, name to description:
// {"speed":"fixed speed camera",...}; what the dashboard page shows.
std::string KindWordsJson();

}  // namespace camwarn::host

#endif
