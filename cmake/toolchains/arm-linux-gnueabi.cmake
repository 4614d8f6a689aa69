# 32-bit ARM, soft-float (Debian armel): every double operation is a
# libgcc routine, as on the engine's original devices.
set(CAMWARN_CROSS_TRIPLE arm-linux-gnueabi)
set(CAMWARN_CROSS_PROCESSOR arm)
set(CAMWARN_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
