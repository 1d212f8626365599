/*
 * Tests `processBlock` sample by sample through `EngineFixture`: when a countdown turns into a
 * take, when a filled take commits, pass-through levels, how parameter ramps step, mono input, and
 * the undo snapshot taken when overdub turns on. `quietStillTape` fixes the output at -6 dB with
 * wow and flutter off, so outputs can be compared exactly. `armAt` starts a synced take at a
 * chosen beat. `takeRequest` makes the engine act on what was just set. The last test checks that
 * one block in each transport state allocates nothing.
 */
#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <functional>

// The audio callback: sample-accurate takes, pass-through, the undo snapshot,
// mono, odd block sizes, and no allocation in any state.

namespace
{
    float minus6dB()
    {
        // About 0.501; every exact output comparison below multiplies the input by this gain.
        return juce::Decibels::decibelsToGain (-6.0f);
    }

    /** A fixture at 48 kHz whose output level is -6 dB from the start (no ramp),
        with a still tape: no wow or flutter. */
    void quietStillTape (EngineFixture& f)
    {
        // The parameters are set before `prepare`, so the exact -6 dB comparisons in the tests
        // below hold from the first sample.
        f.setParameter ("output", -6.0f);
        f.setParameter ("wow", 0.0f);
        f.setParameter ("flutter", 0.0f);
        f.prepare (f.sampleRate());
    }

    /** Arms a synced take at 48 kHz, 120 bpm, at the given beat position. */
    void armAt (EngineFixture& f, double ppq, int syncLength = 4)
    {
        // Sync on with the given length, then a playing transport, so the engine can count down to
        // the next beat.
        f.setParameter ("sync", 1.0f);
        f.setParameter ("syncLength", (float) syncLength);
        f.playHead().position = FakePlayHead::playing (120.0, ppq);
        f.engine().toggleRecord();
        // Lets the engine read the record request, which fixes the countdown before any audio
        // runs.
        f.takeRequest();
    }
}

//==============================================================================
TEST (AudioCallback, CountdownPassesItsSamplesThenRecords)
{
    // At 120 bpm and 48 kHz a beat is 24,000 samples, so ppq 4 - 3/24,000 is 3 samples before beat
    // 4 and gives a countdown of 3. The 4-beat take is 96,000 samples long, hence the divisor
    // below.
    struct Case { const char* name; double ppq; int countdown; int blockSize; };
    const Case cases[] = {
        { "countdown 3, one block",         4.0 - 3.0 / 24000.0, 3, 8 },
        { "countdown 3, blocks of 2",       4.0 - 3.0 / 24000.0, 3, 2 },
        { "countdown 3, blocks of 1",       4.0 - 3.0 / 24000.0, 3, 1 },
        { "on the beat: first sample",      4.0,                 0, 8 },
        { "countdown 5, blocks of 3",       4.0 - 5.0 / 24000.0, 5, 3 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);
        quietStillTape (f);
        auto& a = f.access();
        armAt (f, c.ppq);
        ASSERT_EQ (a.syncCountdownSamples(), c.countdown);

        const int total = 12;
        // Runs 12 ramp samples in blocks of 8, 2, 1 or 3, so the countdown ends inside a block, at
        // its edge, or across several blocks.
        const auto out = f.run (total, c.blockSize, EngineFixture::ramp);

        EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
        // For a countdown of 3, 12 - 3 = 9 samples have been recorded.
        EXPECT_EQ (a.recordPosition(), total - c.countdown);
        EXPECT_EQ (f.engine().getLoopProgress(), (float) (total - c.countdown) / 96000.0f);

        for (int ch = 0; ch < 2; ++ch)
        {
            for (int i = 0; i < total; ++i)
            {
                // Every sample passes through, counted down or recorded.
                EXPECT_EQ (out.getSample (ch, i), minus6dB() * EngineFixture::ramp (ch, i));

                if (i >= c.countdown)
                {
                    // The loop holds the raw input without the output gain, shifted back by the
                    // countdown.
                    EXPECT_EQ (a.loopBuffer().getSample (ch, i - c.countdown), EngineFixture::ramp (ch, i));
                }
            }

            // The slot after the last recorded sample is still zero, so nothing past the samples
            // run was written.
            EXPECT_EQ (a.loopBuffer().getSample (ch, total - c.countdown), 0.0f);
        }
    }
}

