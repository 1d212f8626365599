#pragma once

#include "CorvaleAudioProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstring>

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

    inline constexpr double wowRadiansPerSecond      = 1.6964600329384885;   // 0.27 Hz
    inline constexpr double flutterRadiansPerSecond  = 32.67256359733385;    // 5.2 Hz
    inline constexpr double headBumpRadiansPerSecond = 578.0530482605219;    // 92 Hz

    inline constexpr float newTapeCutoff         = 19000.0f;                 // Hz
    inline constexpr float cutoffLossPerAge      = 12800.0f;                 // Hz at age 1
    inline constexpr float driveGainPerDrive     = 8.0f;
    inline constexpr float biasPerDrive          = 0.055f;
    inline constexpr float biasPerAge            = 0.012f;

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
    inline constexpr double speedRampSeconds     = 0.03;
    inline constexpr double mixRampSeconds       = 0.02;
    inline constexpr double outputRampSeconds    = 0.02;
    inline constexpr double brakeRampSeconds     = 0.24;                     // the hand stops the tape in this
    inline constexpr float overdubInputGain      = 0.72f;
    inline constexpr double twoPi                = 6.283185307179586;
}

namespace TapeSteps
{
    /** xorshift32: cheap enough for three draws a sample, and the same sequence everywhere. */
    inline float drawNoise (std::uint32_t& state) noexcept
    {
        std::uint32_t x = state;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        state = x;

        return (float) static_cast<std::int32_t> (x) * TapeConstants::noiseScale;
    }

    inline double wrapInto (double position, int length) noexcept
    {
        // A position that is not a finite number (a host that automates a NaN speed)
        // would index outside the loop or never leave the loops below: restart at 0.
        if (length <= 0 || ! std::isfinite (position))
            return 0.0;

        const auto len = (double) length;

        while (position >= len)
            position -= len;

        while (position < 0.0)
            position += len;

        return position;
    }

    /** Where an interpolated read lands in a loop of at least one sample; the
        two channels share it. */
    struct ReadPoint
    {
        ReadPoint() = default;

        ReadPoint (double position, int length) noexcept
        {
            const double wrapped = wrapInto (position, length);
            i = (int) wrapped;

            // (i + 1) mod length, dividing only at the loop's last sample and at
            // the length itself (where a wrap of a sum a hair below 0 can land).
            j = i + 1 < length ? i + 1 : (i + 1) % length;
            frac = (float) (wrapped - (double) i);
        }

        float readFrom (const float* samples) const noexcept
        {
            const float a = samples[i];
            const float b = samples[j];
            return (b - a) * frac + a;
        }

        int i = 0, j = 0;
        float frac = 0.0f;
    };

    /** The seam's cross-fade in samples: an eighth of the loop, at most 20 ms. */
    inline int seamFadeLength (int loopLength, double sampleRate) noexcept
    {
        return juce::jmin (loopLength / 8, (int) (sampleRate * TapeConstants::longestSeamFade));
    }

    /** The read at the head of a loop of at least one sample, blended across
        the seam on the side the tape runs into, so a loop that does not end
        where it starts plays without a click. Placed once for both channels. */
    struct HeadRead
    {
        HeadRead (double position, int length, int fade, bool backwards) noexcept
            : head (position, length)
        {
            if (fade < 2)
                return;

            const int start = length - fade;

            if (! backwards)
            {
                if (position >= (double) start)
                {
                    const double x = position - (double) start;
                    w = (float) (x / (double) fade);
                    acrossSeam = ReadPoint (x, length);
                    blend = true;
                }
            }
            else if (position < (double) fade)
            {
                w = (float) (((double) fade - position) / (double) fade);
                acrossSeam = ReadPoint ((double) start + position, length);
                blend = true;
            }
        }

        float readFrom (const float* samples) const noexcept
        {
            const float s = head.readFrom (samples);
            return blend ? s + (acrossSeam.readFrom (samples) - s) * w : s;
        }

