# Bad input and hostile surroundings, command by command: each case is one
# line of the table below (name, exit code, a fragment the messages must
# hold, what must be true on disk afterwards, the command).  Run by CTest:
#   cmake -DCAMWARN=<tool> -DDATA=<data dir> -DWORK=<scratch> -DWITH_GPSD=ON|OFF -P trust_test.cmake
cmake_minimum_required(VERSION 3.20)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(sh)
  execute_process(COMMAND sh -c "${ARGN}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "set-up failed: ${ARGN}")
  endif()
endfunction()

# case(<name> <exit code> <regex over stderr> <check> [STDOUT <file>] args...)
# check: a shell condition run in WORK afterwards ("true" when nothing to say).
function(case name code regex check)
  set(args ${ARGN})
  set(out_file "")
  if(args MATCHES "^STDOUT;")
    list(GET args 1 out_file)
    list(REMOVE_AT args 0 1)
  endif()
  if(out_file)
    execute_process(COMMAND ${CAMWARN} ${args} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                    OUTPUT_FILE ${out_file} ERROR_VARIABLE err)
  else()
    execute_process(COMMAND ${CAMWARN} ${args} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc
                    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  endif()
  if(NOT rc STREQUAL "${code}")
    message(FATAL_ERROR "${name}: exit ${rc}, expected ${code}\n${err}")
  endif()
  if(NOT err MATCHES "${regex}")
    message(FATAL_ERROR "${name}: stderr does not match '${regex}':\n${err}")
  endif()
  execute_process(COMMAND sh -c "${check}" WORKING_DIRECTORY ${WORK} RESULT_VARIABLE bad)
  if(bad)
    message(FATAL_ERROR "${name}: afterwards '${check}' does not hold\n${err}")
  endif()
  message(STATUS "ok ${name}")
endfunction()

set(csv ${DATA}/cameras/fr-radars-near-paris-track.csv)
set(gpx ${DATA}/tracks/fr-paris-2005-07-27-cetus.gpx)
case(setup 0 "wrote" true build ${csv} -o good.db --seed 1)
# A database cut short, one with a flipped bit in its last record.
sh("head -c 200 good.db > truncated.db && cp good.db flipped.db && printf '\\377' | dd of=flipped.db bs=1 seek=$(( $(stat -c %s good.db) - 1 )) conv=notrunc 2>/dev/null")

# Databases are checked before they are used.
case(replay_truncated 1 "truncated.db: not a camwarn database fit for use: .*run past the end" true
     replay --db truncated.db ${gpx})
case(replay_flipped 1 "flipped.db: not a camwarn database fit for use: checksum" true replay --db flipped.db ${gpx})
case(replay_no_verify 0 "^camwarn replay: warning: flipped.db: .*--no-verify" true
     replay --db flipped.db --no-verify ${gpx})
if(WITH_GPSD)
  case(live_flipped 1 "flipped.db: not a camwarn database fit for use" true live --db flipped.db --exit-after 1)
endif()

# Every write is checked, the last flush included.
case(dump_full 1 "camwarn dump: write error: No space left on device" true STDOUT /dev/full dump good.db)
case(geojson_full 1 "camwarn dump: write error: No space left on device" true
     STDOUT /dev/full dump --format geojson good.db)
case(info_json_full 1 "camwarn info: write error: No space left on device" true STDOUT /dev/full info --json good.db)
case(replay_full 1 "camwarn replay: write error: No space left on device" true
     STDOUT /dev/full replay --db good.db ${gpx})
# "-" is standard output: checked the same, and no file named "-" or temporary file appears.
case(build_stdout_full 1 "camwarn build: write error: No space left on device" "test ! -e ./- && ! ls .*.tmp-* 2>/dev/null"
     STDOUT /dev/full build ${csv} -o -)
case(dump_stdout_full 1 "camwarn dump: write error: No space left on device" "test ! -e ./-"
     STDOUT /dev/full dump good.db -o -)
case(html_stdout_full 1 "camwarn replay: write error: No space left on device" "test ! -e ./- && ! ls ./-.tmp.* 2>/dev/null"
     STDOUT /dev/full replay --db good.db --html - ${gpx})

# build never writes over one of its inputs, whatever the name leads to it.
sh("cp ${csv} io.csv && cp io.csv io.orig && ln -s io.csv link.csv && ln io.csv hard.csv")
case(same_file 1 "io.csv: is the input io.csv itself; nothing written" "cmp -s io.csv io.orig" build io.csv -o io.csv)
case(same_file_symlink 1 "is the input" "cmp -s io.csv io.orig && test -L link.csv" build io.csv -o link.csv)
case(same_file_hard_link 1 "is the input" "cmp -s io.csv io.orig" build io.csv -o hard.csv)

# A rebuild keeps the permission bits; a symbolic link keeps pointing at its
# target, which is replaced.
sh("cp good.db private.db && chmod 640 private.db && mkdir -p real && cp good.db real/target.db && ln -s real/target.db out-link.db")
case(keeps_mode 0 "wrote" "test $(stat -c %a private.db) = 640 && ! cmp -s private.db good.db"
     build ${csv} -o private.db --seed 2)
case(through_symlink 0 "wrote" "test -L out-link.db && ! cmp -s real/target.db good.db && ! ls real/.target.db.tmp-* 2>/dev/null"
     build ${csv} -o out-link.db --seed 2)

# Outputs are checked for writability before the work starts.
case(unwritable_output 1 "nowhere/x.db: cannot write in nowhere: No such file or directory" "test ! -e nowhere"
     build ${csv} -o nowhere/x.db)
case(unwritable_html 1 "nowhere/r.html: cannot write the report: No such file or directory" true
     replay --db good.db --html nowhere/r.html ${gpx})

# Options are checked before any input is read.
file(WRITE ${WORK}/rows.csv "lon,lat,kind,speed_limit,direction\n2.1,48.1,speed,50,\n2.2,95,speed,50,\n")
case(masks_zero 2 "^camwarn build: --masks 0 leaves nothing" "test ! -e m.db" build rows.csv -o m.db --masks 0)
case(seed_negative 2 "--seed" "test ! -e s.db" build rows.csv -o s.db --seed -1)
case(kinds_reversed 2 "--kinds: the lowest kind is above the highest" true replay --db good.db --kinds 5-1 ${gpx})

# A field quoted in a message: cut, and its control characters escaped.
string(REPEAT "x" 100 long)
string(ASCII 27 esc)
file(WRITE ${WORK}/odd.csv "lon,lat,kind,speed_limit,direction\n2.1,48.1,speed,50,\n2.2,48.2,${esc}[31mred${long},50,\n")
case(quoted_field 0 "odd.csv:3: row rejected: kind '\\\\x1b\\[31mredx+…'" true build odd.csv -o odd.db)

# Every output names its database on its first line (csv stays one table),
# and the HTML report in its header.
function(first_line name regex)
  execute_process(COMMAND ${CAMWARN} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc OUTPUT_VARIABLE out)
  string(REGEX REPLACE "\n.*" "" first "${out}")
  if(rc OR NOT first MATCHES "${regex}")
    message(FATAL_ERROR "${name}: exit ${rc}, first line '${first}' does not match '${regex}'")
  endif()
  message(STATUS "ok ${name}")
endfunction()
first_line(jsonl_database "^{\"database\":{\"path\":\"good.db\",\"stamp\":\"00000000\",\"cameras\":20,\"kinds\":{\"lowest\":1,\"highest\":4},\"camwarn_version\":\"[0-9.]+\"}}$"
           replay --db good.db --format jsonl --kinds 1-4 ${gpx})
first_line(text_database "^database good.db: stamp 00000000, 20 cameras, kinds 0-255, camwarn [0-9.]+$"
           replay --db good.db ${gpx})
first_line(csv_one_table "^record,source," replay --db good.db --format csv ${gpx})
case(html_database 0 "" "grep -q \"<dt>database</dt><dd><code>good.db</code>\" r.html" replay --db good.db --html r.html ${gpx})
