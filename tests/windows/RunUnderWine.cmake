# The Windows build's CMAKE_CROSSCOMPILING_EMULATOR: runs a Windows program
# under Wine, in the Wine prefix and with the settings the test's environment
# gives (WINEPREFIX, WINEDLLOVERRIDES, WINEDEBUG).
#
#   cmake -DWINE=<wine64> -DLOG_DIR=<folder> -P RunUnderWine.cmake -- PROGRAM [ARGUMENTS...]
#
# The program's output goes to a file and is shown once it has ended, not
# through a pipe: Wine's own background processes inherit the output and
# would hold ctest's pipe open long after the program is done.
set(command "${WINE}")
set(after_separator OFF)

math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(after_separator)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "--")
        set(after_separator ON)
    endif()
endforeach()

list(GET command 1 program)
get_filename_component(name "${program}" NAME_WE)
set(LOG "${LOG_DIR}/${name}.log")

execute_process(COMMAND ${command} OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}" RESULT_VARIABLE status)
execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${LOG}")

if(NOT status EQUAL 0)
    message(FATAL_ERROR "exit status ${status}")
endif()