        ReadPoint head, acrossSeam;
        bool blend = false;
        float w = 0.0f;
    };

    /** How the tape moves past the head this sample, and how loud it plays. */
    struct TapeMotion
    {
        double rate;
        float level;
    };
}

//==============================================================================
inline float CorvaleAudioProcessor::nextRandom() noexcept
{
    return TapeSteps::drawNoise (randomState);
}

inline double CorvaleAudioProcessor::wrapPosition (double position) const noexcept
{
    return TapeSteps::wrapInto (position, loopLengthSamples);
}

inline float CorvaleAudioProcessor::readLoopSample (int channel, double position) const noexcept
{
    if (loopLengthSamples < 1)
        return 0.0f;

    return TapeSteps::ReadPoint (position, loopLengthSamples).readFrom (loopBuffer.getReadPointer (channel));
}

inline float CorvaleAudioProcessor::readLoopWithSeamFade (int channel, double position, bool backwards) const noexcept
{
    if (loopLengthSamples < 1)
        return 0.0f;

    const int fade = TapeSteps::seamFadeLength (loopLengthSamples, currentSampleRate);
    return TapeSteps::HeadRead (position, loopLengthSamples, fade, backwards).readFrom (loopBuffer.getReadPointer (channel));
}

//==============================================================================
inline CorvaleAudioProcessor::TapeRunState CorvaleAudioProcessor::loadTapeState() const noexcept
{
    return { playPosition, wowPhase, flutterPhase, randomState, toneState, bumpState,
             dropoutSamplesLeft, dropoutGain, speedSmoothed, mixSmoothed, outputGainSmoothed, brakeSmoothed };
}

inline void CorvaleAudioProcessor::storeTapeState (const TapeRunState& t) noexcept
{
    playPosition = t.playPosition;
    wowPhase = t.wowPhase;
    flutterPhase = t.flutterPhase;
    randomState = t.randomState;
    toneState = t.toneState;
    bumpState = t.bumpState;
    dropoutSamplesLeft = t.dropoutSamplesLeft;
    dropoutGain = t.dropoutGain;
    speedSmoothed = t.speed;
    mixSmoothed = t.mix;
    outputGainSmoothed = t.outputGain;
    brakeSmoothed = t.brake;
}

inline CorvaleAudioProcessor::TapeRunConstants CorvaleAudioProcessor::makeTapeRunConstants (const TapeBlock& block) noexcept
{
    using namespace TapeConstants;

    TapeRunConstants k;
    k.block = block;

    // Each value is the very expression the sample path would evaluate, in the
    // same precision, so taking it out of the loop changes no result.
    k.length = loopLengthSamples;
    k.lengthInSamples = (double) loopLengthSamples;
    k.halfLoop = k.lengthInSamples * scrubHalfLoop;
    k.fade = TapeSteps::seamFadeLength (loopLengthSamples, currentSampleRate);
    k.fadeStart = loopLengthSamples - k.fade;
    k.sampleRate = currentSampleRate;

    k.wowScale = (double) (block.wow * block.wow * wowDepth);
    k.flutterScale = (double) (block.flutter * block.flutter * flutterDepth);
    k.direction = block.reverse ? -1.0 : 1.0;

    k.dropoutsCanStart = block.age > dropoutAgeThreshold;
    k.dropoutThreshold = 1.0f - block.age * block.age * block.age * dropoutProbability;
    k.dropoutTarget = 1.0f - block.age * dropoutDepth;
    k.bumpAmount = block.age * headBumpPerAge + headBumpBase;

    for (int c = 0; c < 2; ++c)
    {
        // Asked for writing only when overdubbing, so the buffer's clear flag
        // changes exactly when the loop is written.
        k.loopWrite[c] = block.overdub ? loopBuffer.getWritePointer (c) : nullptr;
        k.loopRead[c] = loopBuffer.getReadPointer (c);
    }

    k.saveMirror = saveMirror;
    k.undoPageCopied = undoPageCopied.get();

    return k;
}

