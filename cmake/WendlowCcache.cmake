# Compiles go through ccache when it is installed and the caller chose no
# launcher of its own. Paths below the checkout count as relative and the
# working folder is not hashed, so another checkout of the project (a CI clone,
# a worktree) reuses the same cache entries. CCACHE_DISABLE=1 still turns it off.
find_program(WENDLOW_CCACHE ccache)

if(WENDLOW_CCACHE)
    foreach(lang IN ITEMS C CXX)
        if(NOT CMAKE_${lang}_COMPILER_LAUNCHER AND NOT DEFINED ENV{CMAKE_${lang}_COMPILER_LAUNCHER})
            set(CMAKE_${lang}_COMPILER_LAUNCHER
                "${CMAKE_COMMAND}" -E env "CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}" CCACHE_NOHASHDIR=true
                "${WENDLOW_CCACHE}")
        endif()
    endforeach()
endif()
