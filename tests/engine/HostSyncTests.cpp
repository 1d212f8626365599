/*
 * Checks how a record request under host sync becomes an armed take, with a countdown to the play
 * head's next quarter note and a take length, both in samples, worked from its tempo, beat
 * position and time signature. Each case builds an engine fixture, sets the "sync" and
 * "syncLength" parameters, points the fake play head at a position and toggles record. It then
 * reads what the engine stored through the fixture's access object. The later tests cover a play
 * head that is not playing and cancelling a waiting take, and show that both numbers are fixed
 * once the take is armed.
 */
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <limits>

// Arming a take on the host's next quarter note: the countdown and the take's
// length from the play head's tempo, beat position and time signature.

namespace
{
    using Signature = juce::AudioPlayHead::TimeSignature;

    juce::Optional<Signature> signature (int numerator, int denominator)
    {
        Signature s;
        s.numerator = numerator;
        s.denominator = denominator;
        return s;
    }

    const juce::Optional<Signature> noSignature;
    const auto fourFour = signature (4, 4);

    // Declared in the order of the syncLength parameter's values, 0 to 6, and passed to it as
    // floats.
    enum SyncLength { quarterBeat, halfBeat, oneBeat, twoBeats, oneBar, twoBars, fourBars };
}

TEST (HostSync, CountdownAndTakeLengthFromThePlayHead)
{
    struct Case
    {
        const char* name;
        double rate, bpm, ppq;
        juce::Optional<Signature> signature;
        int syncLength;
        int countdown, take;
    };

    constexpr int intMax = std::numeric_limits<int>::max();

    // At 48 kHz and 120 bpm a quarter note is 24000 samples: from ppq 3.25 the next beat is 0.75
    // away, 18000 samples, and a 4/4 bar of 4 quarters is 96000. The cases also show that 5e-8
    // past a beat counts as on it while 2e-7 waits a beat, and that tempo is held to 20 to 400
    // bpm. Takes are cut to 1536000 samples and raised to 4800, and values round to the nearest
    // sample: at 44.1 kHz and 130 bpm half a quarter is 10176.9 samples and comes out 10177.
    const Case cases[] = {
        { "48k 120 bpm, 1 bar from ppq 3.25",   48000.0, 120.0, 3.25,        fourFour,          oneBar,      18000, 96000 },
        { "on the beat",                        48000.0, 120.0, 4.0,         fourFour,          oneBar,      0,     96000 },
        { "a hair past the beat counts as on",  48000.0, 120.0, 4.00000005,  fourFour,          oneBar,      0,     96000 },
        { "just past the beat waits a beat",    48000.0, 120.0, 4.0000002,   fourFour,          oneBar,      24000, 96000 },
        { "pre-roll",                           48000.0, 120.0, -0.5,        fourFour,          oneBar,      12000, 96000 },
        { "6/8, 2 bars",                        48000.0, 120.0, 4.0,         signature (6, 8),  twoBars,     0,     144000 },
        { "7/8, 4 bars",                        48000.0, 120.0, 4.0,         signature (7, 8),  fourBars,    0,     336000 },
        { "3/0 counts the denominator as 1",    48000.0, 120.0, 4.0,         signature (3, 0),  oneBar,      0,     288000 },
        { "no signature: a bar of 4",           48000.0, 120.0, 4.0,         noSignature,       oneBar,      0,     96000 },
        { "44.1k 130 bpm, 1/4 beat",            44100.0, 130.0, 1.5,         fourFour,          quarterBeat, 10177, 5088 },
        { "400 bpm, 1/4 beat to the minimum",   48000.0, 400.0, 4.0,         fourFour,          quarterBeat, 0,     4800 },
        { "400 bpm, 1/2 beat to the minimum",   48000.0, 400.0, 4.0,         fourFour,          halfBeat,    0,     4800 },
        { "400 bpm, 1 beat",                    48000.0, 400.0, 4.0,         fourFour,          oneBeat,     0,     7200 },
        { "20 bpm, 4 bars cut to 32 s",         48000.0, 20.0,  4.0,         fourFour,          fourBars,    0,     1536000 },
        { "10 bpm counts as 20",                48000.0, 10.0,  0.5,         fourFour,          oneBeat,     72000, 144000 },
        { "500 bpm counts as 400",              48000.0, 500.0, 0.5,         fourFour,          oneBeat,     3600,  7200 },
        { "1/4 beat",                           48000.0, 120.0, 4.0,         fourFour,          quarterBeat, 0,     6000 },
        { "1/2 beat",                           48000.0, 120.0, 4.0,         fourFour,          halfBeat,    0,     12000 },
        { "2 beats",                            48000.0, 120.0, 4.0,         fourFour,          twoBeats,    0,     48000 },
        { "2 bars",                             48000.0, 120.0, 4.0,         fourFour,          twoBars,     0,     192000 },
        { "4 bars",                             48000.0, 120.0, 4.0,         fourFour,          fourBars,    0,     384000 },
        { "huge numerator stays within 32 s",   48000.0, 120.0, 4.0,         signature (1000000000, 4), fourBars, 0, 1536000 },
        { "largest numerator, 1/1",             48000.0, 20.0,  4.0,         signature (intMax, 1), oneBar,  0,     1536000 },
        { "negative numerator: the minimum",    48000.0, 120.0, 4.0,         signature (-3, 4), oneBar,      0,     4800 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh fixture per case at that case's rate, so nothing carries over between cases.
        EngineFixture f (c.rate);
        f.setParameter ("sync", 1.0f);
        f.setParameter ("syncLength", (float) c.syncLength);
        f.playHead().position = FakePlayHead::playing (c.bpm, c.ppq, c.signature);

        f.engine().toggleRecord();
        // The countdowns expected below are the full ones worked from ppq, so none of the
        // countdown has run down by the time it is read.
        f.takeRequest();

        EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
        EXPECT_EQ (f.access().syncCountdownSamples(), c.countdown);
        EXPECT_EQ (f.access().recordTargetSamples(), c.take);
        EXPECT_EQ (f.engine().getLoopProgress(), 0.0f);
    }
}

TEST (HostSync, QuarterNotesOfEachLength)
{
    struct Case { juce::Optional<Signature> signature; int syncLength; double quarters; };
    // Lengths count in quarter notes whatever the signature, so half a beat of 6/8 is 0.5. A bar
    // is numerator × 4 / denominator quarters, 3 for 6/8 and 5 for 5/4. A denominator of -2, like
    // 0 in the test above, counts as 1, so four bars of 3/-2 are 4 × 12 = 48.
    const Case cases[] = {
        { fourFour,         quarterBeat, 0.25 },
        { signature (6, 8), halfBeat,    0.5 },
        { signature (6, 8), oneBeat,     1.0 },
        { signature (6, 8), twoBeats,    2.0 },
        { signature (6, 8), oneBar,      3.0 },
        { signature (5, 4), twoBars,     10.0 },
        { signature (3, -2), fourBars,   48.0 },
        { noSignature,      fourBars,    16.0 },
    };

    EngineFixture f (48000.0);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.syncLength);
        f.setParameter ("syncLength", (float) c.syncLength);
        EXPECT_EQ (f.access().getSyncLengthInQuarterNotes (FakePlayHead::playing (120.0, 0.0, c.signature)), c.quarters);
    }
}