//==============================================================================
// The tape path's steps, in the order a sample takes them. Each keeps the
// operations, their order and their precision exactly as written.

/** Dropouts: a worn tape loses contact with the head now and then. Returns the
    sample's first noise draw, which also drives the speed jitter. */
forcedinline float CorvaleAudioProcessor::runDropouts (TapeRunState& t, const TapeRunConstants& k) noexcept
{
    using namespace TapeConstants;

    const float r1 = TapeSteps::drawNoise (t.randomState);

    if (t.dropoutSamplesLeft <= 0 && k.dropoutsCanStart && std::abs (r1) > k.dropoutThreshold)
    {
        const float r2 = TapeSteps::drawNoise (t.randomState);
        const float seconds = std::abs (r2) * dropoutLengthSpan + dropoutLengthMinimum;
        t.dropoutSamplesLeft = (int) ((double) seconds * k.sampleRate);
    }

    const int n = t.dropoutSamplesLeft;
    const float target      = n > 0 ? k.dropoutTarget : 1.0f;
    const float coefficient = n > 0 ? dropoutAttack : dropoutRelease;
    t.dropoutGain = (target - t.dropoutGain) * coefficient + t.dropoutGain;

    if (n > 0)
        t.dropoutSamplesLeft = n - 1;

    return r1;
}

/** Speed modulation: slow wow, faster flutter phase-modulated by the wow, and jitter. */
forcedinline double CorvaleAudioProcessor::speedModulation (const TapeRunState& t, const TapeRunConstants& k, float r1) noexcept
{
    using namespace TapeConstants;

    const double wowTerm = std::sin (t.wowPhase) * k.wowScale;
    const double flutterTerm = std::sin (std::sin (t.wowPhase * wowInnerMultiplier) * flutterPhaseDepth + t.flutterPhase)
                                 * k.flutterScale;
    const double jitterTerm = (double) (k.block.flutter * r1 * jitterDepth);
    return ((1.0 + wowTerm) + flutterTerm) + jitterTerm;
}

/** Brake and scrub: the hand on the tape slows it to a stop, and a tape held
    and dragged follows the hand the short way round the loop. */
forcedinline TapeSteps::TapeMotion CorvaleAudioProcessor::brakeAndScrub (TapeRunState& t, const TapeRunConstants& k,
                                                                        double velocity) noexcept
{
    using namespace TapeConstants;

    // The hold flag is loaded before the target, so a sample that sees the
    // hold never sees a target left from an earlier one.
    const bool held = tapeHeld.load();
    const float target = scrubTarget.load();

    t.brake.setTargetValue (held ? 0.0f : 1.0f);
    const float brake = t.brake.getNextValue();
    double rate = (double) brake * velocity;
    float level = std::sqrt (juce::jlimit (0.0f, 1.0f, brake));

    if (held && target >= 0.0f)
    {
        double d = (double) target * k.lengthInSamples - t.playPosition;

        if (d > k.halfLoop)
            d -= k.lengthInSamples;

        if (d < -k.halfLoop)
            d += k.lengthInSamples;

        rate = juce::jlimit (-scrubRateLimit, scrubRateLimit, d * scrubRatePerSample);
        level = juce::jlimit (0.0f, 1.0f, (float) std::abs (rate));
    }

    return { rate, level };
}

/** One channel's read through the worn tape: tone loss and head bump, dropout
    and brake level, hiss, and the saturation. */
forcedinline float CorvaleAudioProcessor::playChannel (TapeRunState& t, const TapeRunConstants& k, float s,
                                                       int c, float level) noexcept
{
    using namespace TapeConstants;

    const TapeBlock& block = k.block;
    auto& tone = t.toneState[(size_t) c];
    auto& bump = t.bumpState[(size_t) c];
    tone = (s - tone) * block.toneCoefficient + tone;
    bump = (tone - bump) * block.bumpCoefficient + bump;

    const float y = ((k.bumpAmount * bump + tone) * t.dropoutGain) * level;

    // Hiss is the tape itself, so it keeps going when the tape stops.
    const float r = TapeSteps::drawNoise (t.randomState);
    const float hiss = block.age * r * block.age * hissLevel;

    return (std::tanh ((hiss + y) * block.driveGain + block.bias) - block.biasOffset) * block.normalisation;
}

