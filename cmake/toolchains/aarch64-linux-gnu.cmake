# 64-bit ARM.  It has fused multiply-add, which the engine's build turns off.
set(CAMWARN_CROSS_TRIPLE aarch64-linux-gnu)
set(CAMWARN_CROSS_PROCESSOR aarch64)
set(CAMWARN_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