TEST (HostSync, StandalonePlayHeadWaitsUntilCancelledOrCleared)
{
    for (const bool cancelByClear : { false, true })
    {
        SCOPED_TRACE (cancelByClear ? "clear" : "cancel");
        EngineFixture f (48000.0);
        f.playHead().position = FakePlayHead::standalone();     // "sync" is on by default

        f.engine().toggleRecord();
        // A full second of input at 48 kHz, and still no transport to start the take.
        const auto out = f.run (48000, 512, EngineFixture::ramp);

        EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
        // -1 marks a take waiting for the transport, its countdown not yet worked out.
        EXPECT_EQ (f.access().syncCountdownSamples(), -1);
        EXPECT_EQ (f.access().recordPosition(), 0);

        // Waiting passes the input through.
        EXPECT_EQ (out.getSample (0, 47999), EngineFixture::ramp (0, 47999));
        EXPECT_EQ (out.getSample (1, 12345), EngineFixture::ramp (1, 12345));

        if (cancelByClear)
            f.engine().requestClear();
        else
            f.engine().toggleRecord();

        // One more sample is enough for the cancel to take effect.
        f.run (1);
        EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
    }
}

TEST (HostSync, WaitingTakeArmsOnTheFirstBlockThatPlays)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    // Tempo and position are there but the transport is stopped, so the take waits just as it does
    // on the standalone play head.
    auto stopped = FakePlayHead::playing (120.0, 1.0);
    stopped.setIsPlaying (false);
    f.playHead().position = stopped;

    f.engine().toggleRecord();
    f.run (1000);
    ASSERT_EQ (a.syncCountdownSamples(), -1);

    // Switching sync off while waiting changes nothing: it is not consulted again.
    f.setParameter ("sync", 0.0f);
    // From 7.25 the next quarter note is 0.75 away: 18000 samples at 120 bpm and 48 kHz.
    f.playHead().position = FakePlayHead::playing (120.0, 7.25, signature (6, 8));
    f.run (100, 100);

    EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
    EXPECT_EQ (a.syncCountdownSamples(), 18000 - 100);          // measured from that block's start
    EXPECT_EQ (a.recordTargetSamples(), 72000);                 // 1 bar of 6/8: 3 quarter notes
}

TEST (HostSync, ArmingFixesCountdownAndLengthAgainstLaterChanges)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    f.playHead().position = FakePlayHead::playing (120.0, 3.25);
    f.engine().toggleRecord();
    // Arming at ppq 3.25 gives 18000 samples to count and a 4/4 bar, 96000, to take; 1000 samples
    // later 17000 remain.
    f.run (1000, 1000);

    // Tempo, signature, length and the transport all change after arming.
    auto changed = FakePlayHead::playing (60.0, 0.1, signature (7, 8));
    changed.setIsPlaying (false);
    f.playHead().position = changed;
    f.setParameter ("syncLength", (float) quarterBeat);

    // 17000 more samples bring the countdown to exactly 0, with the take still armed.
    f.run (17000, 700);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
    EXPECT_EQ (a.syncCountdownSamples(), 0);

    // The sample after the countdown reaches 0 starts the take and is itself recorded. The target
    // stays the 96000 set at arming rather than a quarter beat at 60 bpm.
    f.run (1);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
    EXPECT_EQ (a.recordPosition(), 1);
    EXPECT_EQ (a.recordTargetSamples(), 96000);
}
