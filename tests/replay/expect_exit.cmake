# Runs CMD (a ;-list) and checks its exit code (CODE) and that stderr is
# one line matching ERROR_REGEX.  A crash is never an expected outcome.
execute_process(COMMAND ${CMD} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc STREQUAL "${CODE}")
  message(FATAL_ERROR "exit ${rc}, expected ${CODE}\nstdout: ${out}\nstderr: ${err}")
endif()
string(STRIP "${err}" err1)
if(err1 MATCHES "\n")
  message(FATAL_ERROR "more than one line on stderr:\n${err}")
endif()
if(NOT err1 MATCHES "${ERROR_REGEX}")
  message(FATAL_ERROR "stderr does not match '${ERROR_REGEX}':\n${err}")
endif()
