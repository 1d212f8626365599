# Sets up the one Wine session that the Windows tests share, and ends it:
#
#   cmake -DWINE=<wine64> -DWINESERVER=<wineserver> -DLOG=<file> -DACTION=start|stop -P WinePrefix.cmake
#
# start: a wineserver that outlives each program (so they all share it and none
# leaves a server of its own behind), the prefix created when it is missing,
# and Wine told to manage its windows itself. No window manager runs here, and
# windows that Wine leaves to one wait 2 s each for it when they are hidden (a
# menu and its four shadow windows: 10 s of a frozen program).
function(run)
    execute_process(COMMAND ${ARGN} OUTPUT_FILE "${LOG}" ERROR_FILE "${LOG}" RESULT_VARIABLE status TIMEOUT 300)
    if(NOT status EQUAL 0)
        execute_process(COMMAND "${CMAKE_COMMAND}" -E cat "${LOG}")
        message(FATAL_ERROR "${ARGN}: ${status}")
    endif()
endfunction()

if(ACTION STREQUAL "stop")
    execute_process(COMMAND "${WINESERVER}" -k OUTPUT_QUIET ERROR_QUIET)
    return()
endif()

file(MAKE_DIRECTORY "$ENV{WINEPREFIX}")
run("${WINESERVER}" -p 600)

if(NOT EXISTS "$ENV{WINEPREFIX}/system.reg")
    message(STATUS "creating the Wine prefix $ENV{WINEPREFIX}")
    run("${WINE}" wineboot --init)
endif()

run("${WINE}" reg add "HKCU\\Software\\Wine\\X11 Driver" /v Managed /t REG_SZ /d N /f)
