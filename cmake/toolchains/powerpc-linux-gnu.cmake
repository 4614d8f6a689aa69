# 32-bit PowerPC: big-endian, as in-vehicle units built on it, with fused
# multiply-add, which the engine's build turns off.
set(CAMWARN_CROSS_TRIPLE powerpc-linux-gnu)
set(CAMWARN_CROSS_PROCESSOR powerpc)
set(CAMWARN_CROSS_QEMU qemu-ppc)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
