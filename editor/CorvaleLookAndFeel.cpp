#include "CorvaleLookAndFeel.h"
#include "Palette.h"

CorvaleLookAndFeel::CorvaleLookAndFeel()
{
    // The knobs' value text stands directly on the window: no box behind it.
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxBackgroundColourId, juce::Colour());
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colour());

    // V4 shades these itself when it draws the text buttons.
    setColour (juce::TextButton::buttonColourId, Palette::panel.brighter (0.12f));
    setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    setColour (juce::TextButton::textColourOffId, Palette::text);
    setColour (juce::TextButton::textColourOnId, Palette::background);
}

void CorvaleLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Switches look like the text buttons: a rounded pill lit in the accent
    // colour while on. Enabled state and the button's own colours are ignored
    // on purpose, so every switch reads the same.
    const auto bounds = button.getLocalBounds().toFloat().reduced (1.0f);

    auto fill = button.getToggleState() ? Palette::accent : Palette::panel.brighter (0.12f);

    if (shouldDrawButtonAsHighlighted)
        fill = fill.brighter (0.08f);

    if (shouldDrawButtonAsDown)
        fill = fill.darker (0.1f);

    g.setColour (fill);
    g.fillRoundedRectangle (bounds, 6.0f);

    g.setColour (button.getToggleState() ? Palette::background : Palette::text);
    g.setFont (juce::Font (13.0f, juce::Font::bold));
    g.drawFittedText (button.getButtonText(),
                      button.getLocalBounds().reduced (7, 0),
                      juce::Justification::centred, 1);
}

void CorvaleLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                           float sliderPosProportional, float rotaryStartAngle, float rotaryEndAngle,
                                           juce::Slider&)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat().reduced (10.0f);
    const auto radius = juce::jmin (bounds.getWidth(), bounds.getHeight()) * 0.5f;
    const auto angle = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);

    const auto disc = bounds.withSizeKeepingCentre (radius * 2.0f, radius * 2.0f);

    g.setColour (Palette::panel.brighter (0.18f));
    g.fillEllipse (disc);

    g.setColour (Palette::background.withAlpha (0.7f));
    g.drawEllipse (disc, 2.0f);

    // A short bar pointing up at angle 0, kept 7 px inside the disc's rim.
    juce::Path pointer;
    pointer.addRoundedRectangle (-1.5f, 7.0f - radius, 3.0f, radius * 0.4f,
                                 1.5f, 1.5f, true, true, true, true);

    g.setColour (Palette::accent);
    g.fillPath (pointer, juce::AffineTransform::rotation (angle)
                             .translated (bounds.getCentreX(), bounds.getCentreY()));
}
