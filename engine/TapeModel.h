#pragma once

#include "CorvaleAudioProcessor.h"

#include <cmath>
#include <cstdint>

// The worn-tape playback path. Per-sample code lives here, inline, so the
// audio callback compiles it into its sample loop.
//
// Every float constant below is spelled as a float literal and every step keeps
// the precision it is written in: the output is meant to be the same bit for bit
// on every build, so nothing here may be reassociated or widened.

namespace TapeConstants
{
    inline constexpr float noiseScale            = 4.656612873077393e-10f;   // 2^-31
    inline constexpr float dropoutAgeThreshold   = 0.35f;
    inline constexpr float dropoutProbability    = 2.5e-6f;                  // per sample at age 1
    inline constexpr float dropoutLengthSpan     = 0.065f;                   // seconds
    inline constexpr float dropoutLengthMinimum  = 0.015f;                   // seconds
    inline constexpr float dropoutDepth          = 0.62f;                    // per unit of age
    inline constexpr float dropoutAttack         = 0.008f;
    inline constexpr float dropoutRelease        = 0.0007f;

    inline constexpr double wowInnerMultiplier   = 0.37;
    inline constexpr double flutterPhaseDepth    = 0.8;
    inline constexpr float wowDepth              = 0.035f;
    inline constexpr float flutterDepth          = 0.009f;
    inline constexpr float jitterDepth           = 0.0015f;

    inline constexpr float headBumpBase          = 0.035f;
    inline constexpr float headBumpPerAge        = 0.11f;
    inline constexpr float hissLevel             = 0.008f;

    inline constexpr double scrubHalfLoop        = 0.5;
    inline constexpr double scrubRatePerSample   = 0.0035;
    inline constexpr double scrubRateLimit       = 8.0;

    inline constexpr double longestSeamFade      = 0.02;                     // seconds
    inline constexpr float overdubInputGain      = 0.72f;
    inline constexpr double twoPi                = 6.283185307179586;
}

//==============================================================================
inline float CorvaleAudioProcessor::nextRandom() noexcept
{
    // xorshift32: cheap enough for three draws a sample, and the same sequence everywhere.
    std::uint32_t x = randomState;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    randomState = x;

    return (float) static_cast<std::int32_t> (x) * TapeConstants::noiseScale;
}

inline double CorvaleAudioProcessor::wrapPosition (double position) const noexcept
{
    // A position that is not a finite number (a host that automates a NaN speed)
    // would index outside the loop or never leave the loops below: restart at 0.
    if (loopLengthSamples <= 0 || ! std::isfinite (position))
        return 0.0;

    const auto len = (double) loopLengthSamples;

    while (position >= len)
        position -= len;

    while (position < 0.0)
        position += len;

    return position;
}

inline float CorvaleAudioProcessor::readLoopSample (int channel, double position) const noexcept
{
    const int len = loopLengthSamples;

    if (len < 1)
        return 0.0f;

    const double wrapped = wrapPosition (position);
    const int i = (int) wrapped;
    const int j = (i + 1) % len;
    const float frac = (float) (wrapped - (double) i);

    const float* samples = loopBuffer.getReadPointer (channel);
    const float a = samples[i];
    const float b = samples[j];

    return (b - a) * frac + a;
}

inline float CorvaleAudioProcessor::readLoopWithSeamFade (int channel, double position, bool backwards) const noexcept
{
    float s = readLoopSample (channel, position);

    // Blend across the loop's seam so a loop that does not end where it starts
    // plays without a click; the fade sits on the side the tape runs into.
    const int len = loopLengthSamples;
    const int fade = juce::jmin (len / 8, (int) (currentSampleRate * TapeConstants::longestSeamFade));

    if (fade < 2)
        return s;

    const int start = len - fade;

    if (! backwards)
    {
        if (position >= (double) start)
        {
            const double x = position - (double) start;
            const float w = (float) (x / (double) fade);
            s = s + (readLoopSample (channel, x) - s) * w;
        }
    }
    else if (position < (double) fade)
    {
        const float w = (float) (((double) fade - position) / (double) fade);
        const double x = (double) start + position;
        s = s + (readLoopSample (channel, x) - s) * w;
    }

    return s;
}

