# Compiles SOURCE with COMPILER and FLAGS (a ;-list), with -DMISUSE=N when
# MISUSE is given. Without MISUSE the file must compile; with it the compiler
# must refuse, and name a deleted function as the reason, so that any other
# error in the file does not pass for a refusal.
set(command ${COMPILER} ${FLAGS} -fsyntax-only ${SOURCE})
if(DEFINED MISUSE)
  list(APPEND command -DMISUSE=${MISUSE})
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result OUTPUT_VARIABLE output
                ERROR_VARIABLE output)
if(NOT DEFINED MISUSE)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the control does not compile:\n${output}")
  endif()
elseif(result EQUAL 0)
  message(FATAL_ERROR "misuse ${MISUSE} compiled")
elseif(NOT output MATCHES "deleted")
  message(FATAL_ERROR "misuse ${MISUSE} failed, but not on a deleted function:\n${output}")
endif()
