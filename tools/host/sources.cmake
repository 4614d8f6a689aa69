# The host layer shared by every command: camera kinds; for replay and live
# also fixes, the engine session and event lines.
find_package(fmt REQUIRED)
find_package(nlohmann_json REQUIRED)
list(APPEND CAMWARN_TOOL_SOURCES host/kinds.cpp host/fix.cpp host/session.cpp host/event_output.cpp host/overspeed.cpp)
list(APPEND CAMWARN_TOOL_LIBS fmt::fmt nlohmann_json::nlohmann_json)
