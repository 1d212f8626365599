/*
 * Tests the engine's tape model through EngineAccess: the noise generator, wrapped and
 * interpolated loop reads, the seam crossfade, per-block coefficients, dropouts, brake, scrub,
 * overdub and whole playback. TapeRig calls renderTapeSample one sample at a time under loopLock,
 * with smoother values and block coefficients set by hand, so a test can fix engine state, render
 * once and compare against a reference computed in the test. The noise helpers invert xorshift32,
 * so setting randomState decides what the engine draws next. The last tests drive full
 * EngineFixture runs in blocks and compare NaN parameter handling against the defaults. Most
 * checks compare floats exactly, so each reference expression keeps a fixed order of float
 * operations.
 */
#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace
{
    using TapeBlock = EngineAccess::TapeBlock;

    //==============================================================================
    // Reference noise: xorshift32 read as a signed value and scaled by 2^-31, and
    // its inverse, so a test can place any draw it wants next in the sequence.
    std::uint32_t xorshift (std::uint32_t x)
    {
        // Three xor-shift steps with shifts 13, 17 and 5; a zero state maps to zero and stays
        // there.
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    float noiseOf (std::uint32_t state)
    {
        // The int-to-float conversion rounds to 24 bits first: 0x80000000 becomes -2^31 and gives
        // exactly -1, while 0x7FFFFFFF rounds up to 2^31 and gives exactly 1.
        return (float) static_cast<std::int32_t> (state) * 4.656612873077393e-10f;
    }

    // Inverts x ^= x << k. The low k bits of y equal those of x, so xoring in y << k, y << 2k and
    // so on cancels each shifted copy until the shift passes 32 and the last term vanishes.
    std::uint32_t undoShiftLeft (std::uint32_t y, int k)
    {
        auto x = y;
        for (int s = k; s < 32; s += k)
            x ^= y << s;
        return x;
    }

    // Mirror of undoShiftLeft for x ^= x >> k, recovering the high bits first.
    std::uint32_t undoShiftRight (std::uint32_t y, int k)
    {
        auto x = y;
        for (int s = k; s < 32; s += k)
            x ^= y >> s;
        return x;
    }

    /** The generator state whose next step lands on `after` (and so draws noiseOf (after)). */
    std::uint32_t stateBefore (std::uint32_t after)
    {
        // The steps are undone in reverse order: the final << 5 first, then >> 17, then << 13.
        return undoShiftLeft (undoShiftRight (undoShiftLeft (after, 5), 17), 13);
    }

    std::uint32_t stateBeforeDraw (std::int32_t signedValue)
    {
        // Reinterprets the signed value as the state bits, so the engine's next draw is
        // signedValue * 2^-31.
        return stateBefore (static_cast<std::uint32_t> (signedValue));
    }

    //==============================================================================
    /** A prepared engine with a loop of known content, rendered one tape sample
        at a time as the audio callback would, loopLock held. */
    struct TapeRig
    {
        // The output buffer is one sample long. Zeroed coefficients are computed at once, so the
        // block is valid before a test sets its own.
        explicit TapeRig (double rate = 48000.0, int channels = 2)
            : fixture (rate, channels), access (fixture.access()), output (channels, 1)
        {
            setBlock (0.0f, 0.0f, 0.0f, 0.0f);
        }

        void setLoop (int length, const std::function<float (int channel, int index)>& content)
        {
            // Always writes two loop channels, even on a mono rig, and only indices below length;
            // the mono overdub test relies on the second loop channel existing.
            auto& loop = access.loopBuffer();
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < length; ++i)
                    loop.setSample (ch, i, content (ch, i));

            access.loopLengthSamples() = length;
            access.playPosition() = 0.0;
            // Leaves the engine playing from position 0, which every render below assumes.
            access.loopState().store (static_cast<int> (LoopState::playing));
        }

        void setBlock (float wow, float flutter, float age, float drive)
        {
            // Resetting the block clears overdub, reverse and feedback too, so tests must set
            // those fields after calling setBlock, never before.
            block = {};
            block.wow = wow;
            block.flutter = flutter;
            block.age = age;
            block.drive = drive;
            // Derives the increments, filter coefficients and drive terms from the rig's rate and
            // these four fields; TapeCoefficients checks each one.
            access.computeTapeCoefficients (block);
        }

        void setSmoothers (float speed, float mix, float gain)
        {
            // Setting current and target together removes any ramp, so these values stay fixed
            // across every render.
            access.speedSmoothed().setCurrentAndTargetValue (speed);
            access.mixSmoothed().setCurrentAndTargetValue (mix);
            access.outputGainSmoothed().setCurrentAndTargetValue (gain);
        }

        void render (float in0, float in1)
        {
            // Always two inputs, so a mono rig can still be handed a second channel.
            const float in[2] { in0, in1 };
            const juce::ScopedLock lock (access.loopLock());
            // Writes output sample 0 only; out() reads it back before the next render overwrites
            // it.
            access.renderTapeSample (output, 0, in, output.getNumChannels(), block);
        }

        float out (int channel) const   { return output.getSample (channel, 0); }

        EngineFixture fixture;
        EngineAccess& access;
        TapeBlock block;
        juce::AudioBuffer<float> output;
    };

    constexpr double twoPi = 6.283185307179586;

    /** Hides a constant from the compiler, so the maths functions below run in the
        same library as the engine's instead of being folded at compile time
        (which rounds differently in the last bit). */
    template <typename T>
    T opaque (T value)
    {
        // The read through volatile cannot be known at compile time, so the caller's exp or tanh
        // runs at run time.
        volatile T hidden = value;
        return hidden;
    }
    // Divided by the sample rate, this is the exponent of the head-bump coefficient.
    constexpr double bumpExponent = -578.0530482605219;      // -2 pi 92 Hz
}

