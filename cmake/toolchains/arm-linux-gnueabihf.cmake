# 32-bit ARM, hard-float VFP (Debian armhf).
set(CAMWARN_CROSS_TRIPLE arm-linux-gnueabihf)
set(CAMWARN_CROSS_PROCESSOR arm)
set(CAMWARN_CROSS_QEMU qemu-arm)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
