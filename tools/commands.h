// The subcommands of the camwarn tool.  Each takes the arguments after its
// name (argv[0] is the command name) and returns the process exit code
// (0 ok, 1 when the work found problems, as info does), or throws Error
// (host/error.h); run them through RunCommand.
#ifndef CAMWARN_TOOLS_COMMANDS_H
#define CAMWARN_TOOLS_COMMANDS_H

namespace camwarn::tool {

int RunBuild(int argc, char** argv);
int RunInfo(int argc, char** argv);
int RunDump(int argc, char** argv);
int RunReplay(int argc, char** argv);
// live/live.cpp in camwarn-live; in camwarn, live/launch.cpp, which runs
// camwarn-live in its place (live/live_unavailable.cpp without gpsd).
int RunLive(int argc, char** argv);
int RunKeygen(int argc, char** argv);
int RunSign(int argc, char** argv);

}  // namespace camwarn::tool

#endif
