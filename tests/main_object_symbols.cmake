# Checks that main.o defines main and nothing else, and refers to the registry.
# Usage: cmake -DNM=nm -DOBJECT=path/to/main.o -P main_object_symbols.cmake
execute_process(COMMAND ${NM} --defined-only --extern-only --format=posix ${OBJECT}
                OUTPUT_VARIABLE defined RESULT_VARIABLE status)
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "nm failed on ${OBJECT}")
endif()
string(REGEX REPLACE " [^\n]*" "" defined "${defined}")
# 32-bit x86 position-independent code defines the compiler's hidden helpers
# that load the program counter; they are no name of the driver's.
string(REGEX REPLACE "__x86\\.get_pc_thunk\\.[a-z]+\n" "" defined "${defined}")
if(NOT defined STREQUAL "main\n")
    message(FATAL_ERROR "main.o must define main alone, defines:\n${defined}")
endif()
execute_process(COMMAND ${NM} --undefined-only --format=posix ${OBJECT} OUTPUT_VARIABLE undefined)
foreach(name initStation addStation nearStations)
    if(NOT undefined MATCHES "(^|\n)${name} U")
        message(FATAL_ERROR "main.o does not refer to ${name}:\n${undefined}")
    endif()
endforeach()
