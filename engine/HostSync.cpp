#include "CorvaleAudioProcessor.h"
#include "Parameters.h"

// Arming a take on the host's next quarter note.

void CorvaleAudioProcessor::armSyncedRecording (const juce::AudioPlayHead::PositionInfo&) {}

double CorvaleAudioProcessor::getSyncLengthInQuarterNotes (const juce::AudioPlayHead::PositionInfo&) const
{
    return 4.0;
}