TEST (AudioCallback, FullTakeCommitsAtTheSampleThatFillsIt)
{
    // 400 bpm, "1/4 beat": a take raised to the 4,800-sample minimum, from the block's first sample.
    constexpr int take = 4800;

    // Block sizes of 1, 1,000, 512, 4,799 and the whole take put the filling sample at different
    // places within a block.
    for (int blockSize : { take, 1000, 512, 1, 4799 })
    {
        SCOPED_TRACE (blockSize);
        EngineFixture f (48000.0);
        quietStillTape (f);
        auto& a = f.access();
        f.setParameter ("sync", 1.0f);
        f.setParameter ("syncLength", 0.0f);
        f.playHead().position = FakePlayHead::playing (400.0, 4.0);
        f.engine().toggleRecord();

        auto out = f.run (take - 1, blockSize, EngineFixture::ramp);
        ASSERT_EQ (a.recordTargetSamples(), take);
        EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
        EXPECT_EQ (f.engine().getLoopProgress(), (float) (take - 1) / (float) take);
        // The published length stays 0 until the commit.
        EXPECT_EQ (a.publishedLoopLength().load(), 0);

        // The filling sample still passes through, and commits the take.
        const auto last = f.run (1, blockSize, EngineFixture::ramp);
        EXPECT_EQ (last.getSample (0, 0), minus6dB() * EngineFixture::ramp (0, take - 1));
        EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
        EXPECT_EQ (a.loopLengthSamples(), take);
        EXPECT_EQ (a.publishedLoopLength().load(), take);
        // After the commit, progress and play position restart at 0.
        EXPECT_EQ (f.engine().getLoopProgress(), 0.0f);
        EXPECT_EQ (a.playPosition(), 0.0);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < take; ++i)
                ASSERT_EQ (a.loopBuffer().getSample (ch, i), EngineFixture::ramp (ch, i)) << ch << " " << i;

        // Every sample before the commit came out at -6 dB.
        for (int i = 0; i < take - 1; ++i)
            ASSERT_EQ (out.getSample (1, i), minus6dB() * EngineFixture::ramp (1, i)) << i;

        // The next sample is the loop's position 0 through the tape, which
        // then moves one sample on at speed 1.
        f.run (1);
        EXPECT_EQ (a.playPosition(), 1.0);
        EXPECT_EQ (f.engine().getLoopProgress(), (float) (1.0 / take));
    }
}

// The blocks cover 0 to 3,999, 4,000 to 7,999 and 8,000 to 11,999; index 11,024 fills the take,
// and the remaining 975 samples advance playback to 975.
TEST (AudioCallback, TakeSpanningBlocksCommitsInsideABlock)
{
    // A free take of 1 s at 11,025 Hz, in blocks of 4,000: it fills at sample
    // 3,024 of the third block, and the rest of that block plays.
    EngineFixture f (11025.0);
    quietStillTape (f);
    auto& a = f.access();
    f.startFreeTake (1.0f);

    f.run (12000, 4000, EngineFixture::ramp);

    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_EQ (a.loopLengthSamples(), 11025);
    EXPECT_EQ (a.loopBuffer().getSample (0, 11024), EngineFixture::ramp (0, 11024));
    EXPECT_EQ (a.playPosition(), 12000.0 - 11025.0);
}

// In every state without a loop, the output is the input times the output level. Mix, speed, brake
// and noise change nothing in the sound.
TEST (AudioCallback, PassThroughAppliesTheOutputLevelAndIgnoresTheMix)
{
    enum class State { empty, armed, recording };

    for (const auto state : { State::empty, State::armed, State::recording })
    {
        SCOPED_TRACE ((int) state);
        EngineFixture f (48000.0);
        auto& a = f.access();
        f.setParameter ("mix", 0.3f);
        f.prepare (48000.0);

        if (state == State::armed)
        {
            f.playHead().position = FakePlayHead::standalone();
            f.engine().toggleRecord();
        }
        else if (state == State::recording)
        {
            f.startFreeTake();
        }

        // A hold in a state without a loop moves nothing of the tape.
        a.tapeHeld().store (true);
        // The noise generator's state, kept to show it does not advance without a loop.
        const auto noiseBefore = a.randomState();

        // The output level ramps over 960 samples; speed over 1,440.
        f.setParameter ("output", -6.0f);
        f.setParameter ("speed", 2.0f);
        const auto out = f.run (2000, 256, EngineFixture::ramp);

        const float g = minus6dB();
        // The first sample is already one step into the ramp, so it lies strictly between unity
        // and -6 dB.
        EXPECT_GT (out.getSample (0, 0), g * EngineFixture::ramp (0, 0));
        EXPECT_LT (out.getSample (0, 0), EngineFixture::ramp (0, 0));

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 959; i < 2000; ++i)
                ASSERT_EQ (out.getSample (ch, i), g * EngineFixture::ramp (ch, i)) << ch << " " << i;

        // The speed ramp still completes and the mix smoother follows its parameter, though
        // neither affects pass-through.
        EXPECT_EQ (a.speedSmoothed().getCurrentValue(), 2.0f);
        EXPECT_FALSE (a.speedSmoothed().isSmoothing());
        EXPECT_EQ (a.mixSmoothed().getCurrentValue(), f.rawParameter ("mix"));
        EXPECT_EQ (a.brakeSmoothed().getCurrentValue(), 1.0f);
        EXPECT_EQ (a.brakeSmoothed().getTargetValue(), 1.0f);
        EXPECT_EQ (a.randomState(), noiseBefore);
    }
}

