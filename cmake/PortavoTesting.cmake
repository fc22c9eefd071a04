# portavo_add_test(NAME name SOURCES ... [LIBS ...] [LABELS ...] [PROPERTIES ...])
# One GoogleTest program; its cases are registered with CTest one by one.
include(GoogleTest)
find_package(GTest REQUIRED)

# A test program's own code is built without optimisation: it is most of the
# build's compile time and little of the tests' run time. The product code it
# drives, and the support libraries benchmarks share, keep the build's flags.
# Nor does it carry the fuzzers' coverage instrumentation, which only the fuzz
# programs read.
set(PORTAVO_TEST_CODE_OPTIONS -O0)
if(PORTAVO_FUZZ)
  list(APPEND PORTAVO_TEST_CODE_OPTIONS -fno-sanitize=fuzzer-no-link)
endif()

# portavo_test_code(target): a test program's own sources are compiled as
# one unit. The fixtures and project headers they all include are then
# parsed, and their inline code and templates compiled, once for the
# program instead of once for each of its files, which is most of a test
# file's compile time. So the names a test file keeps to itself (in its
# anonymous namespace) must differ from those of the program's other
# files; helpers they share go into a header of theirs.
function(portavo_test_code target)
  target_compile_options(${target} PRIVATE ${PORTAVO_TEST_CODE_OPTIONS})
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
endfunction()

function(portavo_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;PROPERTIES" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests ${PROJECT_SOURCE_DIR}/src)
  portavo_test_code(${T_NAME})
  # The agent's tests, like the agent, use no Qt; every other test takes the
  # shared headers, with the Qt modules they come from (portavo_test_pch's),
  # so that the include paths, definitions and -fPIC match the precompiled
  # header's: a compiler that finds them different does not use it (GCC
  # then reads the header as text, which needs those include paths).
  if(NOT CMAKE_CURRENT_SOURCE_DIR MATCHES "/tests/agent$")
    target_link_libraries(${T_NAME} PRIVATE Qt5::Core Qt5::Gui Qt5::Network)
    target_precompile_headers(${T_NAME} REUSE_FROM portavo_test_pch)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(labels unit)
  if(T_LABELS)
    set(labels ${T_LABELS})
  endif()
  # gtest_discover_tests would split a list-valued property into separate
  # arguments; keep the labels one value.
  string(REPLACE ";" "\\;" labels "${labels}")
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${labels}" TIMEOUT ${T_TIMEOUT} ${T_PROPERTIES})
endfunction()
