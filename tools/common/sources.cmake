list(APPEND CAMWARN_TOOL_SOURCES common/kinds.cpp)
