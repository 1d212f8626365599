# Float results are part of Wendlow's behaviour: they must not change with the
# compiler's mood or the target CPU. No fast-math, and no fused multiply-adds
# that would round differently from the written order of operations.
add_library(wendlow_compile_options INTERFACE)

if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(wendlow_compile_options INTERFACE -fno-fast-math -ffp-contract=off)
endif()

# Every file of our own, and the test helpers, include engine headers by folder.
target_include_directories(wendlow_compile_options INTERFACE "${PROJECT_SOURCE_DIR}")
