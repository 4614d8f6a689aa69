# Shared part of the Debian cross toolchains.  The including file sets
# CAMWARN_CROSS_TRIPLE, CAMWARN_CROSS_PROCESSOR, CAMWARN_CROSS_QEMU and,
# where the target needs them, CAMWARN_CROSS_FLAGS.
#
# Test programs run under qemu-user with the triple's Debian sysroot, so
# CTest works unchanged on the build machine.  GoogleTest is not part of the
# sysroot: scripts/cross-test.sh builds it from /usr/src/googletest for the
# target and passes its package directory as GTest_DIR.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${CAMWARN_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${CAMWARN_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${CAMWARN_CROSS_TRIPLE}-g++)

set(CMAKE_C_FLAGS_INIT "${CAMWARN_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${CAMWARN_CROSS_FLAGS}")

set(CAMWARN_CROSS_SYSROOT /usr/${CAMWARN_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH ${CAMWARN_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(CAMWARN_QEMU NAMES ${CAMWARN_CROSS_QEMU} ${CAMWARN_CROSS_QEMU}-static)
if(CAMWARN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CAMWARN_QEMU} -L ${CAMWARN_CROSS_SYSROOT})
endif()
