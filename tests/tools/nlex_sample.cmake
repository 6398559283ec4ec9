# The test nlex_sample: runs the host tool NLEX on the sample package PACKAGE
# with the sentence TEXT and passes when the tool exits with 0, prints
# exactly the contents of the file EXPECTED on standard output and nothing
# on the error stream.
#
#   cmake -DNLEX=... -DPACKAGE=... -DTEXT=... -DEXPECTED=... -P nlex_sample.cmake
foreach(var NLEX PACKAGE TEXT EXPECTED)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "nlex_sample.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND "${NLEX}" "${PACKAGE}" "${TEXT}"
                RESULT_VARIABLE status
                OUTPUT_VARIABLE out
                ERROR_VARIABLE err)
file(READ "${EXPECTED}" expected)

set(faults "")
if(NOT status STREQUAL "0")
  string(APPEND faults "exit status ${status}, expected 0\n")
endif()
if(NOT out STREQUAL expected)
  string(APPEND faults "standard output:\n[${out}]\nexpected (${EXPECTED}):\n[${expected}]\n")
endif()
if(NOT err STREQUAL "")
  string(APPEND faults "error stream, expected empty:\n${err}\n")
endif()
if(NOT faults STREQUAL "")
  message(FATAL_ERROR "nlex \"${TEXT}\" on ${PACKAGE}:\n${faults}")
endif()
