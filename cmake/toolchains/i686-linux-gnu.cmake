# 32-bit x86.  SSE2 arithmetic instead of x87, whose 80-bit registers would
# round some double operations twice.
set(CAMWARN_CROSS_TRIPLE i686-linux-gnu)
set(CAMWARN_CROSS_PROCESSOR i686)
set(CAMWARN_CROSS_QEMU qemu-i386)
set(CAMWARN_CROSS_FLAGS "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/cross-common.cmake)