//==============================================================================
TEST (TapeNoise, DrawsFollowTheSequenceAndReachBothEnds)
{
    struct Case
    {
        const char* name;
        std::uint32_t state;
        double expectedDraw;
        std::uint32_t expectedState;
    };

    // The first two cases pin the sequence from a known state. The rest use stateBefore to land on
    // edge values: floats just below 2^31 are 128 apart, so 2^31 - 64 is a tie that rounds to
    // even, giving 2^31 and a draw of 1, while 2^31 - 65 rounds down to 2^31 - 128, giving 1 -
    // 2^-24.
    const Case cases[] = {
        { "first draw from the initial state", 0x7184A53Bu, 0.5104144811630249, 0x415542EAu },
        { "second draw",                       0x415542EAu, -0.43729451298713684, 0xC806BBAEu },
        { "0x80000000 is exactly -1",          stateBefore (0x80000000u), -1.0, 0x80000000u },
        { "2^31 - 64 rounds up to exactly 1",  stateBefore (0x7FFFFFC0u), 1.0, 0x7FFFFFC0u },
        { "2^31 - 1 is exactly 1",             stateBefore (0x7FFFFFFFu), 1.0, 0x7FFFFFFFu },
        { "2^31 - 65 stays below 1",           stateBefore (0x7FFFFFBFu), 1.0 - std::ldexp (1.0, -24), 0x7FFFFFBFu },
    };

    TapeRig rig;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // nextRandom advances the state once and draws from the new state, so expectedState is the
        // value passed to stateBefore.
        rig.access.randomState() = c.state;

        // Widened to double so the comparison with the double literal is exact.
        EXPECT_EQ ((double) rig.access.nextRandom(), c.expectedDraw);
        EXPECT_EQ (rig.access.randomState(), c.expectedState);
    }
}

//==============================================================================
TEST (TapeRead, WrapsAndInterpolatesAtTheLoopEdges)
{
    struct Case
    {
        const char* name;
        int length;
        double position;
        double expectedWrap;
        float expectedRead;
    };

    // Loop content 1, 2, 4, 8 (channel 1 negated), so every read is exact.
    const Case cases[] = {
        { "no loop",                 0,  5.0,   0.0,  0.0f },
        { "no loop, negative",       0,  -3.0,  0.0,  0.0f },
        { "one-sample loop",         1,  0.7,   0.7,  1.0f },
        { "start",                   4,  0.0,   0.0,  1.0f },
        { "between samples",         4,  0.5,   0.5,  1.5f },
        { "across the seam",         4,  3.5,   3.5,  4.5f },
        { "quarter before the seam", 4,  3.25,  3.25, 6.25f },
        { "at the length",           4,  4.0,   0.0,  1.0f },
        { "beyond the length",       4,  9.5,   1.5,  3.0f },
        { "just negative",           4,  -0.5,  3.5,  4.5f },
        { "several loops negative",  4,  -8.25, 3.75, 2.75f },
        { "not a number",            4,  std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0f },
        { "infinite",                4,  std::numeric_limits<double>::infinity(),  0.0, 1.0f },
    };

    TapeRig rig;
    // Content 1, 2, 4, 8. A read at 3.25 interpolates sample 3 toward sample 0 across the seam: 8
    // + (1 - 8) * 0.25 = 6.25.
    rig.setLoop (4, [] (int ch, int i) { return (float) (1 << i) * (ch == 0 ? 1.0f : -1.0f); });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Only the length changes per case; with length 1 just sample 0 is in the loop, so 0.7
        // reads 1 on both sides of the interpolation.
        rig.access.loopLengthSamples() = c.length;

        // Wrapping is modulo the length with negatives brought back in range: -8.25 becomes 3.75,
        // which reads 8 + (1 - 8) * 0.75 = 2.75. NaN, infinity and an empty loop all wrap to 0.
        EXPECT_EQ (rig.access.wrapPosition (c.position), c.expectedWrap);
        EXPECT_EQ (rig.access.readLoopSample (0, c.position), c.expectedRead);
        // Channel 1 holds negated content, so the interpolation must give the negated value.
        EXPECT_EQ (rig.access.readLoopSample (1, c.position), -c.expectedRead);
    }
}

