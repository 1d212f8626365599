#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"

void CorvaleAudioProcessorEditor::timerCallback() {}

juce::String CorvaleAudioProcessorEditor::percentTextFromValue (double value)
{
    return juce::String (juce::roundToInt (value * 100.0));
}
