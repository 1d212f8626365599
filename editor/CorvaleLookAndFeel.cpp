#include "CorvaleLookAndFeel.h"
#include "Palette.h"

CorvaleLookAndFeel::CorvaleLookAndFeel() {}

void CorvaleLookAndFeel::drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool, bool) {}

void CorvaleLookAndFeel::drawRotarySlider (juce::Graphics&, int, int, int, int, float, float, float, juce::Slider&) {}