//==============================================================================
inline void CorvaleAudioProcessor::renderTapeSample (juce::AudioBuffer<float>& buffer, int sampleIndex,
                                                     const float (&in)[2], int numOut,
                                                     const TapeBlock& block) noexcept
{
    using namespace TapeConstants;

    const float age = block.age;

    // Noise drives both the dropout lottery and the speed jitter.
    const float r1 = nextRandom();

    // Dropouts: a worn tape loses contact with the head now and then.
    if (dropoutSamplesLeft <= 0
        && age > dropoutAgeThreshold
        && std::abs (r1) > 1.0f - age * age * age * dropoutProbability)
    {
        const float r2 = nextRandom();
        const float seconds = std::abs (r2) * dropoutLengthSpan + dropoutLengthMinimum;
        dropoutSamplesLeft = (int) ((double) seconds * currentSampleRate);
    }

    {
        const int n = dropoutSamplesLeft;
        const float target      = n > 0 ? 1.0f - age * dropoutDepth : 1.0f;
        const float coefficient = n > 0 ? dropoutAttack : dropoutRelease;
        dropoutGain = (target - dropoutGain) * coefficient + dropoutGain;

        if (n > 0)
            dropoutSamplesLeft = n - 1;
    }

    // Speed modulation: slow wow, faster flutter phase-modulated by the wow, and jitter.
    const double wowTerm = std::sin (wowPhase) * (double) (block.wow * block.wow * wowDepth);
    const double flutterTerm = std::sin (std::sin (wowPhase * wowInnerMultiplier) * flutterPhaseDepth + flutterPhase)
                                 * (double) (block.flutter * block.flutter * flutterDepth);
    const double jitterTerm = (double) (block.flutter * r1 * jitterDepth);
    const double modulation = ((1.0 + wowTerm) + flutterTerm) + jitterTerm;

    const float speed = speedSmoothed.getNextValue();
    const double velocity = ((double) speed * modulation) * (block.reverse ? -1.0 : 1.0);
    const float mix = mixSmoothed.getNextValue();
    const float outputGain = outputGainSmoothed.getNextValue();

    // Brake: the hand on the tape. The hold flag is loaded before the target, so
    // a sample that sees the hold never sees a target left from an earlier one.
    const bool held = tapeHeld.load();
    const float target = scrubTarget.load();

    brakeSmoothed.setTargetValue (held ? 0.0f : 1.0f);
    const float brake = brakeSmoothed.getNextValue();
    double rate = (double) brake * velocity;
    float level = std::sqrt (juce::jlimit (0.0f, 1.0f, brake));

    // Scrub: the tape follows the hand the short way round the loop.
    if (held && target >= 0.0f)
    {
        const auto len = (double) loopLengthSamples;
        double d = (double) target * len - playPosition;

        if (d > len * scrubHalfLoop)
            d -= len;

        if (d < -(len * scrubHalfLoop))
            d += len;

        rate = juce::jlimit (-scrubRateLimit, scrubRateLimit, d * scrubRatePerSample);
        level = juce::jlimit (0.0f, 1.0f, (float) std::abs (rate));
    }

    const bool backwards = rate < 0.0;
    const float bumpAmount = age * headBumpPerAge + headBumpBase;

    for (int ch = 0; ch < numOut; ++ch)
    {
        const int c = juce::jmin (ch, 1);
        const float s = readLoopWithSeamFade (c, playPosition, backwards);

        toneState[(size_t) c] = (s - toneState[(size_t) c]) * block.toneCoefficient + toneState[(size_t) c];
        bumpState[(size_t) c] = (toneState[(size_t) c] - bumpState[(size_t) c]) * block.bumpCoefficient + bumpState[(size_t) c];

        const float y = ((bumpAmount * bumpState[(size_t) c] + toneState[(size_t) c]) * dropoutGain) * level;

        // Hiss is the tape itself, so it keeps going when the tape stops.
        const float r = nextRandom();
        const float hiss = age * r * age * hissLevel;

        const float wet = (std::tanh ((hiss + y) * block.driveGain + block.bias) - block.biasOffset) * block.normalisation;

        buffer.setSample (ch, sampleIndex, ((wet - in[c]) * mix + in[c]) * outputGain);
    }

    // Overdub writes exactly one loop sample per output sample, at the head.
    if (block.overdub)
    {
        const int i = juce::jlimit (0, loopLengthSamples - 1, (int) playPosition);

        for (int c = 0; c < 2; ++c)
        {
            float* samples = loopBuffer.getWritePointer (c);
            samples[i] = std::tanh (block.feedback * samples[i] + in[c] * overdubInputGain);
        }
    }

    playPosition = wrapPosition (rate + playPosition);

    wowPhase = block.wowIncrement + wowPhase;
    if (wowPhase >= twoPi)
        wowPhase -= twoPi;

    flutterPhase = block.flutterIncrement + flutterPhase;
    if (flutterPhase >= twoPi)
        flutterPhase -= twoPi;

    publishedProgress.store ((float) (playPosition / (double) loopLengthSamples));
}
