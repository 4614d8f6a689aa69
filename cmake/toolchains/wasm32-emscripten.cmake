# WebAssembly through Debian's emscripten.  Test programs run under node
# with the host's file system (NODERAWFS), so CTest and the golden scenarios
# work unchanged on the build machine.
#
# Debian's emscripten finds its JavaScript parser through NODE_PATH
# (/usr/share/nodejs); scripts/wasm-test.sh sets it.  What it builds for
# node 20 runs with --no-experimental-fetch.
# Emscripten's platform file calls the target x86 unless told otherwise,
# which would ask for the SSE2 flags of 32-bit x86; WebAssembly's doubles
# round once anyway.
set(EMSCRIPTEN_SYSTEM_PROCESSOR wasm32)
include(/usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake)

# The tools' code reports errors by exception: emscripten only catches
# them when asked to (the engine itself is built without exceptions).
set(CMAKE_CXX_FLAGS_INIT "-fexceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fexceptions -sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1")
find_program(CAMWARN_NODE NAMES node nodejs REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CAMWARN_NODE} --no-experimental-fetch)
