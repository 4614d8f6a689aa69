# Sources of this area, appended to the camwarn tool.
list(APPEND CAMWARN_TOOL_SOURCES replay/stub.cpp)
