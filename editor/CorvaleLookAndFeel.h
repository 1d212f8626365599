#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's style on top of JUCE's V4 look: its colours, toggle buttons and knobs. */
class CorvaleLookAndFeel  : public juce::LookAndFeel_V4
{
public:
    CorvaleLookAndFeel();

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider&) override;
};
