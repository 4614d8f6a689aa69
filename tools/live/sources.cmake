# camwarn live: a gpsd client through libgps (Debian: libgps-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBGPS REQUIRED IMPORTED_TARGET libgps)
list(APPEND CAMWARN_TOOL_SOURCES
  live/live.cpp
  live/live_options.cpp
  live/gpsd_link.cpp
  live/speech.cpp
  live/tpv.cpp)
list(APPEND CAMWARN_TOOL_LIBS PkgConfig::LIBGPS)
