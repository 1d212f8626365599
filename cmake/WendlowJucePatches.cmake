# Fixes to JUCE that the plug-in cannot make from its own side live as small
# patches in cmake/juce-patches (each names its reason on its first line).
# A patch named NNNN-windows-*.patch mends code that JUCE compiles only for
# Windows, and only the Windows build takes it: every other build's module
# tree and objects stay exactly as they are without it.
# Debian's modules stay the source: the modules a patch touches are copied into
# the build folder and patched there, every other module is linked to Debian's,
# and JUCE's module targets are pointed at that tree. Include this right after
# find_package(JUCE), before any target links a JUCE module.

set(wendlow_juce_patches_dir "${CMAKE_CURRENT_LIST_DIR}/juce-patches")

# The JUCE modules a patch changes: the first folder of each path it names.
function(_wendlow_modules_patched_by patch out_var)
    file(STRINGS "${patch}" targets REGEX "^\\+\\+\\+ b/")
    set(modules)

    foreach(line IN LISTS targets)
        string(REGEX REPLACE "^\\+\\+\\+ b/([^/]+)/.*$" "\\1" module "${line}")
        list(APPEND modules "${module}")
    endforeach()

    list(REMOVE_DUPLICATES modules)
    set(${out_var} ${modules} PARENT_SCOPE)
endfunction()

# Builds <tree> from <original> once per set of patches; a stamp holding the
# patches' hashes tells whether the tree is current, so that reconfiguring
# leaves the patched files (and everything compiled from them) alone.
# <stamp_var> receives the stamp's text.
function(_wendlow_make_patched_module_tree original tree patches stamp_var)
    set(stamp_text "${original}\n")
    set(patched_modules)

    foreach(patch IN LISTS patches)
        file(SHA256 "${patch}" hash)
        get_filename_component(name "${patch}" NAME)
        string(APPEND stamp_text "${name} ${hash}\n")
        _wendlow_modules_patched_by("${patch}" modules)
        list(APPEND patched_modules ${modules})
    endforeach()

    set(${stamp_var} "${stamp_text}" PARENT_SCOPE)
    set(stamp "${tree}/.wendlow-patches")

    if(EXISTS "${stamp}")
        file(READ "${stamp}" existing)

        if(existing STREQUAL stamp_text)
            return()
        endif()
    endif()

    message(STATUS "JUCE: patching a copy of Debian's modules in ${tree}")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")

    file(GLOB modules RELATIVE "${original}" "${original}/*")

    foreach(module IN LISTS modules)
        if(module IN_LIST patched_modules)
            file(COPY "${original}/${module}" DESTINATION "${tree}")
        else()
            file(CREATE_LINK "${original}/${module}" "${tree}/${module}" SYMBOLIC)
        endif()
    endforeach()

    find_program(WENDLOW_PATCH_PROGRAM patch REQUIRED)

    foreach(patch IN LISTS patches)
        execute_process(
            COMMAND "${WENDLOW_PATCH_PROGRAM}" -p1 --batch --forward --no-backup-if-mismatch
                    -d "${tree}" -i "${patch}"
            RESULT_VARIABLE result
            OUTPUT_VARIABLE output
            ERROR_VARIABLE output)

        if(NOT result EQUAL 0)
            file(REMOVE_RECURSE "${tree}")
            message(FATAL_ERROR "JUCE: ${patch} does not apply to ${original}:\n${output}")
        endif()
    endforeach()

    file(WRITE "${stamp}" "${stamp_text}")
endfunction()

# Every property through which a JUCE target names a file of its module.
function(_wendlow_retarget_juce_target target original tree)
    foreach(property IN ITEMS
            INTERFACE_SOURCES INTERFACE_INCLUDE_DIRECTORIES INTERFACE_LINK_DIRECTORIES
            INTERFACE_JUCE_MODULE_PATH INTERFACE_JUCE_MODULE_SOURCES INTERFACE_JUCE_MODULE_HEADERS)
        get_target_property(value ${target} ${property})

        if(value)
            string(REPLACE "${original}" "${tree}" value "${value}")
            set_target_properties(${target} PROPERTIES ${property} "${value}")
        endif()
    endforeach()
endfunction()

function(wendlow_use_patched_juce_modules)
    set(original "${JUCE_MODULES_DIR}")
    set(tree "${PROJECT_BINARY_DIR}/juce-patched/modules")

    file(GLOB patches CONFIGURE_DEPENDS "${wendlow_juce_patches_dir}/*.patch")
    list(SORT patches)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})

    if(NOT WIN32)
        list(FILTER patches EXCLUDE REGEX "/[0-9]+-windows-[^/]*\\.patch$")
    endif()

    if(original STREQUAL tree)
        return()
    endif()

    _wendlow_make_patched_module_tree("${original}" "${tree}" "${patches}" stamp_text)

    # Files a patch no longer touches go back to Debian's, with their older
    # times: the build would keep what it compiled from the patched ones. The
    # patch set's hash on every JUCE compile line makes any change rebuild.
    string(SHA256 patch_set "${stamp_text}")
    string(SUBSTRING "${patch_set}" 0 16 patch_set)
    target_compile_definitions(juce_core INTERFACE WENDLOW_JUCE_PATCH_SET=0x${patch_set})

    # The module targets, and the helper targets JUCE creates beside them, as
    # JUCE 7.0.5's own module support lists and names them.
    get_property(targets GLOBAL PROPERTY _juce_module_names)
    list(APPEND targets juce_audio_plugin_client_utils juce_vst3_headers juce_lilv_headers)
    _juce_get_all_plugin_kinds(kinds)

    foreach(kind IN LISTS kinds)
        list(APPEND targets juce_audio_plugin_client_${kind})
    endforeach()

    foreach(target IN LISTS targets)
        if(TARGET ${target})
            _wendlow_retarget_juce_target(${target} "${original}" "${tree}")
        endif()
    endforeach()

    set(JUCE_MODULES_DIR "${tree}" CACHE INTERNAL "The path to JUCE modules")
endfunction()

wendlow_use_patched_juce_modules()
