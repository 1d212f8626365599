#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"

juce::Rectangle<float> CorvaleAudioProcessorEditor::getTapeArea() const
{
    return { 26.0f, 74.0f, (float) (getWidth() - 52), 150.0f };
}

void CorvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);
}

void CorvaleAudioProcessorEditor::drawTapeTransport (juce::Graphics&, juce::Rectangle<float>) {}
