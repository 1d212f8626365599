/*
 * Tests the engine outside the audio callback: a new engine's state, and what prepareToPlay sizes
 * and resets at each rate. They check how a playing loop or a pending restore comes through a
 * prepare, resampled when the rate changes, while the rest is dropped. They also show that
 * releaseResources changes nothing visible, and cover the accepted bus layouts and the fixed
 * answers to the framework. The helpers in the anonymous namespace measure a smoother's ramp by
 * stepping a copy of it, snapshot the loop before a prepare, and check afterwards that it came
 * back bit for bit or as a straight line between stored samples. The tests set and read internal
 * state through EngineAccess, on a bare engine or inside an EngineFixture.
 */
#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace
{
    // One prepare rate and what it should leave: the rate in use, the loop buffers' length in
    // samples and the steps in each of the four smoothers' ramps.
    struct RateCase
    {
        const char* name;
        double requested;
        double expectedRate;
        int expectedMaxSamples;
        int speedSteps, mixSteps, gainSteps, brakeSteps;
    };

    // A smoother's ramp length shows as the step it takes towards a new target.
    int rampStepsOf (EngineAccess::LinearSmoother smoother)
    {
        // The smoother is taken by value, so this steps a copy and the engine's own stays as it
        // was. A target 1 above the current one gives a ramp of any length above zero something to
        // cover.
        smoother.setTargetValue (smoother.getTargetValue() + 1.0f);
        int steps = 0;

        // With no ramp the loop never runs and 0 comes back, as for the fallback rates; the cap of
        // 1000000 only stops a count that would otherwise never end.
        while (smoother.isSmoothing() && steps < 1000000)
        {
            smoother.getNextValue();
            ++steps;
        }

        return steps;
    }

    /** The audio a prepare should bring back: a pending restore's if there is
        one, else the loop that plays, with the rate it was made at. */
    struct LoopBeforePrepare
    {
        juce::AudioBuffer<float> samples;
        double rate = 0.0;
    };

    LoopBeforePrepare loopBeforePrepare (EngineAccess& a)
    {
        LoopBeforePrepare before;

        // A restore still waiting takes the playing loop's place, since the prepare brings the
        // restore in instead.
        if (a.restorePending())
        {
            before.samples.makeCopyOf (a.restoredLoop());
            before.rate = a.restoredSampleRate();
            return before;
        }

        // Only the loop's length is copied, from both channels; with no loop this is an empty
        // buffer.
        before.samples.setSize (2, a.loopLengthSamples());

        for (int ch = 0; ch < 2; ++ch)
            before.samples.copyFrom (ch, 0, a.loopBuffer(), ch, 0, a.loopLengthSamples());

        before.rate = a.currentSampleRate();
        return before;
    }

    bool isSilent (const juce::AudioBuffer<float>& buffer, int start)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        {
            // Each channel's minimum and maximum, from start to the buffer's end, must both be
            // exactly zero.
            const auto range = buffer.findMinMax (ch, start, buffer.getNumSamples() - start);

            if (range.getStart() != 0.0f || range.getEnd() != 0.0f)
                return false;
        }

        return true;
    }

    /** The loop after a prepare against the loop before it. At an unchanged rate
        every sample comes back bit for bit. At another rate sample i is the
        straight line between the two stored samples around x = i * old / new,
        with x taken exactly as a ratio of whole numbers (both rates are whole);
        where x is a whole number the stored sample comes back unchanged. */
    void expectLoopCameBack (EngineAccess& a, const LoopBeforePrepare& before, int length)
    {
        const auto& loop = a.loopBuffer();
        const int storedLength = before.samples.getNumSamples();

        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));

            // Same rate: the samples must be the same bits, so memcmp compares them rather than
            // float equality.
            if (before.rate == a.currentSampleRate())
            {
                ASSERT_EQ (length, storedLength);
                EXPECT_EQ (std::memcmp (loop.getReadPointer (ch), before.samples.getReadPointer (ch),
                                        sizeof (float) * (size_t) length), 0);
                continue;
            }

            const auto newRate = (std::int64_t) a.currentSampleRate();
            const auto oldRate = (std::int64_t) before.rate;
            const float* stored = before.samples.getReadPointer (ch);

            for (int i = 0; i < length; ++i)
            {
                // Worked in 64-bit integers so i × oldRate cannot overflow and the whole part and
                // remainder are exact. From 44.1 kHz to 48 kHz, i = 1 gives 44100 / 48000, so i0 =
                // 0 and the fraction is 0.91875. i = 160 gives 7056000 / 48000 = 147 exactly, so
                // stored[147] must come back unchanged.
                const auto numerator = (std::int64_t) i * oldRate;     // x = numerator / newRate
                const auto i0 = std::min (numerator / newRate, (std::int64_t) storedLength - 1);
                // At the end the right-hand neighbour is held to the last stored sample. Taking
                // 300 samples at 24 kHz to 48 kHz puts i = 599 at x = 299.5, and both ends are
                // stored[299].
                const auto i1 = std::min (i0 + 1, (std::int64_t) storedLength - 1);
                const auto fraction = (double) (numerator - i0 * newRate) / (double) newRate;
                const auto line = (double) stored[i0] + ((double) stored[i1] - (double) stored[i0]) * fraction;

                // Between stored samples the engine's value may differ from this line by up to
                // 1e-6; whole-number positions are held to exact equality below.
                ASSERT_NEAR (loop.getSample (ch, i), line, 1.0e-6) << "sample " << i;

                if (numerator % newRate == 0)
                {
                    ASSERT_EQ (loop.getSample (ch, i), stored[numerator / newRate]) << "sample " << i;
                }
            }
        }
    }

    /** A second, recognisable loop for telling a restore from the loop that plays. */
    float restoredSample (int channel, int index)
    {
        // Channel 0 repeats seven values from -0.5 and channel 1 five values from 0.25, so the
        // channels differ and neither is ever zero.
        return channel == 0 ? -0.5f + (float) (index % 7) / 64.0f : 0.25f + (float) (index % 5) / 32.0f;
    }
}

