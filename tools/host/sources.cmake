# The host layer shared by replay and live: fixes, engine session, event lines.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
list(APPEND CAMWARN_TOOL_SOURCES host/fix.cpp host/session.cpp host/event_output.cpp host/overspeed.cpp)
list(APPEND CAMWARN_TOOL_LIBS fmt::fmt nlohmann_json::nlohmann_json)
