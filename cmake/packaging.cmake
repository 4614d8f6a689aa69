# Debian packages through CPack's DEB generator (scripts/package.sh runs it
# on a build configured with -DCMAKE_INSTALL_PREFIX=/usr):
#
#   libcamwarn1       component lib:     the shared library
#   libcamwarn-dev    component dev:     headers, static library, CMake package, pkg-config file
#   camwarn           component camwarn: the command, manual pages, bash completion,
#                                        the camwarn-live unit, /etc/camwarn/live.conf
#   python3-camwarn   component python:  the Python package for Debian's python3
#
# Shared-library dependencies are computed by dpkg-shlibdeps
# (CPACK_DEBIAN_PACKAGE_SHLIBDEPS); libcamwarn1 gets a shlibs file so that
# programs built against it depend on it in turn.  Each package carries its
# copyright file and changelog in /usr/share/doc/PACKAGE.
set(CAMWARN_PACKAGE_MAINTAINER "camwarn developers <camwarn@example.org>"
  CACHE STRING "The Maintainer field of the Debian packages")
set(CAMWARN_PACKAGE_ARCHITECTURE "" CACHE STRING
  "Debian architecture of the packages (default: dpkg's, or the toolchain's triple through dpkg-architecture)")

set(_deb_components lib dev camwarn)
if(CAMWARN_BUILD_PYTHON)
  list(APPEND _deb_components python)
endif()
set(_deb_name_lib libcamwarn${PROJECT_VERSION_MAJOR})
set(_deb_name_dev libcamwarn-dev)
set(_deb_name_camwarn camwarn)
set(_deb_name_python python3-camwarn)

if(NOT CAMWARN_PACKAGE_ARCHITECTURE)
  if(CMAKE_CROSSCOMPILING AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(COMMAND dpkg-architecture -t ${CMAKE_LIBRARY_ARCHITECTURE} -qDEB_HOST_ARCH
      OUTPUT_VARIABLE CAMWARN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  else()
    execute_process(COMMAND dpkg --print-architecture
      OUTPUT_VARIABLE CAMWARN_PACKAGE_ARCHITECTURE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  endif()
endif()

# The changelog's date, and with it the packages' contents, follow
# SOURCE_DATE_EPOCH when it is set (scripts/package.sh sets it to the last
# commit's time).
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(_deb_epoch $ENV{SOURCE_DATE_EPOCH})
else()
  string(TIMESTAMP _deb_epoch "%s" UTC)
endif()
execute_process(COMMAND date -u -R -d @${_deb_epoch}
  OUTPUT_VARIABLE CAMWARN_PACKAGE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
find_program(CAMWARN_GZIP gzip REQUIRED)
foreach(_c ${_deb_components})
  set(CAMWARN_PACKAGE_NAME ${_deb_name_${_c}})
  set(_doc ${PROJECT_BINARY_DIR}/packaging/debian/${CAMWARN_PACKAGE_NAME})
  configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${_doc}/changelog @ONLY)
  execute_process(COMMAND ${CAMWARN_GZIP} -9nf ${_doc}/changelog COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${_doc}/changelog.gz ${PROJECT_SOURCE_DIR}/packaging/debian/copyright
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CAMWARN_PACKAGE_NAME} COMPONENT ${_c})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME camwarn)
# Equal to CPack's default summary, which CPackDeb does not prepend to each
# package's own description (project()'s DESCRIPTION would be).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_NAME} built using CMake")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${CAMWARN_PACKAGE_MAINTAINER}")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL ${_deb_components})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${CAMWARN_PACKAGE_ARCHITECTURE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CAMWARN_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_STRIP_FILES ON)
foreach(_c ${_deb_components})
  string(TOUPPER ${_c} _C)
  set(CPACK_DEBIAN_${_C}_PACKAGE_NAME ${_deb_name_${_c}})
endforeach()

set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# dpkg's ldconfig trigger refreshes the loader's cache (CPack also adds
# postinst and postrm scripts calling ldconfig).
set(_triggers ${PROJECT_BINARY_DIR}/packaging/debian/lib-control/triggers)
file(WRITE ${_triggers} "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${_triggers})
set(CPACK_COMPONENT_LIB_DESCRIPTION "speed-camera warning engine: shared library
camwarn searches a compact camera database for the nearest camera ahead of
a vehicle, follows it and reports, for every GPS fix, whether a camera is
tracked, its speed limit, the closest distance and an event (announced,
near, passed).  Its results are bit-identical on every platform.

This package holds the shared library, with its six entry points.")

set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_DEV_DESCRIPTION "speed-camera warning engine: development files
camwarn searches a compact camera database for the nearest camera ahead of
a vehicle, follows it and reports, for every GPS fix, whether a camera is
tracked, its speed limit, the closest distance and an event.

This package holds the C header, the static library, the CMake package
(find_package(camwarn)) and the pkg-config file (pkg-config camwarn).")

set(CPACK_DEBIAN_CAMWARN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_CAMWARN_PACKAGE_SUGGESTS "gpsd, espeak-ng, minisign")
set(CPACK_COMPONENT_CAMWARN_DESCRIPTION "speed-camera warnings: databases, replays of drives, live warnings
The camwarn command builds camera databases from CSV lists and
OpenStreetMap files, shows and dumps them, replays recorded NMEA and GPX
drives through the warning engine (with an HTML map report), warns live
from a GPS receiver through gpsd (spoken, and on a dashboard page), and
signs databases in minisign's format.

The camwarn-live service runs the live warnings with the settings in
/etc/camwarn/live.conf; it is not enabled on installation.")
# /etc/camwarn/live.conf is the user's once installed: dpkg keeps their
# edits on upgrades and asks before replacing them.
set(_conffiles ${PROJECT_BINARY_DIR}/packaging/debian/camwarn-control/conffiles)
file(WRITE ${_conffiles} "${CMAKE_INSTALL_FULL_SYSCONFDIR}/camwarn/live.conf\n")
set(CPACK_DEBIAN_CAMWARN_PACKAGE_CONTROL_EXTRA ${_conffiles})

if(CAMWARN_BUILD_PYTHON)
  # The interpreter the module was built for: its minor version bounds the
  # dependency, as the module's name (cpython-3XX) does.
  get_directory_property(_py_major DIRECTORY python DEFINITION Python3_VERSION_MAJOR)
  get_directory_property(_py_minor DIRECTORY python DEFINITION Python3_VERSION_MINOR)
  set(_py ${_py_major}.${_py_minor})
  math(EXPR _py_next "${_py_minor} + 1")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
    "python3 (>= ${_py}~), python3 (<< ${_py_major}.${_py_next}), python3-numpy")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_RECOMMENDS "python3-pandas")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-dask, python3-distributed, python3-fsspec")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION "speed-camera warning engine: Python 3 module
camwarn searches a compact camera database for the nearest camera ahead of
a vehicle, follows it and reports, for every GPS fix, whether a camera is
tracked, its speed limit, the closest distance and an event.

This package holds the camwarn module for Python 3: the engine over numpy
arrays, database builds and checks, replays of recorded drives as lists or
pandas frames, and batch replays over a Dask cluster (camwarn.dask).")
endif()

include(CPack)
