#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"

CorvaleAudioProcessorEditor::CorvaleAudioProcessorEditor (CorvaleAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    setSize (760, 500);
}

CorvaleAudioProcessorEditor::~CorvaleAudioProcessorEditor()
{
    audioProcessor.endTapeHold();
}

void CorvaleAudioProcessorEditor::setupKnob (juce::Slider&, juce::Label&, const juce::String&, const juce::String&) {}
