#pragma once

#include <juce_graphics/juce_graphics.h>

/** The editor's five colours; everything else it draws derives from these. */
namespace Palette
{
    inline const juce::Colour background { 0xff1c1a16 };
    inline const juce::Colour panel      { 0xff2f2b23 };
    inline const juce::Colour text       { 0xffebdcb5 };
    inline const juce::Colour accent     { 0xffe86837 };
    inline const juce::Colour textDim    { 0xff8c816a };
}