// After 480 passed samples, each ramp must have exactly 480 steps fewer left.
TEST (AudioCallback, SpeedAndMixRampsStepOncePerPassedSample)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    f.setParameter ("speed", 2.0f);        // 1 -> 2 over 1,440 samples
    f.setParameter ("mix", 0.0f);          // 1 -> 0 over 960 samples
    f.run (480, 480);

    // Copies of the smoothers are stepped to count what is left, so the engine's own smoothers are
    // untouched.
    auto speed = a.speedSmoothed();
    auto mix = a.mixSmoothed();
    int speedLeft = 0, mixLeft = 0;

    while (speed.isSmoothing()) { speed.getNextValue(); ++speedLeft; }
    while (mix.isSmoothing())   { mix.getNextValue(); ++mixLeft; }

    EXPECT_EQ (speedLeft, 1440 - 480);
    EXPECT_EQ (mixLeft, 960 - 480);
}

TEST (AudioCallback, MonoRecordsTheInputIntoBothLoopChannels)
{
    // A one-channel layout, so the engine fills both loop channels from channel 0.
    EngineFixture f (48000.0, 1);
    auto& a = f.access();
    quietStillTape (f);
    f.startFreeTake (1.0f);

    // A wider buffer than the layout: the second channel is not the engine's to write.
    juce::AudioBuffer<float> buffer (2, 48000 + 100);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample (0, i, EngineFixture::ramp (0, i));
        buffer.setSample (1, i, 0.125f);
    }

    f.processInPlace (buffer);

    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);

    // Checks every 997th sample across the take.
    for (int i = 0; i < 48000; i += 997)
    {
        EXPECT_EQ (a.loopBuffer().getSample (0, i), EngineFixture::ramp (0, i));
        EXPECT_EQ (a.loopBuffer().getSample (1, i), EngineFixture::ramp (0, i));
        EXPECT_EQ (buffer.getSample (0, i), minus6dB() * EngineFixture::ramp (0, i));
    }

    // Channel 1 keeps 0.125 on every sample, including the 100 past the take.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_EQ (buffer.getSample (1, i), 0.125f) << i;
}

TEST (AudioCallback, BlockSizeDoesNotChangeTheResult)
{
    // A take, its commit and a stretch of tape playback with the default
    // wow, flutter and age, cut into blocks of different sizes.
    auto render = [] (int blockSize)
    {
        // The fixture is returned along with the output, so its play position can be compared
        // afterwards.
        auto f = std::make_unique<EngineFixture> (48000.0);
        f->startFreeTake (1.0f);
        auto out = f->run (60000, blockSize, EngineFixture::ramp);
        return std::make_pair (std::move (f), std::move (out));
    };

    const auto reference = render (4096);
    EXPECT_EQ (reference.first->engine().getLoopState(), LoopState::playing);

    for (int blockSize : { 1, 37, 512 })
    {
        SCOPED_TRACE (blockSize);
        const auto other = render (blockSize);

        // Output must be bit-identical to the 4,096-sample render for every tested block size.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 60000; ++i)
                ASSERT_EQ (other.second.getSample (ch, i), reference.second.getSample (ch, i)) << ch << " " << i;

        EXPECT_EQ (other.first->access().playPosition(), reference.first->access().playPosition());
    }
}

