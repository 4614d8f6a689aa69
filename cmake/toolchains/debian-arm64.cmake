# arm64 (aarch64) cross build the Debian way, for packages: the arm64
# libraries are Debian's own multiarch packages (dpkg --add-architecture
# arm64, then libfoo-dev:arm64) in /usr/lib/aarch64-linux-gnu beside the
# build machine's, with no sysroot; the compilers are Debian's
# aarch64-linux-gnu ones.  scripts/package.sh --arch arm64 uses it, and sets
# PKG_CONFIG_LIBDIR to the arm64 .pc files.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# Programs the build runs (the completion generator) run under qemu-user,
# which finds the arm64 loader and libraries where multiarch puts them.
find_program(CAMWARN_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(CAMWARN_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CAMWARN_QEMU})
endif()
