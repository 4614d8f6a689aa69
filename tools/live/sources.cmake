# camwarn live: a gpsd client through libgps (Debian: libgps-dev), and the
# dashboard served with cpp-httplib (Debian: libcpp-httplib-dev).
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBGPS REQUIRED IMPORTED_TARGET libgps)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
list(APPEND CAMWARN_TOOL_SOURCES
  live/live.cpp
  live/live_options.cpp
  live/gpsd_link.cpp
  live/speech.cpp
  live/tpv.cpp
  live/dashboard_page.cpp
  live/dashboard_server.cpp
  live/dashboard.cpp)
list(APPEND CAMWARN_TOOL_LIBS PkgConfig::LIBGPS PkgConfig::HTTPLIB)

# The page goes into the program as a string literal.
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/live/dashboard.html _camwarn_page)
set(_camwarn_page_literal "R\"camwarn_page(${_camwarn_page})camwarn_page\"")
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/generated/live/dashboard_html.inc
  CONTENT "@_camwarn_page_literal@\n" @ONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/live/dashboard.html)
list(APPEND CAMWARN_TOOL_INCLUDES ${CMAKE_CURRENT_BINARY_DIR}/generated)
