# Runs the program and compares its output, byte for byte, and its exit status.
# Usage: cmake -DPROGRAM=path/to/tessarn -P demo_run.cmake
execute_process(COMMAND ${PROGRAM} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE status)
set(expected "Station_B: amount of rain 150.13\nSimilar stations (range: 5)\n    Station_A: amount of rain 149.3\n")
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "exit status ${status}, expected 0")
endif()
if(NOT out STREQUAL expected)
    message(FATAL_ERROR "standard output differs:\n[${out}]\nexpected:\n[${expected}]")
endif()
if(NOT err STREQUAL "")
    message(FATAL_ERROR "standard error is not empty:\n[${err}]")
endif()
