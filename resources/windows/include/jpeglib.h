// JUCE includes <jpeglib.h> inside its own namespace and then names the type
// as jpeglibNamespace::boolean. On Windows the library leaves `boolean` to the
// Windows headers, which declare it globally as an unsigned char (the type the
// library was built with), so JUCE's qualified name would find nothing: bring
// the global type into JUCE's namespace.
#pragma once

#include_next <jpeglib.h>

using ::boolean;
