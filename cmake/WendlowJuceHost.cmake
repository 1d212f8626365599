# JUCE for the test programs that host the plug-in (a JUCE-based VST3 host) or
# open a bare JUCE window, without compiling JUCE again: such a program links
# the plug-in library's own objects of the modules it shares with the plug-in,
# and compiles only juce_audio_processors once more, with VST3 hosting on.
# Every file of the program is compiled under the plug-in library's JUCE
# definitions, so that JUCE's headers read the same in all of its objects.
# None of Wendlow's own code comes with it.

# The modules juce_audio_processors builds on: nothing in them depends on
# whether a program hosts plug-ins or is one.
set(wendlow_shared_juce_modules
    juce_core juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_basics)

# What a JUCE module asks to be linked with (system libraries, pkg-config
# targets), gathered through the modules it depends on, without the modules
# themselves: linking a module target would compile its sources into the
# program again.
function(_wendlow_juce_link_requirements module out_var)
    set(found)
    get_target_property(links ${module} INTERFACE_LINK_LIBRARIES)

    foreach(item IN LISTS links)
        if(TARGET ${item})
            get_target_property(module_path ${item} INTERFACE_JUCE_MODULE_PATH)

            if(module_path)
                _wendlow_juce_link_requirements(${item} more)
                list(APPEND found ${more})
                continue()
            endif()
        endif()

        if(item)
            list(APPEND found ${item})
        endif()
    endforeach()

    list(REMOVE_DUPLICATES found)
    set(${out_var} ${found} PARENT_SCOPE)
endfunction()

# wendlow_link_shared_juce(<target> [HOSTING])
function(wendlow_link_shared_juce target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "HOSTING" "" "")

    list(JOIN wendlow_shared_juce_modules "|" modules)
    set(objects "$<TARGET_OBJECTS:Wendlow>")
    target_sources(${target} PRIVATE
        "$<FILTER:${objects},INCLUDE,/(${modules})\\.cpp\\.o(bj)?$>")

    if(arg_HOSTING)
        set(processors "${JUCE_MODULES_DIR}/juce_audio_processors")
        target_sources(${target} PRIVATE
            "${processors}/juce_audio_processors.cpp"
            "${processors}/juce_audio_processors_ara.cpp"
            "${processors}/juce_audio_processors_lv2_libs.cpp")
        target_compile_definitions(${target} PRIVATE
            JUCE_PLUGINHOST_VST3=1
            JUCE_PLUGINHOST_VST=0
            JUCE_PLUGINHOST_LADSPA=0
            JUCE_PLUGINHOST_LV2=0)
    endif()

    _wendlow_juce_link_requirements(juce_audio_processors links)

    # The image libraries JUCE's graphics code takes from the system: JUCE
    # links them to each of its own targets rather than to a module.
    foreach(images IN ITEMS juce::pkgconfig_JUCE_IMG_LINUX_DEPS wendlow_windows_image_libraries)
        if(TARGET ${images})
            list(APPEND links ${images})
        endif()
    endforeach()

    target_link_libraries(${target} PRIVATE wendlow_test_config wendlow_config ${links})
    add_dependencies(${target} Wendlow)
endfunction()
