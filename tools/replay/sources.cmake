# camwarn replay: NMEA/GPX readers, the replay loop and the HTML report.
find_package(EXPAT REQUIRED)
find_package(CLI11 REQUIRED)
list(APPEND CAMWARN_TOOL_SOURCES replay/nmea.cpp replay/gpx.cpp replay/track.cpp replay/replayer.cpp replay/replay.cpp
     replay/camera_file.cpp replay/html_report.cpp)
list(APPEND CAMWARN_TOOL_LIBS EXPAT::EXPAT CLI11::CLI11)
