# Runs the differential tests built with a broken copy of the library
# (-DPROGRAM, -DTESTS the gtest filter) and passes only when they notice:
# a test fails, or the program is stopped by a sanitizer, a signal or the
# time limit. A program that cannot start is not a catch. A cross-built
# program runs under -DEMULATOR (the toolchain's emulator, a list), if any.
# One failure is all it takes, so the tests stop at the first
# (--gtest_fail_fast, which the longest test also heeds between its texts).
# A copy that breaks the filing index can instead loop for ever, or not,
# depending on where the allocator put the nodes (the index hashes their
# addresses): the time limit is then the catch. Every copy that fails a test
# does so within four seconds here, so a minute leaves room for emulation.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program ${PROGRAM}")
endif()
execute_process(COMMAND ${EMULATOR} "${PROGRAM}" --gtest_filter=${TESTS} --gtest_brief=1
                        --gtest_fail_fast
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
string(REGEX MATCH "\\[  FAILED  \\][^\n]*" failed "${output}")
if(result EQUAL 0)
  message(FATAL_ERROR "the broken copy passed ${TESTS}:\n${output}")
elseif(failed)
  message(STATUS "caught: ${failed}")
elseif(result MATCHES "^[0-9]+$" AND NOT output MATCHES "Sanitizer|runtime error")
  message(FATAL_ERROR "exit ${result} without a failed test:\n${output}")
else()
  message(STATUS "caught: ${result}")
endif()
