# Keys and signatures in minisign's formats, over libsodium (Debian:
# libsodium-dev).  A library of its own: the commands that sign and verify
# link it, and so do its tests and fuzz target.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
if(NOT TARGET camwarn_sign)
  add_library(camwarn_sign STATIC ${CMAKE_CURRENT_LIST_DIR}/minisign.cpp ${CMAKE_CURRENT_LIST_DIR}/verified_file.cpp
    ${CMAKE_CURRENT_LIST_DIR}/password_input.cpp)
  target_include_directories(camwarn_sign PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
  target_link_libraries(camwarn_sign PUBLIC PkgConfig::SODIUM)
  target_compile_options(camwarn_sign PRIVATE ${CAMWARN_WARNINGS})
endif()
list(APPEND CAMWARN_TOOL_LIBS camwarn_sign)
