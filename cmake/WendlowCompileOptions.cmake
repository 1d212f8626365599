# Float results are part of Wendlow's behaviour: they must not change with the
# compiler's mood or the target CPU. No fast-math, and no fused multiply-adds
# that would round differently from the written order of operations.
add_library(wendlow_compile_options INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(wendlow_compile_options INTERFACE -fno-fast-math -ffp-contract=off)
endif()

# Every file of our own, and the test helpers, include engine headers by folder.
target_include_directories(wendlow_compile_options INTERFACE "${PROJECT_SOURCE_DIR}")

# The one set of flags for Wendlow's own code: the float rules above and JUCE's
# recommended configuration and warnings. The plug-in's library links it
# publicly, so everything built on it compiles the same way.
add_library(wendlow_config INTERFACE)
target_link_libraries(wendlow_config INTERFACE
    wendlow_compile_options
    juce::juce_recommended_config_flags
    juce::juce_recommended_warning_flags)
