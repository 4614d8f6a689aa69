list(APPEND CAMWARN_TOOL_SOURCES common/kinds.cpp common/database_file.cpp)
