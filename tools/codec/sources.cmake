# The database codec: encoding and decoding of camwarn database files.
list(APPEND CAMWARN_TOOL_SOURCES codec/database_file.cpp)