// Runs with no audio samples still take requests and read parameters.
TEST (AudioCallback, EmptyBlockRunsTheFrame)
{
    EngineFixture f (48000.0);
    auto& a = f.access();

    // A waiting take arms in a block of no samples ...
    f.playHead().position = FakePlayHead::standalone();
    f.engine().toggleRecord();
    f.takeRequest();
    // A standalone play head gives no beat, so the take waits with no countdown (-1).
    EXPECT_EQ (a.syncCountdownSamples(), -1);

    f.playHead().position = FakePlayHead::playing (120.0, 3.25);
    f.takeRequest();
    // ppq 3.25 is 0.75 beat before ppq 4: 0.75 x 24,000 = 18,000 samples.
    EXPECT_EQ (a.syncCountdownSamples(), 18000);

    // ... and the parameters are read: new targets, no step taken.
    f.setParameter ("output", -6.0f);
    f.takeRequest();
    EXPECT_EQ (a.outputGainSmoothed().getTargetValue(), minus6dB());
    // The new target is read, but with no samples the current value has not stepped.
    EXPECT_EQ (a.outputGainSmoothed().getCurrentValue(), 1.0f);
}

// MIDI is cleared in every case, and the audio passes through at unity because no output level is
// set.
TEST (AudioCallback, MidiIsClearedAndUnpreparedLoopMemoryIsNeverTouched)
{
    for (const bool ready : { true, false })
    {
        SCOPED_TRACE (ready);
        EngineFixture f (48000.0);
        auto& a = f.access();
        // Set by hand to check the callback's behaviour when loop memory is not ready.
        a.loopMemoryReady() = ready;

        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 3);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                buffer.setSample (ch, i, EngineFixture::ramp (ch, i));

        f.startFreeTake();
        f.engine().processBlock (buffer, midi);

        EXPECT_TRUE (midi.isEmpty());
        EXPECT_EQ (buffer.getSample (0, 63), EngineFixture::ramp (0, 63));
        EXPECT_EQ (buffer.getSample (1, 17), EngineFixture::ramp (1, 17));

        // Without usable loop memory the request waits in the mailbox and nothing is recorded.
        EXPECT_EQ (a.pendingRequest().load(), ready ? (int) TransportRequest::none : (int) TransportRequest::record);
        EXPECT_EQ (f.engine().getLoopState(), ready ? LoopState::recording : LoopState::empty);
        EXPECT_EQ (a.loopBuffer().getSample (0, 63), ready ? EngineFixture::ramp (0, 63) : 0.0f);
    }
}

//==============================================================================
TEST (UndoSnapshot, TakenOnlyWhenOverdubRisesOverALoop)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    f.recordLoop (6000);

    f.setParameter ("overdub", 1.0f);
    f.takeRequest();
    EXPECT_TRUE (f.engine().canUndoDub());
    EXPECT_EQ (a.undoLengthSamples(), 6000);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 6000; i += 7)
            ASSERT_EQ (a.undoSnapshotSample (ch, i), EngineFixture::ramp (ch, i));

    // Overdub stays on and rewrites the start of the loop: no new copy.
    f.run (100, 100, EngineFixture::ramp);
    // The dubbed value is kept so the fresh copy can be shown to hold it.
    const float dubbed = a.loopBuffer().getSample (0, 10);
    ASSERT_NE (dubbed, EngineFixture::ramp (0, 10));
    EXPECT_EQ (a.undoSnapshotSample (0, 10), EngineFixture::ramp (0, 10));

    // Off and on again: a fresh copy of the loop as it is now.
    f.setParameter ("overdub", 0.0f);
    f.takeRequest();
    EXPECT_TRUE (f.engine().canUndoDub());
    f.setParameter ("overdub", 1.0f);
    f.takeRequest();
    EXPECT_EQ (a.undoSnapshotSample (0, 10), dubbed);
}

// Overdub already on when the loop appears is not a rise, because `overdubWasOn` is already true;
// a snapshot needs an off-then-on.
TEST (UndoSnapshot, OverdubRisingWithoutALoopLeavesNoCopyUntilItRisesAgain)
{
    EngineFixture f (48000.0);
    auto& a = f.access();

    // Overdub on before the take, and left on.
    f.setParameter ("overdub", 1.0f);
    f.takeRequest();
    EXPECT_TRUE (a.overdubWasOn());
    EXPECT_FALSE (f.engine().canUndoDub());

    f.recordLoop (6000);
    f.takeRequest();
    EXPECT_FALSE (f.engine().canUndoDub());

    f.setParameter ("overdub", 0.0f);
    f.takeRequest();
    f.setParameter ("overdub", 1.0f);
    f.takeRequest();
    EXPECT_TRUE (f.engine().canUndoDub());
}

