# Every benchmark runs once with the tests, briefly, so that none breaks
# unnoticed: each benchmark program is registered with th_bench_run as a test
# labelled "bench" that runs its quickest mode (one short repetition; no
# figure is judged). The run fails when the program exits with an error or,
# for a Google Benchmark program, when a row reports one ("ERROR OCCURRED").
#
#   th_bench_run(target [GOOGLE] [NAME name] [ARGS arg...])
#     GOOGLE   a Google Benchmark program: run with a minimum time of 10 ms a row
#     NAME     the test's name after "bench." (default: the target's name)
#     ARGS     the arguments of the program's quick mode
#   th_bench_run_script(name command...)   a script that drives benchmark programs
#
# A program under bench/ that is not a benchmark (a test of a baseline) says
# so with th_bench_not_a_benchmark(target). th_finish_benchmarks, called once
# at the end of the top-level CMakeLists.txt, stops the configuration when a
# program under bench/ has neither.
#
#   ctest -L bench        run them all
#   ctest -LE bench       everything else
set(TH_BENCH_MIN_TIME 0.01)

function(th_bench_run target)
  cmake_parse_arguments(B "GOOGLE" "NAME" "ARGS" ${ARGN})
  if(NOT B_NAME)
    set(B_NAME ${target})
  endif()
  set_property(TARGET ${target} PROPERTY TH_BENCH_RUN TRUE)
  set(args ${B_ARGS})
  if(B_GOOGLE)
    list(PREPEND args --benchmark_min_time=${TH_BENCH_MIN_TIME})
  endif()
  add_test(NAME bench.${B_NAME} COMMAND ${target} ${args})
  set_tests_properties(bench.${B_NAME} PROPERTIES LABELS bench)
  if(B_GOOGLE)
    # Google Benchmark exits with 0 when a row calls SkipWithError.
    set_tests_properties(bench.${B_NAME} PROPERTIES FAIL_REGULAR_EXPRESSION "ERROR OCCURRED")
  endif()
endfunction()

function(th_bench_run_script name)
  add_test(NAME bench.${name} COMMAND ${ARGN})
  set_tests_properties(bench.${name} PROPERTIES LABELS bench)
endfunction()

function(th_bench_not_a_benchmark target)
  set_property(TARGET ${target} PROPERTY TH_BENCH_RUN TRUE)
endfunction()

# The executables of dir and the folders below it, into the list named out.
function(th_bench_executables dir out)
  set(found "")
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    th_bench_executables(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(th_finish_benchmarks)
  get_property(subdirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
  set(unrun "")
  foreach(subdir IN LISTS subdirs)
    file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${subdir})
    if(NOT relative MATCHES "^bench/")
      continue()
    endif()
    th_bench_executables(${subdir} programs)
    foreach(program IN LISTS programs)
      get_target_property(registered ${program} TH_BENCH_RUN)
      if(NOT registered)
        list(APPEND unrun ${program})
      endif()
    endforeach()
  endforeach()
  if(unrun)
    list(JOIN unrun ", " names)
    message(FATAL_ERROR "benchmarks without a quick run (th_bench_run in their CMakeLists.txt): "
                        "${names}")
  endif()
endfunction()
