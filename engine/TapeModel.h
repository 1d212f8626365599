#pragma once

#include "CorvaleAudioProcessor.h"

// The worn-tape playback path. Per-sample code lives here, inline, so the
// audio callback compiles it into its sample loop.

inline float CorvaleAudioProcessor::nextRandom() noexcept { return 0.0f; }

inline double CorvaleAudioProcessor::wrapPosition (double position) const noexcept { return position; }

inline float CorvaleAudioProcessor::readLoopSample (int, double) const noexcept { return 0.0f; }

inline float CorvaleAudioProcessor::readLoopWithSeamFade (int, double, bool) const noexcept { return 0.0f; }

inline void CorvaleAudioProcessor::renderTapeSample (juce::AudioBuffer<float>&, int, const float (&)[2], int,
                                                     const TapeBlock&) noexcept
{
}
