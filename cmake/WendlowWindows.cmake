# The Windows build of Wendlow, cross-compiled with MinGW-w64 (the windows
# preset and cmake/toolchains/mingw-w64-x86_64.cmake). Included from the
# top-level build description once the targets exist.

set(WENDLOW_WINDOWS_DEPS_PREFIX "" CACHE PATH
    "Where the MinGW builds of libpng, libjpeg and googletest are installed")

if(NOT WENDLOW_WINDOWS_DEPS_PREFIX)
    message(FATAL_ERROR "The Windows build needs WENDLOW_WINDOWS_DEPS_PREFIX (cmake --preset windows sets it)")
endif()

# Debian has no MinGW builds of them; the script makes them from Debian's
# sources once, and does nothing when they are there.
execute_process(
    COMMAND "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh" "${WENDLOW_WINDOWS_DEPS_PREFIX}"
    RESULT_VARIABLE wendlow_windows_deps_status)

if(NOT wendlow_windows_deps_status EQUAL 0)
    message(FATAL_ERROR "scripts/windows-deps.sh failed (${wendlow_windows_deps_status})")
endif()

#==============================================================================
# Debian's JUCE uses the system's zlib, libpng and libjpeg instead of its
# bundled copies. Link their static builds so the files need no extra DLLs.
find_path(wendlow_png_include png.h REQUIRED)
find_path(wendlow_jpeg_include jpeglib.h REQUIRED)
find_path(wendlow_zlib_include zlib.h REQUIRED)
find_library(wendlow_png_library NAMES libpng16.a libpng.a REQUIRED)
find_library(wendlow_jpeg_library NAMES libjpeg.a REQUIRED)
find_library(wendlow_zlib_library NAMES libz.a REQUIRED)

add_library(wendlow_windows_image_libraries INTERFACE)
target_include_directories(wendlow_windows_image_libraries INTERFACE
    # jpeglib.h there is a wrapper that makes JUCE's JPEG code agree with the
    # Windows headers on `boolean`.
    "${CMAKE_CURRENT_LIST_DIR}/../resources/windows/include"
    "${wendlow_png_include}" "${wendlow_jpeg_include}" "${wendlow_zlib_include}")
target_link_libraries(wendlow_windows_image_libraries INTERFACE
    "${wendlow_png_library}" "${wendlow_jpeg_library}" "${wendlow_zlib_library}")

# Debian also strips JUCE's bundled FLAC and Ogg Vorbis code, and there are no
# MinGW builds of those libraries: the Windows build has no FLAC or Ogg Vorbis
# support. Nothing of Wendlow reads or writes audio files.
target_compile_definitions(Wendlow PUBLIC JUCE_USE_FLAC=0 JUCE_USE_OGGVORBIS=0)
target_link_libraries(Wendlow PUBLIC wendlow_windows_image_libraries)

#==============================================================================
# Both files carry Wendlow's own version resource and manifest. JUCE's
# generated resource script (the program's only) would add a second version
# block without the fields we fix, so it is dropped.
set(wendlow_windows_resources "${CMAKE_CURRENT_LIST_DIR}/../resources/windows")
get_filename_component(wendlow_windows_resources "${wendlow_windows_resources}" ABSOLUTE)

# The version resource carries the project's version, the one JUCE reports:
# as text, and as the four numbers of the fixed fields (missing ones 0).
set(wendlow_version_numbers)

foreach(part IN ITEMS MAJOR MINOR PATCH TWEAK)
    if("${PROJECT_VERSION_${part}}" STREQUAL "")
        list(APPEND wendlow_version_numbers 0)
    else()
        list(APPEND wendlow_version_numbers ${PROJECT_VERSION_${part}})
    endif()
endforeach()

list(JOIN wendlow_version_numbers "," wendlow_version_numbers)
set(wendlow_generated_resources "${PROJECT_BINARY_DIR}/windows-resources")
configure_file("${wendlow_windows_resources}/VersionInfo.rc.in"
    "${wendlow_generated_resources}/VersionInfo.rc" @ONLY)

get_target_property(wendlow_standalone_sources Wendlow_Standalone SOURCES)
list(FILTER wendlow_standalone_sources EXCLUDE REGEX "/resources\\.rc$")
set_property(TARGET Wendlow_Standalone PROPERTY SOURCES ${wendlow_standalone_sources})

target_sources(Wendlow_Standalone PRIVATE "${wendlow_windows_resources}/Standalone.rc")
target_sources(Wendlow_VST3 PRIVATE
    "${wendlow_windows_resources}/Vst3.rc"
    # Exactly the three entry points a host looks up, under the module's name.
    "${wendlow_windows_resources}/Vst3.def")

set_property(SOURCE
        "${wendlow_windows_resources}/Standalone.rc"
        "${wendlow_windows_resources}/Vst3.rc"
    APPEND PROPERTY OBJECT_DEPENDS
        "${wendlow_generated_resources}/VersionInfo.rc"
        "${wendlow_windows_resources}/Wendlow.manifest")
set_property(SOURCE
        "${wendlow_windows_resources}/Standalone.rc"
        "${wendlow_windows_resources}/Vst3.rc"
    APPEND PROPERTY INCLUDE_DIRECTORIES "${wendlow_windows_resources}" "${wendlow_generated_resources}")
