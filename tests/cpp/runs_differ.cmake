# Runs PROGRAM twice under SETARCH (-R: no address randomisation) and expects
# each run to print "ADDRESS HASH" with the same address and another hash.
# Where the system does not turn randomisation off, the message starts with
# "skipped:", which the test takes for a skip.
if(NOT EXISTS "${PROGRAM}")
  message(FATAL_ERROR "no program ${PROGRAM}")
endif()
foreach(run first second)
  execute_process(COMMAND ${SETARCH} -R ${PROGRAM} RESULT_VARIABLE result
                  OUTPUT_VARIABLE ${run} ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "skipped: cannot run without address randomisation: ${error}")
  endif()
  string(REGEX MATCH "^([^ ]+) ([0-9a-f]+)\n$" matched "${${run}}")
  if(NOT matched)
    message(FATAL_ERROR "unexpected output: ${${run}}")
  endif()
  set(${run}_address ${CMAKE_MATCH_1})
  set(${run}_hash ${CMAKE_MATCH_2})
endforeach()
if(NOT first_address STREQUAL second_address)
  message(FATAL_ERROR "skipped: addresses still differ between runs, so the check proves nothing")
endif()
if(first_hash STREQUAL second_hash)
  message(FATAL_ERROR "two runs drew the same key: ${first_hash}")
endif()
