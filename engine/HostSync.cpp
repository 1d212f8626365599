#include "CorvaleAudioProcessor.h"
#include "Parameters.h"
#include "Rounding.h"

#include <cmath>
#include <limits>

// Arming a take on the host's next quarter note.

bool CorvaleAudioProcessor::canArmOn (const juce::AudioPlayHead::PositionInfo& position) noexcept
{
    return position.getIsPlaying() && position.getBpm().hasValue() && position.getPpqPosition().hasValue();
}

void CorvaleAudioProcessor::armSyncedRecording (const juce::AudioPlayHead::PositionInfo& position)
{
    const auto bpm = juce::jlimit (20.0, 400.0, *position.getBpm());
    const auto samplesPerBeat = currentSampleRate * 60.0 / bpm;

    // A position within 1e-7 quarter notes past a beat counts as on it.
    const auto ppq = *position.getPpqPosition();
    auto wait = std::ceil (ppq - 1e-7) - ppq;

    if (wait < 0.0)
        wait = 0.0;

    syncCountdownSamples = roundToIntWithin (wait * samplesPerBeat, 0, std::numeric_limits<int>::max());

    const auto quarters = getSyncLengthInQuarterNotes (position);
    recordTargetSamples = roundToIntWithin (quarters * samplesPerBeat, getMinimumTakeSamples(), getLoopCapacity());

    publishedProgress.store (0.0f);
    loopState.store (static_cast<int> (LoopState::armed));
}

double CorvaleAudioProcessor::getSyncLengthInQuarterNotes (const juce::AudioPlayHead::PositionInfo& position) const
{
    const auto index = ParameterReads::choiceIndex (parameters, ParameterIds::syncLength);

    switch (index)
    {
        case 0:  return 0.25;
        case 1:  return 0.5;
        case 2:  return 1.0;
        case 3:  return 2.0;
        default: break;
    }

    // A beat is always a quarter note; the bar follows the host's signature.
    auto bar = 4.0;

    if (const auto signature = position.getTimeSignature())
        bar = (double) signature->numerator * 4.0 / (double) juce::jmax (signature->denominator, 1);

    if (index == 4)
        return 1.0 * bar;

    if (index == 5)
        return 2.0 * bar;

    return 4.0 * bar;
}
