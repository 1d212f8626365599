#include "TapeModel.h"
#include "Parameters.h"

void CorvaleAudioProcessor::readBlockParameters (TapeBlock&) noexcept {}

void CorvaleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    const juce::ScopedLock lock (loopLock);

    midiMessages.clear();
    juce::ignoreUnused (buffer);
}
