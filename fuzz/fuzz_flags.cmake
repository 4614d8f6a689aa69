# Fuzz builds (clang, -DCAMWARN_FUZZ=ON): the libFuzzer instrumentation,
# an instrumented copy of the engine that counts record fetches, and the
# tool layers compiled the same way over it.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CAMWARN_FUZZ needs clang (libFuzzer): configure with CMAKE_CXX_COMPILER=clang++")
endif()
set(CAMWARN_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
    -fno-omit-frame-pointer -g)
include(${CMAKE_CURRENT_LIST_DIR}/engine_copy.cmake)
camwarn_engine_copy(camwarn_fuzz_engine ${CAMWARN_FUZZ_FLAGS})
set(CAMWARN_TOOL_ENGINE camwarn_fuzz_engine)
set(CAMWARN_TOOL_OPTIONS ${CAMWARN_FUZZ_FLAGS})
set(CAMWARN_TOOL_LINK_OPTIONS -fsanitize=address,undefined)
