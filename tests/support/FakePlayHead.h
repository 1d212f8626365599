#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** A play head that reports whatever position a test sets, or none. */
class FakePlayHead  : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override   { return position; }

    /** A playing transport at a tempo and quarter-note position, optionally with a time signature. */
    static PositionInfo playing (double bpm, double ppq, juce::Optional<TimeSignature> signature = {})
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeSignature (signature);
        return info;
    }

    /** What JUCE's standalone player reports: times, but no transport, tempo or beat. */
    static PositionInfo standalone()
    {
        PositionInfo info;
        info.setTimeInSamples (0);
        info.setTimeInSeconds (0.0);
        return info;
    }

    juce::Optional<PositionInfo> position;
};
