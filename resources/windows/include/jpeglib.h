// JUCE includes <jpeglib.h> inside a namespace of its own. On Windows the
// library's configuration leaves `boolean` to the Windows headers (an unsigned
// char, the same type the library was built with), which declare it globally;
// make that type visible in JUCE's namespace as well.
#pragma once

#include_next <jpeglib.h>

using ::boolean;
