# A second build of the engine from the same sources, counting record
# fetches (CAMWARN_FUZZ_COUNTERS), with extra compile options: the
# libFuzzer instrumentation in fuzz builds, nothing in the replay tests.
# The shipped libraries stay as they are.
function(camwarn_engine_copy name)
  get_target_property(_dir camwarn_obj SOURCE_DIR)
  get_target_property(_sources camwarn_obj SOURCES)
  get_target_property(_options camwarn_obj COMPILE_OPTIONS)
  set(_abs)
  foreach(_s IN LISTS _sources)
    list(APPEND _abs ${_dir}/${_s})
  endforeach()
  add_library(${name} STATIC ${_abs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${_dir})
  target_compile_definitions(${name} PUBLIC CAMWARN_FUZZ_COUNTERS PRIVATE CAMWARN_BUILDING)
  target_compile_options(${name} PRIVATE ${_options} ${ARGN})
endfunction()
