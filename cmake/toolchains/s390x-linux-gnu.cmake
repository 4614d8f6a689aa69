# 64-bit IBM Z (s390x): big-endian, with fused multiply-add, which the
# engine's build turns off.  The boundary records and the database are
# little-endian on it too.
set(CAMWARN_CROSS_TRIPLE s390x-linux-gnu)
set(CAMWARN_CROSS_PROCESSOR s390x)
set(CAMWARN_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