// A snapshot taken while the take is armed is dropped once recording starts.
TEST (UndoSnapshot, CopyTakenWhileArmedIsDroppedByTheTake)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    f.recordLoop (6000);

    f.setParameter ("sync", 1.0f);
    f.playHead().position = FakePlayHead::standalone();
    f.engine().toggleRecord();
    f.takeRequest();
    ASSERT_EQ (f.engine().getLoopState(), LoopState::armed);

    f.setParameter ("overdub", 1.0f);
    f.takeRequest();
    EXPECT_TRUE (f.engine().canUndoDub());
    EXPECT_EQ (a.undoLengthSamples(), 6000);

    // The transport plays on a beat: the take starts with the next sample.
    f.playHead().position = FakePlayHead::playing (120.0, 8.0);
    f.run (10, 10, EngineFixture::ramp);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
    EXPECT_FALSE (f.engine().canUndoDub());
    EXPECT_EQ (a.undoLengthSamples(), 0);
}

//==============================================================================
TEST (AudioCallbackRealTime, NoAllocationInAnyState)
{
    // Each case brings the engine into one state; then one 512-sample block runs with allocations
    // counted.
    struct Case
    {
        const char* name;
        std::function<void (EngineFixture&)> setUp;
    };

    const Case cases[] = {
        { "empty",                [] (EngineFixture&) {} },
        { "record start, free",   [] (EngineFixture& f) { f.startFreeTake(); } },
        { "recording",            [] (EngineFixture& f) { f.startFreeTake(); f.run (512); } },
        { "commit inside block",  [] (EngineFixture& f) { f.startFreeTake (1.0f); f.run (48000 - 100); } },
        { "armed, waiting",       [] (EngineFixture& f) { f.playHead().position = FakePlayHead::standalone(); f.engine().toggleRecord(); } },
        { "armed, counting",      [] (EngineFixture& f) { armAt (f, 3.99); } },
        { "re-arm on transport",  [] (EngineFixture& f) { f.playHead().position = FakePlayHead::standalone(); f.engine().toggleRecord();
                                                          // Arms without a beat, runs one sample, then starts
                                                          // the transport on beat 4, so the counted block
                                                          // meets the transport start.
                                                          f.run (1); f.playHead().position = FakePlayHead::playing (120.0, 4.0); } },
        { "playing",              [] (EngineFixture& f) { f.recordLoop (6000); } },
        { "overdub rising edge",  [] (EngineFixture& f) { f.recordLoop (6000); f.setParameter ("overdub", 1.0f); } },
        { "overdubbing",          [] (EngineFixture& f) { f.recordLoop (6000); f.setParameter ("overdub", 1.0f); f.run (1); } },
        { "held and scrubbed",    [] (EngineFixture& f) { f.recordLoop (6000); f.engine().beginTapeHold(); f.engine().setScrubPosition (0.5f); } },
        { "undo",                 [] (EngineFixture& f) { f.recordLoop (6000); f.setParameter ("overdub", 1.0f); f.run (1);
                                                          // The undo comes after one overdubbed sample, so a
                                                          // snapshot exists to restore.
                                                          f.engine().requestUndoDub(); } },
        { "stop",                 [] (EngineFixture& f) { f.startFreeTake(); f.run (5000);
                                                          // Stops a free take after 5,000 recorded samples.
                                                          f.engine().toggleRecord(); } },
        { "clear",                [] (EngineFixture& f) { f.recordLoop (6000); f.engine().requestClear(); } },
        { "record over a loop",   [] (EngineFixture& f) { f.recordLoop (6000); f.startFreeTake(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);
        c.setUp (f);

        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // A MIDI event gives the callback something to clear inside the counted block.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);

        for (int i = 0; i < 512; ++i)
            buffer.setSample (0, i, EngineFixture::ramp (0, i));

        // The scope spans only `processBlock`, so setup allocations are not counted.
        const AllocationCounter::Scope scope;
        f.engine().processBlock (buffer, midi);
        EXPECT_EQ (scope.count(), 0);
    }
}