TEST (EngineLifecycle, NewEngineHasNoLoopAndNoMemory)
{
    CorvaleAudioProcessor engine;
    EngineAccess access (engine);

    EXPECT_EQ (engine.getLoopState(), LoopState::empty);
    EXPECT_EQ (engine.getLoopProgress(), 0.0f);
    EXPECT_EQ (engine.getLoopLengthSeconds(), 0.0f);
    EXPECT_FALSE (engine.canUndoDub());
    EXPECT_FALSE (engine.isTapeHeld());
    EXPECT_EQ (access.loopBuffer().getNumSamples(), 0);
    EXPECT_EQ (access.undoBuffer().getNumSamples(), 0);
    EXPECT_EQ (access.restoredLoop().getNumSamples(), 0);
    // The noise state starts from this fixed value, which a prepare later leaves as it finds it.
    EXPECT_EQ (access.randomState(), 0x7184A53Bu);
    // -1 stands for no scrub target, the value a prepare resets it to.
    EXPECT_EQ (access.scrubTarget().load(), -1.0f);
    // Before any prepare the published rate already reads 44100, while both buffers are still
    // empty.
    EXPECT_EQ (access.publishedSampleRate().load(), 44100.0);
    EXPECT_FALSE (access.isPrepared());
}

TEST (EngineLifecycle, PrepareSizesBuffersAndRampsForTheRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // The buffers hold 32 s of the rate plus 4 samples: 48000 × 32 + 4 = 1536004. The ramps scale
    // with the rate too: 1440, 960, 960 and 11520 steps are 0.03, 0.02, 0.02 and 0.24 s at 48 kHz,
    // as 1323, 882, 882 and 10584 are at 44.1 kHz. A rate that is not above zero, is NaN or lies
    // above 768 kHz falls back to 1.0, giving 32 + 4 = 36 samples and ramps of no steps.
    const RateCase cases[] = {
        { "44.1 kHz", 44100.0, 44100.0, 1411204, 1323, 882, 882, 10584 },
        { "48 kHz",   48000.0, 48000.0, 1536004, 1440, 960, 960, 11520 },
        { "zero",     0.0,     1.0,     36,      0,    0,   0,   0 },
        { "negative", -1.0,    1.0,     36,      0,    0,   0,   0 },
        { "NaN",      nan,     1.0,     36,      0,    0,   0,   0 },
        // The fastest rate the engine runs at, and what lies beyond it: 32 s
        // of a rate above about 67 MHz would not even fit an int.
        { "768 kHz",  768000.0, 768000.0, 24576004, 23040, 15360, 15360, 184320 },
        { "just above 768 kHz", 768000.5, 1.0, 36,   0,    0,   0,   0 },
        { "1e12",     1.0e12,  1.0,     36,      0,    0,   0,   0 },
        { "+inf",     inf,     1.0,     36,      0,    0,   0,   0 },
        { "-inf",     -inf,    1.0,     36,      0,    0,   0,   0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh engine per case, so no buffer from an earlier prepare is reused.
        CorvaleAudioProcessor engine;
        EngineAccess access (engine);
        engine.prepareToPlay (c.requested, 512);

        EXPECT_EQ (access.currentSampleRate(), c.expectedRate);
        EXPECT_EQ (access.publishedSampleRate().load(), c.expectedRate);
        EXPECT_EQ (access.maxLoopSamples(), c.expectedMaxSamples);

        // Loop and undo buffers are sized alike, two channels of the maximum length each.
        for (auto* buffer : { &access.loopBuffer(), &access.undoBuffer() })
        {
            EXPECT_EQ (buffer->getNumChannels(), 2);
            EXPECT_EQ (buffer->getNumSamples(), c.expectedMaxSamples);
        }

        EXPECT_EQ (rampStepsOf (access.speedSmoothed()), c.speedSteps);
        EXPECT_EQ (rampStepsOf (access.mixSmoothed()), c.mixSteps);
        EXPECT_EQ (rampStepsOf (access.outputGainSmoothed()), c.gainSteps);
        EXPECT_EQ (rampStepsOf (access.brakeSmoothed()), c.brakeSteps);
        EXPECT_TRUE (access.isPrepared());
    }
}

TEST (EngineLifecycle, PrepareAtSameRateKeepsMemoryButEmptiesTheLoop)
{
    EngineFixture f (44100.0);
    auto& a = f.access();

    // The pointer is kept to show that a prepare at the same rate reuses the buffer's memory
    // instead of allocating anew.
    const float* before = a.loopBuffer().getReadPointer (0);
    a.loopBuffer().setSample (0, 10, 0.5f);
    a.undoBuffer().setSample (1, 10, 0.25f);

    // With no loop, a prepare at the same rate zeroes the marked samples in both buffers.
    f.prepare (44100.0);
    EXPECT_EQ (a.loopBuffer().getReadPointer (0), before);
    EXPECT_EQ (a.loopBuffer().getSample (0, 10), 0.0f);
    EXPECT_EQ (a.undoBuffer().getSample (1, 10), 0.0f);

    // A new rate resizes the buffers to 48000 × 32 + 4 samples.
    f.prepare (48000.0);
    EXPECT_EQ (a.loopBuffer().getNumSamples(), 1536004);
}

TEST (EngineLifecycle, PrepareResetsTransportAndHoldButKeepsThePlayingLoopAndNoise)
{
    EngineFixture f (48000.0);
    auto& a = f.access();

    // A playing loop with an undo copy, a held tape with a target and a waiting request.
    a.loopLengthSamples() = 4800;
    a.playPosition() = 100.5;
    a.loopState().store ((int) LoopState::playing);
    a.publishedLoopLength().store (4800);
    a.publishedProgress().store (0.3f);
    a.undoAvailable().store (true);
    a.undoLengthSamples() = 4800;
    a.overdubWasOn() = true;
    a.tapeHeld().store (true);
    a.scrubTarget().store (0.25f);
    a.pendingRequest().store ((int) TransportRequest::record);
    a.wowPhase() = 1.0;
    a.flutterPhase() = 2.0;
    a.toneState() = { 0.1f, 0.2f };
    a.bumpState() = { 0.3f, 0.4f };
    a.dropoutSamplesLeft() = 7;
    a.dropoutGain() = 0.5f;
    // -1 is the countdown of a take waiting for the transport; the prepare sets it to 0.
    a.syncCountdownSamples() = -1;
    a.recordTargetSamples() = 1234;
    a.randomState() = 0x12345678u;

    f.setParameter ("speed", 1.5f);
    f.setParameter ("mix", 0.5f);
    // An output of 0 comes out below as a smoothed gain of exactly 1.0.
    f.setParameter ("output", 0.0f);
    f.prepare (48000.0);

    // The loop plays on from where it was (100.5 / 4800 * 4800 is 100.5 again in double).
    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_EQ (a.loopLengthSamples(), 4800);
    EXPECT_EQ (a.playPosition(), 100.5);
    EXPECT_EQ (a.publishedLoopLength().load(), 4800);
    EXPECT_EQ (a.publishedProgress().load(), (float) (100.5 / 4800.0));

    EXPECT_FALSE (f.engine().canUndoDub());
    EXPECT_EQ (a.undoLengthSamples(), 0);
    EXPECT_FALSE (a.overdubWasOn());
    EXPECT_FALSE (f.engine().isTapeHeld());
    EXPECT_EQ (a.scrubTarget().load(), -1.0f);
    EXPECT_EQ (a.pendingRequest().load(), (int) TransportRequest::none);
    EXPECT_EQ (a.wowPhase(), 0.0);
    EXPECT_EQ (a.flutterPhase(), 0.0);
    EXPECT_EQ (a.toneState()[1], 0.0f);
    EXPECT_EQ (a.bumpState()[0], 0.0f);
    EXPECT_EQ (a.dropoutSamplesLeft(), 0);
    EXPECT_EQ (a.dropoutGain(), 1.0f);
    EXPECT_EQ (a.syncCountdownSamples(), 0);

    // Left alone: the noise runs on, and every take sets its own target.
    EXPECT_EQ (a.randomState(), 0x12345678u);
    EXPECT_EQ (a.recordTargetSamples(), 1234);

    // The smoothers start at the parameters' values, with no ramp running.
    EXPECT_EQ (a.speedSmoothed().getCurrentValue(), 1.5f);
    EXPECT_EQ (a.mixSmoothed().getCurrentValue(), 0.5f);
    EXPECT_EQ (a.outputGainSmoothed().getCurrentValue(), 1.0f);
    EXPECT_EQ (a.brakeSmoothed().getCurrentValue(), 1.0f);
    // Each smoother starts at rest on its value, so the first block after a prepare does not ramp
    // from an older one.
    for (auto* s : { &a.speedSmoothed(), &a.mixSmoothed(), &a.outputGainSmoothed(), &a.brakeSmoothed() })
        EXPECT_FALSE (s->isSmoothing());
}

TEST (EngineLifecycle, PrepareKeepsAPlayingLoopAndDropsEverythingElse)
{
    // A prepare as a host's re-activation or new audio settings bring it. The
    // loops are recorded from the ramp and set to play from a quarter or half
    // of their length, so every position below is a whole number.
    struct Step
    {
        // One prepare: the rate and block size passed, whether releaseResources is called first,
        // and the state, loop length and play position it must leave.
        double rate;
        int blockSize;
        bool releaseFirst;
        LoopState state;
        int length;
        double position;
    };

    struct Case
    {
        const char* name;
        double rate;
        // enter puts a fresh fixture, at the case's rate, into the situation under test; steps are
        // prepares made one after another on it.
        std::function<void (EngineFixture&)> enter;
        std::vector<Step> steps;
    };

    // A 6000-sample loop playing from 1500, a quarter of its length.
    const auto playingAQuarterIn = [] (EngineFixture& f)
    {
        f.recordLoop (6000);
        f.access().playPosition() = 1500.0;
    };

    // Only a playing loop or a pending restore survives, its length and play position scaled by
    // the new rate over the old. 11025 at 44.1 kHz becomes 12000 at 48 kHz, and 1500 at 48 kHz
    // becomes 3000 at 96 kHz. A take being recorded leaves nothing, not even the loop it was
    // recorded over.
    const Case cases[] = {
        { "same rate and block size", 48000.0, playingAQuarterIn,
          { { 48000.0, 512, false, LoopState::playing, 6000, 1500.0 } } },

        { "other block sizes", 48000.0, playingAQuarterIn,
          { { 48000.0, 64,   false, LoopState::playing, 6000, 1500.0 },
            { 48000.0, 4096, false, LoopState::playing, 6000, 1500.0 } } },

        // 1 s at 44.1 kHz is 48,000 samples at 48 kHz and 96,000 at 96 kHz.
        { "44.1 kHz, then 48 kHz, then 96 kHz", 44100.0,
          [] (EngineFixture& f) { f.recordLoop (44100); f.access().playPosition() = 11025.0; },
          { { 48000.0, 512, false, LoopState::playing, 48000, 12000.0 },
            { 96000.0, 512, false, LoopState::playing, 96000, 24000.0 } } },

        { "release, then prepare", 48000.0, playingAQuarterIn,
          { { 48000.0, 512, true, LoopState::playing, 6000, 1500.0 },
            { 48000.0, 512, true, LoopState::playing, 6000, 1500.0 } } },

        { "held and scrubbed", 48000.0,
          [playingAQuarterIn] (EngineFixture& f)
          {
              playingAQuarterIn (f);
              f.engine().beginTapeHold();
              // The scrub target is dropped, not acted on: the step still expects 1500, not three
              // quarters of 6000.
              f.engine().setScrubPosition (0.75f);
          },
          { { 48000.0, 512, false, LoopState::playing, 6000, 1500.0 } } },

        // The loop as the overdub left it, without the undo copy.
        { "overdubbing", 48000.0,
          [] (EngineFixture& f)
          {
              f.recordLoop (6000);
              f.setParameter ("overdub", 1.0f);
              // 3000 samples of overdub over the ramp leave an undo copy, which the prepare drops
              // while the overdubbed audio stays.
              f.run (3000, 512, EngineFixture::ramp);
              ASSERT_TRUE (f.engine().canUndoDub());
              f.access().playPosition() = 1500.0;
          },
          { { 48000.0, 512, false, LoopState::playing, 6000, 1500.0 } } },

        // A take armed for the host's beat goes; the loop that waits behind
        // it plays on, as it would had the take been cancelled.
        { "armed, a loop behind", 48000.0,
          [playingAQuarterIn] (EngineFixture& f)
          {
              playingAQuarterIn (f);
              f.setParameter ("sync", 1.0f);
              // The standalone play head does not start the transport, so the take stays armed
              // while the loop plays behind it.
              f.playHead().position = FakePlayHead::standalone();
              f.engine().toggleRecord();
              f.run (512);
              ASSERT_EQ (f.engine().getLoopState(), LoopState::armed);
          },
          { { 48000.0, 512, false, LoopState::playing, 6000, 1500.0 },
            { 96000.0, 512, false, LoopState::playing, 12000, 3000.0 } } },

        { "armed, no loop behind", 48000.0,
          [] (EngineFixture& f)
          {
              f.setParameter ("sync", 1.0f);
              f.playHead().position = FakePlayHead::standalone();
              f.engine().toggleRecord();
              f.run (512);
              ASSERT_EQ (f.engine().getLoopState(), LoopState::armed);
          },
          { { 48000.0, 512, false, LoopState::empty, 0, 0.0 } } },

        { "recording over a loop", 48000.0,
          [] (EngineFixture& f)
          {
              f.recordLoop (6000);
              // Toggling record over an existing loop starts a new take, which the prepare
              // discards together with the old loop.
              f.engine().toggleRecord();
              f.run (2000, 512, EngineFixture::ramp);
              ASSERT_EQ (f.engine().getLoopState(), LoopState::recording);
          },
          { { 48000.0, 512, false, LoopState::empty, 0, 0.0 } } },

        // A restore still waiting is newer than the loop that plays: 300
        // samples at 24 kHz, half-way through, become 600 at 48 kHz.
        { "a restore pending while another loop plays", 48000.0,
          [playingAQuarterIn] (EngineFixture& f)
          {
              playingAQuarterIn (f);
              auto& a = f.access();
              a.restoredLoop().setSize (2, 300);

              for (int ch = 0; ch < 2; ++ch)
                  for (int i = 0; i < 300; ++i)
                      a.restoredLoop().setSample (ch, i, restoredSample (ch, i));

              a.restoredSampleRate() = 24000.0;
              // Half-way through 300 samples is position 150, which doubles to 300 at 48 kHz, with
              // the length going to 600.
              a.restoredPositionFraction() = 0.5;
              a.restorePending() = true;
          },
          { { 48000.0, 512, false, LoopState::playing, 600, 300.0 } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (c.rate);
        auto& a = f.access();
        c.enter (f);
        // A waiting record request is planted in every case so each prepare can be seen to drop
        // it.
        a.pendingRequest().store ((int) TransportRequest::record);

        for (const auto& step : c.steps)
        {
            SCOPED_TRACE (juce::String (step.rate) + " Hz, blocks of " + juce::String (step.blockSize));
            // Taken before releaseResources and the prepare, so it holds the loop as it was before
            // either call.
            const auto before = loopBeforePrepare (a);

            if (step.releaseFirst)
                f.engine().releaseResources();

            f.prepare (step.rate, step.blockSize);

            EXPECT_EQ (f.engine().getLoopState(), step.state);
            EXPECT_EQ (a.loopLengthSamples(), step.length);
            // After a prepare the record position sits at the loop's end, or at 0 with no loop.
            EXPECT_EQ (a.recordPosition(), step.length);
            EXPECT_EQ (a.publishedLoopLength().load(), step.length);
            EXPECT_EQ (a.playPosition(), step.position);
            // Progress is position over length: 1500 / 6000 = 0.25 where a quarter-in loop stays
            // at 48 kHz, 300 / 600 = 0.5 for the restore, and 0 with no loop.
            EXPECT_EQ (a.publishedProgress().load(), step.length > 0 ? (float) (step.position / step.length) : 0.0f);

            if (step.length > 0)
                expectLoopCameBack (a, before, step.length);

            // Past the loop's length the buffer must be all zeros, the whole of it when no loop is
            // left.
            EXPECT_TRUE (isSilent (a.loopBuffer(), step.length));

            // Dropped whatever the loop: the undo copy, the hold, the request
            // and the copy that carried the loop across.
            EXPECT_FALSE (f.engine().canUndoDub());
            EXPECT_EQ (a.undoLengthSamples(), 0);
            EXPECT_FALSE (f.engine().isTapeHeld());
            EXPECT_EQ (a.scrubTarget().load(), -1.0f);
            EXPECT_EQ (a.pendingRequest().load(), (int) TransportRequest::none);
            EXPECT_FALSE (a.restorePending());
            EXPECT_EQ (a.restoredLoop().getNumSamples(), 0);
        }

        // The next block plays what the prepare left, and allocates nothing.
        juce::AudioBuffer<float> block (2, 512);
        // The input is silent, so any sound in the block comes from a loop the prepare kept.
        block.clear();
        {
            // The first block after the prepares runs inside an allocation-counting scope, which
            // must count none.
            const AllocationCounter::Scope scope;
            f.processInPlace (block);
            EXPECT_EQ (scope.count(), 0);
        }

        if (c.steps.back().state == LoopState::playing)
        {
            // A peak above 0.05 shows the kept loop playing back; a dropped one leaves exact
            // silence.
            EXPECT_GT (block.getMagnitude (0, 512), 0.05f);
        }
        else
        {
            EXPECT_EQ (block.getMagnitude (0, 512), 0.0f);
        }
    }
}

TEST (EngineLifecycle, ReleaseResourcesChangesNothingVisible)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    // A marked sample and a playing loop are set directly, to see whether releaseResources touches
    // either.
    a.loopBuffer().setSample (0, 5, 0.75f);
    a.loopLengthSamples() = 4800;
    a.loopState().store ((int) LoopState::playing);

    f.engine().releaseResources();

    // Still 48000 × 32 + 4 samples: release frees no buffer memory.
    EXPECT_EQ (a.loopBuffer().getNumSamples(), 1536004);
    EXPECT_EQ (a.loopBuffer().getSample (0, 5), 0.75f);
    EXPECT_EQ (a.loopLengthSamples(), 4800);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_TRUE (a.isPrepared());
}

TEST (EngineLifecycle, BusLayouts)
{
    using Set = juce::AudioChannelSet;

    struct LayoutCase { const char* name; Set in, out; bool supported; };
    // Only matching mono or stereo pairs are accepted; mixed widths, disabled buses and 5.1 are
    // refused.
    const LayoutCase cases[] = {
        { "stereo to stereo",   Set::stereo(),          Set::stereo(),          true },
        { "mono to mono",       Set::mono(),            Set::mono(),            true },
        { "mono to stereo",     Set::mono(),            Set::stereo(),          false },
        { "stereo to mono",     Set::stereo(),          Set::mono(),            false },
        { "both disabled",      Set::disabled(),        Set::disabled(),        false },
        { "5.1 on both sides",  Set::create5point1(),   Set::create5point1(),   false },
    };

    CorvaleAudioProcessor engine;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (engine.checkBusesLayoutSupported (layout), c.supported);
    }
}

TEST (EngineLifecycle, FixedAnswersToTheFramework)
{
    CorvaleAudioProcessor engine;

    EXPECT_EQ (engine.getName(), "Wendlow");
    EXPECT_EQ (engine.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (engine.acceptsMidi());
    EXPECT_FALSE (engine.producesMidi());
    EXPECT_FALSE (engine.isMidiEffect());
    EXPECT_FALSE (engine.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (engine.hasEditor());
    EXPECT_EQ (engine.getNumPrograms(), 1);
    EXPECT_EQ (engine.getCurrentProgram(), 0);
    EXPECT_EQ (engine.getProgramName (0), "Default");
    EXPECT_EQ (engine.getProgramName (1), juce::String());   // there is no second program
    // With only one program, asking for program 3 leaves 0 current.
    engine.setCurrentProgram (3);
    EXPECT_EQ (engine.getCurrentProgram(), 0);
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (engine.getBypassParameter(), nullptr);

    // Both buses are named and start as stereo.
    const auto layout = engine.getBusesLayout();
    EXPECT_EQ (engine.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (engine.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());
}

TEST (EngineLifecycle, CallbackBeforePrepareLeavesInputUntouched)
{
    CorvaleAudioProcessor engine;
    juce::AudioBuffer<float> buffer (2, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, EngineFixture::ramp (ch, i));

    engine.toggleRecord();
    juce::MidiBuffer midi;
    // With no prepare, the block passes the input through untouched and nothing is recorded: every
    // sample stays the ramp and the state stays empty.
    engine.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), EngineFixture::ramp (ch, i));

    EXPECT_EQ (engine.getLoopState(), LoopState::empty);
}
