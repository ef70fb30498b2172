# One way to declare every library, program and test of the project.
include_guard(GLOBAL)

set(TALLOWBEE_WARNINGS -Wall -Wextra -Werror)

# tallowbee_library(NAME storage SRCS ... DEPS ... [PRIVATE_DEPS ...])
# Public headers live in <dir>/include, private headers beside the sources.
function(tallowbee_library)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(target tallowbee_${ARG_NAME})
  add_library(${target} STATIC ${ARG_SRCS})
  add_library(tallowbee::${ARG_NAME} ALIAS ${target})
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${TALLOWBEE_WARNINGS})
  target_link_libraries(${target} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  if(ARG_NAME IN_LIST TALLOWBEE_CHECKED_OPTIMISED)
    if(TALLOWBEE_FUZZ)
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  else()
    tallowbee_checked_unoptimised(${target})
  endif()
endfunction()

# In the checked builds, code outside TALLOWBEE_CHECKED_OPTIMISED compiles unoptimised.
function(tallowbee_checked_unoptimised target)
  if(TALLOWBEE_SANITIZE OR TALLOWBEE_SANITIZE_THREAD)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# tallowbee_header_library(NAME base [DEPS ...])
# A library of headers only, in <dir>/include.
function(tallowbee_header_library)
  cmake_parse_arguments(ARG "" "NAME" "DEPS" ${ARGN})
  set(target tallowbee_${ARG_NAME})
  add_library(${target} INTERFACE)
  add_library(tallowbee::${ARG_NAME} ALIAS ${target})
  target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(${target} INTERFACE ${ARG_DEPS})
endfunction()

# tallowbee_program(NAME tallowbee SRCS ... DEPS ...)
function(tallowbee_program)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_compile_options(${ARG_NAME} PRIVATE ${TALLOWBEE_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  tallowbee_checked_unoptimised(${ARG_NAME})
endfunction()

# tallowbee_test(NAME storage_tests SRCS ... DEPS ...)
# Links GoogleTest and registers every test case with CTest (in the checked builds, shards of
# the cases; see below). Tests may include
# the private headers of the library folder they sit in. The cases of a program that starts
# threads carry the label "threads", which the thread checker's pass runs.
function(tallowbee_test)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_compile_options(${ARG_NAME} PRIVATE ${TALLOWBEE_WARNINGS})
  target_include_directories(${ARG_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                                                 ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main)
  # The tests' own code, heavy with templates, compiles a third faster with little optimisation
  # (four times faster unoptimised under the checkers) and runs as fast; the libraries it tests
  # keep their build's optimisation.
  if(TALLOWBEE_SANITIZE OR TALLOWBEE_SANITIZE_THREAD)
    tallowbee_checked_unoptimised(${ARG_NAME})
  else()
    target_compile_options(${ARG_NAME} PRIVATE -Og)
  endif()
  set(environment "TALLOWBEE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  set(labels)
  if(ARG_NAME IN_LIST TALLOWBEE_THREAD_CHECKED_TESTS)
    set(labels LABELS threads)
  endif()
  if(NOT (TALLOWBEE_SANITIZE OR TALLOWBEE_SANITIZE_THREAD))
    gtest_discover_tests(${ARG_NAME} DISCOVERY_TIMEOUT 60
                         PROPERTIES ENVIRONMENT "${environment}" ${labels})
    return()
  endif()
  # Under the checkers a process takes a few tenths of a second to start and to end (the leak
  # check stops the world at exit), longer than most cases run. So there a program runs its
  # cases in TALLOWBEE_CHECKED_SHARDS shards, one process each, instead of a process per case.
  math(EXPR last "${TALLOWBEE_CHECKED_SHARDS} - 1")
  foreach(shard RANGE ${last})
    set(test ${ARG_NAME}.shard${shard})
    add_test(NAME ${test} COMMAND ${ARG_NAME})
    set_tests_properties(${test} PROPERTIES ${labels} ENVIRONMENT
      "${environment};GTEST_TOTAL_SHARDS=${TALLOWBEE_CHECKED_SHARDS};GTEST_SHARD_INDEX=${shard}")
  endforeach()
endfunction()

# tallowbee_benchmark(NAME model_bench SRCS ... DEPS ...)
function(tallowbee_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_compile_options(${ARG_NAME} PRIVATE ${TALLOWBEE_WARNINGS})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS} benchmark::benchmark)
endfunction()

# tallowbee_fuzz_target(NAME json_reader_fuzz SRCS ... DEPS ... [DEFINES ...])
# A libFuzzer program and its CTest run: TALLOWBEE_FUZZ_SECONDS of fuzzing from the committed
# seeds in fuzz/corpus/<NAME>, with new inputs kept in the build folder. An input that crashes
# is written into the seed folder, where it stays as a regression case once committed.
function(tallowbee_fuzz_target)
  cmake_parse_arguments(ARG "" "NAME" "SRCS;DEPS;DEFINES" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SRCS})
  target_compile_options(${ARG_NAME} PRIVATE ${TALLOWBEE_WARNINGS})
  target_compile_definitions(${ARG_NAME} PRIVATE ${ARG_DEFINES})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_DEPS})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer-no-link)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  set(seeds ${CMAKE_CURRENT_SOURCE_DIR}/corpus/${ARG_NAME})
  set(found ${CMAKE_CURRENT_BINARY_DIR}/corpus/${ARG_NAME})
  file(MAKE_DIRECTORY ${found})
  add_test(NAME ${ARG_NAME}
           COMMAND ${ARG_NAME} -max_total_time=${TALLOWBEE_FUZZ_SECONDS} -timeout=10
                   -rss_limit_mb=1024 -print_final_stats=1 -artifact_prefix=${seeds}/
                   ${found} ${seeds})
  set_tests_properties(${ARG_NAME} PROPERTIES LABELS fuzz)
endfunction()