/** Overdub writes exactly one loop sample per output sample, at the head. */
forcedinline void CorvaleAudioProcessor::overdubAtHead (const TapeRunState& t, const TapeRunConstants& k,
                                                       const float (&in)[2]) noexcept
{
    const int i = juce::jlimit (0, k.length - 1, (int) t.playPosition);

    // The undo snapshot's page goes to undoBuffer before its first change.
    if (! k.undoPageCopied[i >> undoPageShift])
        copyUndoPage (i);

    for (int c = 0; c < 2; ++c)
    {
        float* samples = k.loopWrite[c];
        samples[i] = std::tanh (k.block.feedback * samples[i] + in[c] * TapeConstants::overdubInputGain);

        // A save under way keeps its copy of what it has already taken current.
        if (i < k.saveMirror.copiedUpTo)
            std::memcpy (k.saveMirror.channel[c] + (size_t) i * sizeof (float), samples + i, sizeof (float));
    }
}

/** The head moves on, and the wow and flutter oscillators turn. */
forcedinline void CorvaleAudioProcessor::advanceTape (TapeRunState& t, const TapeRunConstants& k, double rate) noexcept
{
    using TapeConstants::twoPi;

    t.playPosition = TapeSteps::wrapInto (rate + t.playPosition, k.length);

    t.wowPhase = k.block.wowIncrement + t.wowPhase;
    if (t.wowPhase >= twoPi)
        t.wowPhase -= twoPi;

    t.flutterPhase = k.block.flutterIncrement + t.flutterPhase;
    if (t.flutterPhase >= twoPi)
        t.flutterPhase -= twoPi;
}

//==============================================================================
forcedinline void CorvaleAudioProcessor::stepTape (TapeRunState& t, const TapeRunConstants& k, const float (&in)[2],
                                                   float* const* output, int sampleIndex, int numOut) noexcept
{
    const float r1 = runDropouts (t, k);
    const double modulation = speedModulation (t, k, r1);

    const float speed = t.speed.getNextValue();
    const double velocity = ((double) speed * modulation) * k.direction;
    const float mix = t.mix.getNextValue();
    const float outputGain = t.outputGain.getNextValue();

    const auto motion = brakeAndScrub (t, k, velocity);
    const TapeSteps::HeadRead read (t.playPosition, k.length, k.fade, motion.rate < 0.0);

    for (int ch = 0; ch < numOut; ++ch)
    {
        const int c = juce::jmin (ch, 1);
        const float wet = playChannel (t, k, read.readFrom (k.loopRead[c]), c, motion.level);
        output[ch][sampleIndex] = ((wet - in[c]) * mix + in[c]) * outputGain;
    }

    if (k.block.overdub)
        overdubAtHead (t, k, in);

    advanceTape (t, k, motion.rate);

    // Only the editor reads this value, to draw it, and nothing else is published
    // through it: a release store (a plain store on x86) lets it read exactly the
    // values a sequentially consistent one would, without a fence every sample.
    publishedProgress.store ((float) (t.playPosition / k.lengthInSamples), std::memory_order_release);
}

/** One sample of the tape path on the engine's own state. */
inline void CorvaleAudioProcessor::renderTapeSample (juce::AudioBuffer<float>& buffer, int sampleIndex,
                                                     const float (&in)[2], int numOut,
                                                     const TapeBlock& block) noexcept
{
    auto t = loadTapeState();
    const auto k = makeTapeRunConstants (block);
    stepTape (t, k, in, buffer.getArrayOfWritePointers(), sampleIndex, numOut);
    storeTapeState (t);
}