//==============================================================================
TEST (TapeSeamFade, BlendsOnTheSideTheTapeRunsInto)
{
    struct Case
    {
        const char* name;
        double rate;
        int length;
        int fade;               // the fade this rate and length give
        double position;
        bool backwards;
    };

    const Case cases[] = {
        { "48 kHz forward, fade start",       48000.0, 48000, 960, 47040.0,  false },
        { "48 kHz forward, last sample",      48000.0, 48000, 960, 47999.0,  false },
        { "48 kHz forward, between samples",  48000.0, 48000, 960, 47520.25, false },
        { "48 kHz forward, before the fade",  48000.0, 48000, 960, 47039.5,  false },
        { "48 kHz forward, loop start",       48000.0, 48000, 960, 0.0,      false },
        { "48 kHz backwards, position 0",     48000.0, 48000, 960, 0.0,      true },
        { "48 kHz backwards, mid fade",       48000.0, 48000, 960, 480.25,   true },
        { "48 kHz backwards, fade end",       48000.0, 48000, 960, 960.0,    true },
        { "48 kHz backwards, loop end",       48000.0, 48000, 960, 47999.0,  true },
        { "44.1 kHz forward, last sample",    44100.0, 44100, 882, 44099.0,  false },
        { "44.1 kHz backwards, position 1",   44100.0, 44100, 882, 1.0,      true },
        { "7680 samples fade over 960",       48000.0, 7680,  960, 7679.0,   false },
        { "short loop fades over an eighth",  48000.0, 800,   100, 750.0,    false },
        { "16 samples fade over 2",           48000.0, 16,    2,   15.0,     false },
        { "16 samples backwards",             48000.0, 16,    2,   0.5,      true },
        { "15 samples: no fade",              48000.0, 15,    0,   14.0,     false },
        { "15 samples backwards: no fade",    48000.0, 15,    0,   0.0,      true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh rig per case, because the fade depends on the rate the fixture was prepared
        // with.
        TapeRig rig (c.rate);

        // Each sample holds its own index, so a plain read returns the position.
        rig.setLoop (c.length, [] (int, int i) { return (float) i; });

        // A plain read returns the position, so the only change here comes from the fade blend.
        float expected = (float) c.position;
        // The cases give fades of 20 ms of the rate, capped at an eighth of the loop; the
        // reference treats any fade below 2 samples as no fade.
        const int start = c.length - c.fade;

        // Forward, the last fade samples blend toward the loop start. At 47520.25 with start
        // 47040, x = 480.25 and w = 480.25 / 960, so the read moves about halfway from 47520.25
        // toward 480.25.
        if (c.fade >= 2 && ! c.backwards && c.position >= start)
        {
            const double x = c.position - start;
            const auto w = (float) (x / c.fade);
            expected = expected + ((float) x - expected) * w;
        }
        else if (c.fade >= 2 && c.backwards && c.position < c.fade)
        {
            const auto w = (float) ((c.fade - c.position) / c.fade);
            const double x = start + c.position;
            expected = expected + ((float) x - expected) * w;
        }

        EXPECT_EQ (rig.access.readLoopWithSeamFade (0, c.position, c.backwards), expected);
    }
}

//==============================================================================
TEST (TapeCoefficients, FollowAgeDriveAndRate)
{
    struct Case
    {
        const char* name;
        double rate;
        float age, drive;
        double cutoff;                  // Hz: 19 kHz new, 6.2 kHz at full age
        float driveGain;
    };

    const Case cases[] = {
        { "new tape, clean, 48 kHz", 48000.0, 0.0f, 0.0f, 19000.0, 1.0f },
        { "half worn, 44.1 kHz",     44100.0, 0.5f, 0.25f, 12600.0, 3.0f },
        { "old tape, driven, 96 kHz", 96000.0, 1.0f, 1.0f, 6200.0, 9.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig (c.rate);
        rig.setBlock (0.0f, 0.0f, c.age, c.drive);
        const auto& b = rig.block;

        // Bias grows with drive and, more slowly, with age.
        const float bias = c.drive * 0.055f + c.age * 0.012f;

        // Per-sample phase steps for a 0.27 Hz wow and a 5.2 Hz flutter.
        EXPECT_DOUBLE_EQ (b.wowIncrement, twoPi * 0.27 / c.rate);
        EXPECT_DOUBLE_EQ (b.flutterIncrement, twoPi * 5.2 / c.rate);
        // One-pole coefficient 1 - exp(-2 pi fc / rate), where the cutoff runs linearly with age:
        // 19000 at age 0, 12600 at 0.5, 6200 at 1.
        EXPECT_EQ (b.toneCoefficient, (float) (1.0 - std::exp (opaque ((c.cutoff * -twoPi) / c.rate))));
        EXPECT_EQ (b.bumpCoefficient, (float) (1.0 - std::exp (opaque (bumpExponent / c.rate))));
        // The cases give a drive gain of 1 + 8 * drive: 1, 3 and 9.
        EXPECT_EQ (b.driveGain, c.driveGain);
        EXPECT_EQ (b.bias, bias);
        // Used with biasOffset in the saturator: (tanh(x * driveGain + bias) - biasOffset) *
        // normalisation, which maps zero input to zero output.
        EXPECT_EQ (b.normalisation, 1.0f / std::tanh (opaque (bias + c.driveGain)));
        EXPECT_EQ (b.biasOffset, std::tanh (opaque (bias)));
    }
}

//==============================================================================
TEST (TapeDropouts, StartOnlyOnAnOldTapeAndAStrongEnoughDraw)
{
    // The dropout threshold with age 1 in every factor; a draw must exceed it in magnitude to
    // start a dropout.
    const float threshold = 1.0f - 1.0f * 1.0f * 1.0f * 2.5e-6f;
    ASSERT_EQ ((double) threshold, 0.9999974966049194);

    // The signed generator value whose draw equals the age-1 threshold exactly.
    const auto atThreshold = (std::int32_t) ((double) threshold * 2147483648.0);
    // Near 1 floats are 2^-24 apart, which is 128 generator steps.
    const std::int32_t aboveThreshold = atThreshold + 128;          // the next float up
    ASSERT_GT (noiseOf ((std::uint32_t) aboveThreshold), threshold);

    struct Case
    {
        const char* name;
        float age;
        std::int32_t r1;
        bool starts;
    };

    // At age 0.35 even a draw of magnitude 1 starts nothing, while 0.36 does, so dropouts begin
    // between those ages. The sign of the draw is ignored.
    const Case cases[] = {
        { "age 0.35, full-scale draw",     0.35f, std::numeric_limits<std::int32_t>::min(), false },
        { "age 0.36, full-scale draw",     0.36f, std::numeric_limits<std::int32_t>::min(), true },
        { "age 1, draw at the threshold",  1.0f,  atThreshold,     false },
        { "age 1, draw just above",        1.0f,  aboveThreshold,  true },
        { "age 1, negative draw above",    1.0f,  -aboveThreshold, true },
        { "age 1, ordinary draw",          1.0f,  1 << 30,         false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig;
        rig.setLoop (4800, [] (int, int) { return 0.25f; });
        rig.setBlock (0.0f, 0.0f, c.age, 0.0f);
        // The render's first draw is r1.
        rig.access.randomState() = stateBeforeDraw (c.r1);

        rig.render (0.0f, 0.0f);

        // r1, then r2 when a dropout starts, then one hiss draw per output channel.
        auto state = (std::uint32_t) c.r1;
        int expectedLeft = 0;
        // With no dropout the gain releases toward 1 from 1, so it stays at exactly 1.
        float expectedGain = (1.0f - 1.0f) * 0.0007f + 1.0f;

        if (c.starts)
        {
            state = xorshift (state);
            const float seconds = std::abs (noiseOf (state)) * 0.065f + 0.015f;
            // Length is 15 ms plus up to 65 ms, scaled by the draw r2 and truncated to whole
            // samples.
            expectedLeft = (int) ((double) seconds * 48000.0) - 1;           // it acts in this sample already
            // Attack moves 0.8% of the way toward 1 - 0.62 * age, from a starting gain of 1.
            expectedGain = (1.0f - c.age * 0.62f - 1.0f) * 0.008f + 1.0f;
        }

        EXPECT_EQ (rig.access.dropoutSamplesLeft(), expectedLeft);
        EXPECT_EQ (rig.access.dropoutGain(), expectedGain);
        // Two hiss draws follow, one for each output channel of the stereo rig.
        EXPECT_EQ (rig.access.randomState(), xorshift (xorshift (state)));
    }
}

TEST (TapeDropouts, LastFifteenToEightyMilliseconds)
{
    // Every draw that starts a dropout at age 1, with the length its follower gives.
    const float threshold = 1.0f - 2.5e-6f;
    const auto atThreshold = (std::int32_t) ((double) threshold * 2147483648.0);

    TapeRig rig;
    rig.setLoop (4800, [] (int, int) { return 0.25f; });
    rig.setBlock (0.0f, 0.0f, 1.0f, 0.0f);

    int started = 0, shortest = std::numeric_limits<int>::max(), longest = 0;

    // Resets the counter so each r1 is judged as a fresh start. Draws at or below the threshold
    // must leave it at zero; the rest must match the length their follower r2 gives, minus the
    // sample already played.
    auto check = [&] (std::int32_t r1)
    {
        rig.access.randomState() = stateBeforeDraw (r1);
        rig.access.dropoutSamplesLeft() = 0;
        rig.render (0.0f, 0.0f);

        if (std::abs (noiseOf ((std::uint32_t) r1)) <= threshold)
            return rig.access.dropoutSamplesLeft() == 0;

        const float r2 = noiseOf (xorshift ((std::uint32_t) r1));
        const int length = (int) ((double) (std::abs (r2) * 0.065f + 0.015f) * 48000.0);
        ++started;
        shortest = std::min (shortest, length);
        longest = std::max (longest, length);
        return rig.access.dropoutSamplesLeft() == length - 1;
    };

    int mismatches = 0;

    // Scans every draw from just below the threshold up to INT32_MAX - 1; the maximum is checked
    // on its own, because ++r1 past it would overflow.
    for (std::int32_t r1 = atThreshold - 256; r1 < std::numeric_limits<std::int32_t>::max(); ++r1)
        mismatches += check (r1) ? 0 : 1;

    mismatches += check (std::numeric_limits<std::int32_t>::max()) ? 0 : 1;

    // The negative side, where draws of magnitude above the threshold start dropouts too.
    for (std::int32_t r1 = std::numeric_limits<std::int32_t>::min(); r1 <= -atThreshold + 256; ++r1)
        mismatches += check (r1) ? 0 : 1;

    EXPECT_EQ (mismatches, 0);
    // Both sides together hold several thousand starting draws each.
    EXPECT_GT (started, 10000);
    EXPECT_GE (shortest, 719);
    EXPECT_LE (longest, 3839);

    // The ends themselves: 0.015 and 0.08 as floats lie just below 720 and 3840 samples.
    EXPECT_EQ ((int) ((double) (0.0f * 0.065f + 0.015f) * 48000.0), 719);
    EXPECT_EQ ((int) ((double) (1.0f * 0.065f + 0.015f) * 48000.0), 3839);
}

TEST (TapeDropouts, GainAttacksAndReleases)
{
    struct Case
    {
        const char* name;
        float age;
        int samplesLeft;
        float gainBefore;
        float expectedGain;
        int expectedLeft;
    };

    // A positive count attacks toward 1 - 0.62 * age and counts down by one; a zero count releases
    // toward 1 at 0.0007 per sample and stays at zero.
    const Case cases[] = {
        { "attack at age 1",                   1.0f, 10, 1.0f, ((1.0f - 1.0f * 0.62f) - 1.0f) * 0.00800000037997961f + 1.0f, 9 },
        { "last sample of a dropout",          1.0f, 1,  0.5f, ((1.0f - 1.0f * 0.62f) - 0.5f) * 0.00800000037997961f + 0.5f, 0 },
        { "running dropout on a young tape",   0.2f, 5,  0.9f, ((1.0f - 0.2f * 0.62f) - 0.9f) * 0.008f + 0.9f, 4 },
        { "release",                           0.0f, 0,  0.5f, (1.0f - 0.5f) * 0.000699999975040555f + 0.5f, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig;
        rig.setLoop (4800, [] (int, int) { return 0.25f; });
        rig.setBlock (0.0f, 0.0f, c.age, 0.0f);
        rig.access.randomState() = stateBeforeDraw (1 << 20);         // a draw far from any threshold
        // Seeded directly, so one render shows a single attack or release step.
        rig.access.dropoutSamplesLeft() = c.samplesLeft;
        rig.access.dropoutGain() = c.gainBefore;

        rig.render (0.0f, 0.0f);

        EXPECT_EQ (rig.access.dropoutGain(), c.expectedGain);
        EXPECT_EQ (rig.access.dropoutSamplesLeft(), c.expectedLeft);
    }
}

//==============================================================================
TEST (TapeBrake, HeldTapeStopsAfterTheRampAndKeepsHissAndDry)
{
    TapeRig rig;
    rig.setLoop (48000, [] (int ch, int) { return ch == 0 ? 0.5f : -0.5f; });
    // Age 0.3 makes the hiss non-zero, so the standstill output below still carries tape noise.
    rig.setBlock (0.0f, 0.0f, 0.3f, 0.0f);
    // Half mix, so the dry input shows in the output.
    rig.setSmoothers (1.0f, 0.5f, 1.0f);
    // Holding ramps the brake from 1 to 0 over 11,520 samples. Each render advances by the brake
    // value after its step, so the last render moves nothing.
    rig.access.tapeHeld().store (true);

    // 240 ms at 48 kHz: the 11,520th step reaches standstill.
    std::vector<double> positions;
    for (int n = 0; n < 11520; ++n)
    {
        rig.render (0.25f, -0.25f);
        positions.push_back (rig.access.playPosition());
    }

    // Index 11518 is the 11,519th step, the last one that still moves the tape.
    EXPECT_NE (positions[11518], positions[11517]);
    EXPECT_EQ (positions[11519], positions[11518]);
    EXPECT_EQ (rig.access.brakeSmoothed().getCurrentValue(), 0.0f);

    // At standstill the loop is silent, but hiss and the dry share remain.
    // A jitter draw whose two hiss draws follow; hiss products are taken left to right.
    const float in[2] { 0.25f, 0.0f };
    auto state = (std::uint32_t) (1 << 12);
    rig.access.randomState() = stateBefore (state);

    rig.render (in[0], in[1]);

    // At standstill the playhead stays put through a further render.
    EXPECT_EQ (rig.access.playPosition(), positions.back());

    const auto& b = rig.block;
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        state = xorshift (state);
        const float hiss = 0.3f * noiseOf (state) * 0.3f * 0.008f;
        ASSERT_NE (hiss, 0.0f);

        // The loop contributes zero, so the saturator sees only the hiss.
        const float wet = (std::tanh ((hiss + 0.0f) * b.driveGain + b.bias) - std::tanh (b.bias)) * b.normalisation;
        // The wet signal mixed with the dry input at 0.5, then scaled by unity gain.
        EXPECT_EQ (rig.out (ch), ((wet - in[ch]) * 0.5f + in[ch]) * 1.0f);
    }
}

TEST (TapeBrake, ReleaseSpinsUpFromStandstill)
{
    TapeRig rig;
    rig.setLoop (48000, [] (int, int) { return 0.5f; });
    rig.setSmoothers (1.0f, 1.0f, 1.0f);
    // tapeHeld stays false, so the brake ramps from 0 up toward 1.
    rig.access.brakeSmoothed().setCurrentAndTargetValue (0.0f);
    rig.access.playPosition() = 100.0;

    // The same 11,520-sample ramp as the brake uses to stop.
    const float step = (1.0f - 0.0f) / 11520.0f;
    const float first = 0.0f + step;
    const float second = first + step;

    rig.render (0.0f, 0.0f);
    // The position advances by the ramped value times speed 1, after the ramp's first step.
    EXPECT_EQ (rig.access.playPosition(), (double) first * 1.0 + 100.0);

    rig.render (0.0f, 0.0f);
    EXPECT_EQ (rig.access.playPosition(), (double) second * 1.0 + ((double) first * 1.0 + 100.0));
}

TEST (TapeBrake, StandstillReadsForwardEvenInReverse)
{
    struct Case
    {
        const char* name;
        float brake;
        bool reverse;
        float expectedRead;      // loop start 0.25, loop end 0.75
    };

    const Case cases[] = {
        { "stopped in reverse: rate -0 counts as forward", 0.0f, true,  0.25f },
        { "stopped forward",                                0.0f, false, 0.25f },
        { "running in reverse blends toward the end",       1.0f, true,  0.75f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig;
        // First half 0.25, second half 0.75. A forward read at position 0 gives 0.25, while the
        // backwards seam fade at position 0 has full weight toward the loop end, giving 0.75.
        rig.setLoop (48000, [] (int, int i) { return i < 24000 ? 0.25f : 0.75f; });
        rig.block.reverse = c.reverse;
        rig.setSmoothers (1.0f, 1.0f, 1.0f);
        rig.access.brakeSmoothed().setCurrentAndTargetValue (c.brake);
        // Held only when stopped, so a stopped brake stays at 0 and a running one would stay near
        // 1 for this one sample.
        rig.access.tapeHeld().store (c.brake == 0.0f);

        // The tone state starts at zero, so its first step is read * toneCoefficient, which
        // exposes the value that was read.
        rig.render (0.0f, 0.0f);

        // What was read shows in the tone filter's first step from rest.
        EXPECT_EQ (rig.access.toneState()[0], (c.expectedRead - 0.0f) * rig.block.toneCoefficient + 0.0f);
    }
}

//==============================================================================
TEST (TapeScrub, FollowsTheTargetTheShortWayAndNoFasterThanEight)
{
    struct Case
    {
        const char* name;
        double position;
        float target;
        double expectedPosition;
    };

    // A loop of 4800 samples; every target is an exact fraction of it.
    const Case cases[] = {
        { "backwards across the seam",          100.0,  0.875f,    100.0 + (4200.0 - 100.0 - 4800.0) * 0.0035 },
        { "forwards the short way",             4700.0, 0.0625f,   4700.0 + (300.0 - 4700.0 + 4800.0) * 0.0035 },
        { "forwards over the seam",             4799.0, 0.0625f,   (4799.0 + (300.0 - 4799.0 + 4800.0) * 0.0035) - 4800.0 },
        { "limited to +8",                      0.0,    0.484375f, 8.0 },
        { "half a loop ahead goes forward",     0.0,    0.5f,      8.0 },
        { "limited to -8 across the seam",      0.0,    0.515625f, 4792.0 },
        { "target 1 lands where 0 does",        10.0,   1.0f,      10.0 + (4800.0 - 10.0 - 4800.0) * 0.0035 },
        { "target at the playhead",             1200.0, 0.25f,     1200.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig;
        // Worked case: from 100 toward target 0.875 * 4800 = 4200 is 4100 forward, more than half
        // the loop, so it goes -700 the short way, times 0.0035, ending at 97.55. The target
        // 0.484375 gives 2325 * 0.0035 = 8.14, clamped to 8. Exactly half a loop goes forward, and
        // 0.515625 clamps to -8 and wraps to 4792.
        rig.setLoop (4800, [] (int, int) { return 0.5f; });
        rig.setSmoothers (1.0f, 1.0f, 1.0f);
        rig.access.playPosition() = c.position;
        // The target is a fraction of the loop length.
        rig.access.scrubTarget().store (c.target);
        // Scrubbing is tested with the tape held; the position follows the target while the brake
        // still ramps down.
        rig.access.tapeHeld().store (true);

        rig.render (0.25f, 0.25f);

        EXPECT_EQ (rig.access.playPosition(), c.expectedPosition);

        // The brake ramps toward standstill behind the scrub all the same.
        EXPECT_EQ (rig.access.brakeSmoothed().getCurrentValue(), 1.0f + (0.0f - 1.0f) / 11520.0f);
    }
}

TEST (TapeScrub, TargetAtThePlayheadIsSilent)
{
    TapeRig rig;
    rig.setLoop (4800, [] (int, int) { return 0.5f; });
    rig.setSmoothers (1.0f, 1.0f, 1.0f);
    rig.access.playPosition() = 1200.0;
    rig.access.scrubTarget().store (0.25f);
    rig.access.tapeHeld().store (true);

    rig.render (0.25f, -0.25f);

    // No loop, no hiss on a new tape, no dry share at full mix.
    EXPECT_EQ (rig.out (0), (0.0f - 0.25f) * 1.0f + 0.25f);
    EXPECT_EQ (rig.out (1), (0.0f + 0.25f) * 1.0f - 0.25f);
    // Shows the expression gives exactly zero.
    EXPECT_EQ (rig.out (0), 0.0f);
}

//==============================================================================
TEST (TapeOverdub, WritesOneLoopSamplePerOutputSample)
{
    struct Case
    {
        const char* name;
        float speed;
        bool held;
        double startPosition;
        int samples;
        std::function<int (int index)> writes;      // how often each loop sample is written
    };

    // Speed 2 writes samples 0, 2, ..., 18 once each; speed 0.5 writes samples 0 to 4 twice each;
    // a held tape writes sample 7 three times.
    const Case cases[] = {
        { "speed 2: every other sample", 2.0f, false, 0.0, 10, [] (int i) { return i < 20 && i % 2 == 0 ? 1 : 0; } },
        { "speed 0.5: each one twice",   0.5f, false, 0.0, 10, [] (int i) { return i < 5 ? 2 : 0; } },
        { "held still: the same sample", 1.0f, true,  7.0, 3,  [] (int i) { return i == 7 ? 3 : 0; } },
    };

    const float in[2] { 0.5f, -0.25f };
    const float feedback = 0.5f;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TapeRig rig;
        rig.setLoop (4800, [] (int, int) { return 0.0f; });
        // Set after the constructor's setBlock, which would otherwise clear them.
        rig.block.overdub = true;
        rig.block.feedback = feedback;
        rig.setSmoothers (c.speed, 1.0f, 1.0f);
        rig.access.playPosition() = c.startPosition;

        if (c.held)
        {
            // Brake at 0 and held, so the tape never moves from sample 7.
            rig.access.brakeSmoothed().setCurrentAndTargetValue (0.0f);
            rig.access.tapeHeld().store (true);
        }

        for (int n = 0; n < c.samples; ++n)
            rig.render (in[0], in[1]);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Checks 32 samples, past the last expected write, to catch any extra write.
            for (int i = 0; i < 32; ++i)
            {
                float expected = 0.0f;
                // Each write stores tanh(feedback * old + in * 0.72), so repeated writes compound,
                // and unwritten samples stay zero.
                for (int k = 0; k < c.writes (i); ++k)
                    expected = std::tanh (feedback * expected + in[ch] * 0.72f);

                EXPECT_EQ (rig.access.loopBuffer().getSample (ch, i), expected) << "channel " << ch << ", sample " << i;
            }
        }
    }
}

TEST (TapeOverdub, MonoWritesBothLoopChannelsAndLeavesChannelOneFiltersAlone)
{
    // One output channel, but the loop buffer still has two.
    TapeRig rig (48000.0, 1);
    rig.setLoop (4800, [] (int, int) { return 0.5f; });
    rig.block.overdub = true;
    // Seeded channel-1 filter states that must survive a mono render unchanged.
    rig.access.toneState()[1] = 0.125f;
    rig.access.bumpState()[1] = -0.375f;

    const auto stateBeforeSample = rig.access.randomState();
    rig.render (0.5f, 0.5f);

    // One draw for the speed jitter and one hiss draw: one output channel.
    EXPECT_EQ (rig.access.randomState(), xorshift (xorshift (stateBeforeSample)));

    for (int n = 1; n < 4; ++n)
        rig.render (0.5f, 0.5f);

    // Feedback stays at the reset block's zero, so the old 0.5 drops out of every write.
    const float written = std::tanh (opaque (0.0f * 0.5f + 0.5f * 0.72f));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (rig.access.loopBuffer().getSample (ch, i), written) << "channel " << ch << ", sample " << i;

    // Four renders at speed 1 write samples 0 to 3 only; sample 4 keeps its content.
    EXPECT_EQ (rig.access.loopBuffer().getSample (1, 4), 0.5f);
    EXPECT_EQ (rig.access.toneState()[1], 0.125f);
    EXPECT_EQ (rig.access.bumpState()[1], -0.375f);
}

namespace
{
    using Signal = std::function<float (int channel, int index)>;

    /** What a clean tape makes of a loop, sample by sample from position 0 with
        the filters at rest: speed 1, no wow, flutter, age or drive, full mix and
        unity gain. So each output is the loop read (blended over the seam),
        low-passed, lifted by the head bump and saturated. */
    std::vector<std::array<float, 2>> cleanTapeOutput (int numSamples, double rate, int length, int fade,
                                                       const Signal& loop, const Signal& input)
    {
        // The same coefficient formulas as the age-0 case in TapeCoefficients.
        const auto tone = (float) (1.0 - std::exp (opaque ((19000.0 * -twoPi) / rate)));
        const auto bump = (float) (1.0 - std::exp (opaque (bumpExponent / rate)));
        // Drive 0 gives a drive gain of 1 and a bias of 0.
        const float normalisation = 1.0f / std::tanh (opaque (0.0f + 1.0f));

        std::array<float, 2> toneState { 0.0f, 0.0f }, bumpState { 0.0f, 0.0f };
        std::vector<std::array<float, 2>> result;

        for (int n = 0; n < numSamples; ++n)
        {
            // Speed 1 from position 0 lands on whole samples, so every read is exact with no
            // interpolation.
            const int p = n % length;
            std::array<float, 2> frame {};

            for (int ch = 0; ch < 2; ++ch)
            {
                float s = loop (ch, p);

                // The forward seam fade, as in TapeSeamFade; callers pass fades of at least 2.
                if (p >= length - fade)
                {
                    const int x = p - (length - fade);
                    const auto w = (float) ((double) x / fade);
                    s = s + (loop (ch, x) - s) * w;
                }

                auto& t = toneState[(size_t) ch];
                auto& h = bumpState[(size_t) ch];
                // A one-pole low-pass, followed by the head-bump state, which tracks the
                // low-passed signal.
                t = (s - t) * tone + t;
                h = (t - h) * bump + h;

                // The bump adds 3.5% of its state to the low-passed signal, then two unity gains
                // follow.
                const float y = ((0.035f * h + t) * 1.0f) * 1.0f;
                const float wet = (std::tanh (y * 1.0f + 0.0f) - std::tanh (opaque (0.0f))) * normalisation;
                const float in = input (ch, n);
                // Written in the engine's mix form so the rounding matches, even though full mix
                // leaves only wet.
                frame[(size_t) ch] = ((wet - in) * 1.0f + in) * 1.0f;
            }

            result.push_back (frame);
        }

        return result;
    }

    float shortLoop (int channel, int index)
    {
        // 37 is coprime with 64, so each 64-sample pass visits every value from -0.5 to just under
        // 0.5 once; channel 1 is scaled by -0.75.
        return (float) ((index * 37) % 64 - 32) / 64.0f * (channel == 0 ? 1.0f : -0.75f);
    }

    float steadyInput (int channel, int)
    {
        return channel == 0 ? 0.125f : -0.0625f;
    }
}

TEST (TapePlayback, CleanTapePlaysTheFilteredSaturatedLoop)
{
    // 64 samples: the seam fade covers the last 8.
    TapeRig rig;
    // 64 samples with an eighth-of-the-loop fade gives the 8-sample fade used below.
    rig.setLoop (64, shortLoop);
    rig.setSmoothers (1.0f, 1.0f, 1.0f);

    const int numSamples = 64 + 6;      // once round and over the seam
    const auto expected = cleanTapeOutput (numSamples, 48000.0, 64, 8, shortLoop, steadyInput);

    for (int n = 0; n < numSamples; ++n)
    {
        SCOPED_TRACE (n);
        rig.render (steadyInput (0, n), steadyInput (1, n));

        EXPECT_EQ (rig.out (0), expected[(size_t) n][0]);
        EXPECT_EQ (rig.out (1), expected[(size_t) n][1]);
        // Progress is the position after this sample over the loop length: (n + 1) % 64 / 64.
        EXPECT_EQ (rig.access.publishedProgress().load(), (float) ((double) ((n + 1) % 64) / 64.0));
    }
}

TEST (TapePlayback, RecordedTakePlaysThroughTheCleanTape)
{
    EngineFixture fixture (48000.0);

    fixture.cleanTape();
    // Zero feedback, so the playback is compared against the take alone.
    fixture.setParameter ("feedback", 0.0f);

    // A one-second take of the ramp, then the next samples play it back; the take
    // ends inside a block, so the loop starts mid-block.
    const int take = 48000, numSamples = 600;
    fixture.startFreeTake (1.0f);
    const auto output = fixture.run (take + numSamples, 512, EngineFixture::ramp);
    ASSERT_EQ (fixture.engine().getLoopState(), LoopState::playing);

    // The take began at the run's first sample; the input goes on from there.
    const Signal input = [take] (int ch, int n) { return EngineFixture::ramp (ch, take + n); };
    // The loop holds the ramp from run sample 0, and a 48,000-sample loop at 48 kHz fades over 960
    // samples.
    const auto expected = cleanTapeOutput (numSamples, 48000.0, take, 960, EngineFixture::ramp, input);

    for (int n = 0; n < numSamples; ++n)
    {
        SCOPED_TRACE (n);
        EXPECT_EQ (output.getSample (0, take + n), expected[(size_t) n][0]);
        EXPECT_EQ (output.getSample (1, take + n), expected[(size_t) n][1]);
    }
}

TEST (TapePlayback, AllocatesNothingWithEveryEffectOn)
{
    TapeRig rig;
    rig.setLoop (4800, shortLoop);
    // Every effect at full, together with overdub, reverse and high feedback.
    rig.setBlock (1.0f, 1.0f, 1.0f, 1.0f);
    rig.block.overdub = true;
    rig.block.reverse = true;
    rig.block.feedback = 0.9f;
    // A dropout already running, so that path runs from the first sample.
    rig.access.dropoutSamplesLeft() = 100;

    const AllocationCounter::Scope allocations;

    for (int n = 0; n < 2000; ++n)
    {
        // Halfway through, holding and scrubbing switch on, so the brake and scrub paths also run
        // inside the counted scope.
        if (n == 1000)
        {
            rig.access.tapeHeld().store (true);
            rig.access.scrubTarget().store (0.75f);
        }

        rig.render (steadyInput (0, n), steadyInput (1, n));
    }

    EXPECT_EQ (allocations.count(), 0);
}

//==============================================================================
TEST (TapePlayback, NonNumberSpeedFromTheHostKeepsThePlayheadInTheLoop)
{
    // JUCE passes a NaN from host automation through to the raw value.
    EngineFixture f (48000.0);
    f.startFreeTake (1.0f);
    f.run (48000 + 64, 64, EngineFixture::ramp);
    ASSERT_EQ (f.engine().getLoopState(), LoopState::playing);

    // The NaN reaches the engine's raw speed value.
    f.engine().parameters.getParameter ("speed")->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
    f.run (4096, 64, EngineFixture::ramp);

    const double position = f.access().playPosition();
    // Checked after 4096 more samples of NaN speed.
    EXPECT_TRUE (position >= 0.0 && position < (double) f.access().loopLengthSamples());
}

//==============================================================================
TEST (TapePlayback, NonNumberFromTheHostPlaysAsTheDefaultUntilANumberComes)
{
    // A host that automates a parameter with NaN gets exactly what the
    // parameter's default would give, and the next number takes over again
    // with nothing left over: an engine that saw the default instead of the
    // NaN plays the same bits throughout.
    struct Case { const char* id; float later; };
    // Every listed parameter, each with a later number.
    const Case cases[] = {
        { "speed", 1.5f }, { "feedback", 0.5f }, { "wow", 1.0f }, { "flutter", 1.0f }, { "age", 0.3f },
        { "drive", 1.0f }, { "mix", 0.5f }, { "output", -6.0f }, { "reverse", 1.0f }, { "overdub", 0.0f },
    };

    const auto nan = std::numeric_limits<float>::quiet_NaN();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);

        EngineFixture withNan (48000.0), withDefault (48000.0);

        // Both engines get an identical loop and effect settings, so only the parameter under test
        // differs.
        for (auto* f : { &withNan, &withDefault })
        {
            f->recordLoop (24000);
            ASSERT_EQ (f->engine().getLoopState(), LoopState::playing);

            // These settings switch the effects on, so that each parameter's value shows in the
            // output.
            for (const auto& [id, value] : { std::pair { "wow", 0.6f }, { "flutter", 0.6f }, { "age", 1.0f },
                                             { "drive", 0.9f }, { "feedback", 0.9f }, { "overdub", 1.0f } })
                f->setParameter (id, value);
        }

        auto* parameter = withNan.engine().parameters.getParameter (c.id);
        parameter->setValueNotifyingHost (nan);
        // Confirms the NaN arrived as the raw value rather than being replaced on the way.
        ASSERT_TRUE (std::isnan (withNan.rawParameter (c.id)));
        // The default normalised value converted to real units, set on the second engine.
        withDefault.setParameter (c.id, parameter->convertFrom0to1 (parameter->getDefaultValue()));

        // An ASSERT inside the lambda returns only from the lambda, so the first mismatch ends
        // that buffer's comparison and the test still fails.
        const auto expectSameFiniteOutput = [] (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < a.getNumChannels(); ++ch)
                for (int i = 0; i < a.getNumSamples(); ++i)
                {
                    ASSERT_TRUE (std::isfinite (a.getSample (ch, i))) << "channel " << ch << " sample " << i;
                    ASSERT_EQ (a.getSample (ch, i), b.getSample (ch, i)) << "channel " << ch << " sample " << i;
                }
        };

        expectSameFiniteOutput (withNan.run (24000, 256, EngineFixture::ramp),
                                withDefault.run (24000, 256, EngineFixture::ramp));

        // The same later number on both engines; matching output afterwards shows the NaN left
        // nothing behind.
        withNan.setParameter (c.id, c.later);
        withDefault.setParameter (c.id, c.later);

        expectSameFiniteOutput (withNan.run (24000, 256, EngineFixture::ramp),
                                withDefault.run (24000, 256, EngineFixture::ramp));
    }
}
