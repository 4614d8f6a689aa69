# camwarn build, info and dump of databases.  OpenStreetMap input through libosmium
# (header-only; its readers need zlib, bzip2, expat and threads).
find_package(CLI11 REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(ZLIB REQUIRED)
find_package(BZip2 REQUIRED)
find_package(EXPAT REQUIRED)
find_package(Threads REQUIRED)
find_path(OSMIUM_INCLUDE_DIR osmium/osm.hpp REQUIRED)
find_path(PROTOZERO_INCLUDE_DIR protozero/version.hpp REQUIRED)
list(APPEND CAMWARN_TOOL_SOURCES
  db/decimal.cpp
  db/inputs.cpp
  db/csv_input.cpp
  db/osm_input.cpp
  db/build_command.cpp
  db/info_command.cpp)
list(APPEND CAMWARN_TOOL_LIBS CLI11::CLI11 nlohmann_json::nlohmann_json ZLIB::ZLIB BZip2::BZip2 EXPAT::EXPAT
  Threads::Threads)
list(APPEND CAMWARN_TOOL_INCLUDES ${OSMIUM_INCLUDE_DIR} ${PROTOZERO_INCLUDE_DIR})
