// Spoken warnings through the espeak-ng program.  Speaking never holds up
// the fixes: each message runs as its own child process, and a newer
// warning cuts a still-running older one short.
#ifndef CAMWARN_TOOLS_LIVE_SPEECH_H
#define CAMWARN_TOOLS_LIVE_SPEECH_H

#include <sys/types.h>

#include <string>

namespace camwarn::live {

// The full path of an executable `name` on PATH, or "".
std::string FindOnPath(const std::string& name);

class Speaker {
   public:
    explicit Speaker(std::string program) : program_(std::move(program)) {}
    ~Speaker();
    Speaker(const Speaker&) = delete;
    Speaker& operator=(const Speaker&) = delete;

    // Starts speaking; false with a reason when the program cannot start.
    bool Say(const std::string& text, std::string* error);
    // Collects a finished child; called now and then from the main loop.
    void Reap();

   private:
    void Stop();
    std::string program_;
    pid_t child_ = -1;
};

}  // namespace camwarn::live

#endif
