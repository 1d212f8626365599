/*
 * Tests how editor commands post transport requests into a single-value mailbox, and how the audio
 * thread acts on each request from every loop state. EngineFixture drives the engine and feeds it
 * a ramp input. access() reaches the engine's internals, so a test can force a state, post a value
 * and call takeRequest(), which runs a 0-sample block. The tests then read the loop state,
 * lengths, playhead, published values and buffer contents. A later post replaces an earlier one
 * that no block has taken yet. The race tests depend on that, and so does the high-water mark that
 * bounds each erase of stale loop samples.
 */
#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

// The editor's commands and the requests the audio thread takes from the
// mailbox. Requests are taken with blocks of 0 samples, which run the block
// frame but no sample, so each case sees exactly what the request did.

namespace
{
    // Sample rate for most fixtures below; the sample counts in this file assume it.
    constexpr double rate = 48000.0;
    // The boundary between the recordingLong and recordingShort start states: a stopped take of
    // exactly 4,800 samples is kept and one of 4,799 is dropped.
    constexpr int minimumTake = 4800;          // 0.1 s at 48 kHz
    // Target that a free take is expected to get from the default "length" parameter (5.0 ×
    // 48,000).
    constexpr int freeTake = 240000;           // "length" 5.0 s at 48 kHz

    /** An engine at 48 kHz playing a loop of 6,000 samples of the ramp, with its undo copy. */
    struct LoopWithUndoCopy  : public EngineFixture
    {
        LoopWithUndoCopy()  : EngineFixture (48000.0)
        {
            // The 6,000 samples come from the ramp, so each loop sample differs from silence and
            // from the undo copy once a dub has written over it.
            recordLoop (6000);
            takeUndoCopy();
        }
    };

    /** Arms a synced take that waits for a transport the play head never reports. */
    void armWaiting (EngineFixture& f)
    {
        // With sync on, record waits for the transport. A standalone play head has position info
        // but no running transport, so the take arms without a countdown (-1).
        f.setParameter ("sync", 1.0f);
        f.playHead().position = FakePlayHead::standalone();
        f.post (TransportRequest::record);
        f.takeRequest();
        ASSERT_EQ (f.engine().getLoopState(), LoopState::armed);
        ASSERT_EQ (f.access().syncCountdownSamples(), -1);
    }

    /** Runs the erase of an earlier loop's samples through, as the next blocks would. */
    void finishErase (EngineFixture& f)
    {
        auto& a = f.access();
        // The erase runs under the same lock the audio thread holds during a block.
        const juce::ScopedLock lock (a.loopLock());

        // Each call stands for one 512-sample block. The loop repeats until no stale range is
        // left, however far one call reaches.
        while (a.staleEnd() > 0)
            a.continueErasingStaleSamples (512);
    }

    // True only when both channels are exactly 0.0 across the whole buffer. Any nonzero sample,
    // however small, makes it false.
    bool loopIsSilent (EngineFixture& f)
    {
        auto& loop = f.access().loopBuffer();

        for (int ch = 0; ch < 2; ++ch)
        {
            // findMinMax gives the lowest and highest sample; both are 0 only if every sample in
            // the range is 0.
            const auto range = loop.findMinMax (ch, 0, loop.getNumSamples());

            if (range.getStart() != 0.0f || range.getEnd() != 0.0f)
                return false;
        }

        return true;
    }

    // Start states for the request tables. The armed states differ in whether a loop sits behind
    // the take and whether a countdown runs. The recording states differ in whether the take has
    // reached the minimum length.
    enum class Start { empty, playing, armedWithLoop, armedNoLoop, armedCounting, recordingLong, recordingShort };

    // Labels for SCOPED_TRACE, so a failing table row names its start state.
    const char* nameOf (Start s)
    {
        switch (s)
        {
            case Start::empty:           return "empty";
            case Start::playing:         return "playing";
            case Start::armedWithLoop:   return "armed, waiting, loop behind";
            case Start::armedNoLoop:     return "armed, waiting, no loop";
            case Start::armedCounting:   return "armed, counting down, loop behind";
            case Start::recordingLong:   return "recording, past the minimum";
            case Start::recordingShort:  return "recording, below the minimum";
        }

        // Reached only for a value outside the enum.
        return "";
    }

    /** Brings a fresh engine into a start state. A loop, where there is one, is
        6,000 samples with an undo copy and its playhead at 1,234.5. */
    void enter (EngineFixture& f, Start s)
    {
        auto& a = f.access();
        // Only these three states begin with a loop. armedNoLoop and the recording states start
        // from an empty engine.
        const bool withLoop = s == Start::playing || s == Start::armedWithLoop || s == Start::armedCounting;

        if (withLoop)
        {
            f.recordLoop (6000);
            f.takeUndoCopy();
            // Overdub is switched off so that blocks run later in a case cannot write over the
            // loop. A changed sample would then come from the request itself.
            f.setParameter ("overdub", 0.0f);
            // A fractional playhead away from zero lets a case tell a kept playhead from a reset
            // one.
            a.playPosition() = 1234.5;
        }

        switch (s)
        {
            case Start::empty:
            case Start::playing:
                break;

            case Start::armedWithLoop:
            case Start::armedNoLoop:
                armWaiting (f);
                break;

            case Start::armedCounting:
                f.setParameter ("sync", 1.0f);
                // At 120 bpm a beat is 24,000 samples. From ppq 3.25 to the next beat at 4.0 is
                // 0.75 beat, which gives the 18,000-sample countdown checked next.
                f.playHead().position = FakePlayHead::playing (120.0, 3.25);
                f.post (TransportRequest::record);
                f.takeRequest();
                ASSERT_EQ (a.syncCountdownSamples(), 18000);
                break;

            case Start::recordingLong:
            case Start::recordingShort:
                f.setParameter ("sync", 0.0f);
                f.post (TransportRequest::record);
                // The record request is taken in the first block. The following 4,800 (or 4,799)
                // ramp samples, in blocks of 700, all go into the take.
                f.run (s == Start::recordingLong ? minimumTake : minimumTake - 1, 700, EngineFixture::ramp);
                ASSERT_EQ (f.engine().getLoopState(), LoopState::recording);
                break;
        }
    }
}

//==============================================================================
TEST (EditorCommands, ToggleRecordPostsStopOnlyWhileATakeIsUnderWay)
{
    // toggleRecord posts stop only in armed and recording; in empty and playing it posts record.
    struct Case { LoopState state; TransportRequest posted; };
    const Case cases[] = {
        { LoopState::empty,     TransportRequest::record },
        { LoopState::armed,     TransportRequest::stop },
        { LoopState::recording, TransportRequest::stop },
        { LoopState::playing,   TransportRequest::record },
    };

    EngineFixture f (rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        // The state is stored straight into the atomic, with no request taken, so only the value
        // toggleRecord posts is checked. The one fixture is reused, and each post overwrites the
        // last.
        f.access().loopState().store ((int) c.state);
        f.engine().toggleRecord();
        EXPECT_EQ (f.access().pendingRequest().load(), (int) c.posted);
    }
}

TEST (EditorCommands, ClearIsPostedInEveryState)
{
    EngineFixture f (rate);

    for (auto state : { LoopState::empty, LoopState::armed, LoopState::recording, LoopState::playing })
    {
        // A record is left pending first, so the check shows that clear replaces whatever is
        // waiting rather than being ignored.
        f.access().pendingRequest().store ((int) TransportRequest::record);
        f.access().loopState().store ((int) state);
        f.engine().requestClear();
        EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::clear);
    }
}

TEST (EditorCommands, ScrubPositionIsTheFractionalPart)
{
    // The stored value is the position minus its floor. For example, -0.25 − (-1) = 0.75 and 2.0 −
    // 2 = 0.0. Negative positions therefore wrap up into [0, 1).
    struct Case { float position; float stored; };
    const Case cases[] = {
        { -0.25f, 0.75f },
        { 1.5f,   0.5f },
        { 2.0f,   0.0f },
        { 0.3f,   0.3f },
        { -1e-9f, 1.0f },          // 1 - 1e-9 rounds to 1 in single precision
        { 2.0f - 1e-6f, (2.0f - 1e-6f) - 1.0f },
    };

    EngineFixture f (rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.position);
        f.engine().setScrubPosition (c.position);
        EXPECT_EQ (f.access().scrubTarget().load(), c.stored);
    }

    // Unlike -1e-9, a position just under a whole number from above 1 never rounds up to 1.0.
    f.engine().setScrubPosition (2.0f - 1e-6f);
    EXPECT_LT (f.access().scrubTarget().load(), 1.0f);
}

TEST (EditorCommands, TapeHoldStartsOnlyWhileALoopPlays)
{
    struct Case { LoopState state; bool held; };
    const Case cases[] = {
        { LoopState::empty,     false },
        { LoopState::armed,     false },
        { LoopState::recording, false },
        { LoopState::playing,   true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.state);
        // A fresh fixture for each row, since the held flag set by one row would carry into the
        // next.
        EngineFixture f (rate);
        auto& a = f.access();
        a.loopState().store ((int) c.state);
        // 0.4 marks a scrub target left alone. A hold that starts replaces it with -1.
        a.scrubTarget().store (0.4f);

        f.engine().beginTapeHold();

        EXPECT_EQ (f.engine().isTapeHeld(), c.held);
        // Starting a hold in a playing loop stores -1 as the scrub target. In every other state
        // neither the flag nor the target changes.
        EXPECT_EQ (a.scrubTarget().load(), c.held ? -1.0f : 0.4f);

        // Releasing always stores both, held or not.
        a.scrubTarget().store (0.6f);
        f.engine().endTapeHold();
        EXPECT_FALSE (f.engine().isTapeHeld());
        EXPECT_EQ (a.scrubTarget().load(), -1.0f);
    }
}

namespace
{
    // Records parameter gestures and changes as strings, in the order the processor reports them.
    // Ordinary processor changes are ignored.
    struct ParameterEvents  : public juce::AudioProcessorListener
    {
        std::vector<juce::String> log;

        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
        {
            // The index and value appear in the text, so the expected list can compare the exact
            // sequence.
            log.push_back ("change " + juce::String (index) + " " + juce::String (value));
        }

        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}

        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            log.push_back ("begin " + juce::String (index));
        }

        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            log.push_back ("end " + juce::String (index));
        }
    };
}

TEST (EditorCommands, UndoDubSwitchesOverdubOffAsOneHostGestureThenPosts)
{
    LoopWithUndoCopy f;

    ParameterEvents events;
    // The listener is attached only around the one call, so events from fixture setup do not enter
    // the log.
    f.engine().addListener (&events);
    f.engine().requestUndoDub();
    f.engine().removeListener (&events);

    const int overdubIndex = f.engine().parameters.getParameter ("overdub")->getParameterIndex();
    // requestUndoDub wraps its overdub change in a begin/end gesture, so a host records it as a
    // single automation step. The change carries the value 0.
    const std::vector<juce::String> expected {
        "begin " + juce::String (overdubIndex),
        "change " + juce::String (overdubIndex) + " 0",
        "end " + juce::String (overdubIndex),
    };

    EXPECT_EQ (events.log, expected);
    EXPECT_EQ (f.rawParameter ("overdub"), 0.0f);
    // The undo request is posted after the parameter has been switched off.
    EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::undoDub);
}

TEST (EditorCommands, UndoDubWithoutACopyDoesNothing)
{
    EngineFixture f (rate);
    f.recordLoop (6000);
    // The undo copy is taken in a block that sees overdub on. None has run, so no copy exists yet.
    f.setParameter ("overdub", 1.0f);          // no block has seen it yet: no copy

    ParameterEvents events;
    f.engine().addListener (&events);
    f.engine().requestUndoDub();
    f.engine().removeListener (&events);

    // Without a copy, requestUndoDub touches neither the parameter nor the mailbox.
    EXPECT_TRUE (events.log.empty());
    EXPECT_EQ (f.rawParameter ("overdub"), 1.0f);
    EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::none);
}

TEST (EditorCommands, LoopLengthInSeconds)
{
    EngineFixture f (44100.0);
    // With no loop the reported length is zero.
    EXPECT_EQ (f.engine().getLoopLengthSeconds(), 0.0f);

    // A free take of "length" 5.0 s fills 220,500 samples and becomes the loop.
    f.startFreeTake();
    // 220,500 = 5.0 s × 44,100. When the take fills its target it turns into the playing loop.
    f.run (220500, 4096, EngineFixture::ramp);

    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_EQ (f.access().publishedLoopLength().load(), 220500);
    // Seconds are the published length divided by the rate: 220,500 / 44,100 = 5.0.
    EXPECT_EQ (f.engine().getLoopLengthSeconds(), 5.0f);

    // A re-record that waits armed still shows the loop it would replace.
    armWaiting (f);
    EXPECT_EQ (f.engine().getLoopLengthSeconds(), 5.0f);
}

//==============================================================================
TEST (RequestTable, RecordArmsWaitsOrStartsAFreeTake)
{
    // The ways a play head can describe the transport. The first five build on one full position;
    // none means the play head gives no position, and noPlayHead removes it altogether.
    enum class Position { playing, standalone, stopped, noTempo, noBeat, none, noPlayHead };
    enum class Outcome { armedCounting, armedWaiting, recordingFree };

    struct Case { const char* name; bool sync; Position position; Outcome outcome; };
    // With sync, a complete playing position starts a countdown. A position that is stopped, or
    // lacks tempo or beat, waits armed. No position at all falls back to a free take, and without
    // sync every row starts a free take.
    const Case cases[] = {
        { "sync, transport playing",         true,  Position::playing,    Outcome::armedCounting },
        { "sync, standalone play head",      true,  Position::standalone, Outcome::armedWaiting },
        { "sync, transport stopped",         true,  Position::stopped,    Outcome::armedWaiting },
        { "sync, no tempo",                  true,  Position::noTempo,    Outcome::armedWaiting },
        { "sync, no beat position",          true,  Position::noBeat,     Outcome::armedWaiting },
        { "sync, play head gives nothing",   true,  Position::none,       Outcome::recordingFree },
        { "sync, no play head",              true,  Position::noPlayHead, Outcome::recordingFree },
        { "no sync, transport playing",      false, Position::playing,    Outcome::recordingFree },
        { "no sync, standalone play head",   false, Position::standalone, Outcome::recordingFree },
    };

    for (const auto start : { Start::empty, Start::playing })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (nameOf (start)) + " / " + c.name);
            EngineFixture f (rate);
            auto& a = f.access();
            enter (f, start);

            const int loopBefore = a.loopLengthSamples();
            const float sampleBefore = a.loopBuffer().getSample (0, 100);
            // 777 is a marker: the waiting rows must leave the record target as they found it.
            a.recordTargetSamples() = 777;

            juce::AudioPlayHead::PositionInfo info;
            switch (c.position)
            {
                case Position::playing:    info = FakePlayHead::playing (120.0, 3.25); break;
                case Position::standalone: info = FakePlayHead::standalone(); break;
                // Each of these rows starts from the playing position and removes one thing, so
                // exactly one missing field decides the row.
                case Position::stopped:    info = FakePlayHead::playing (120.0, 3.25); info.setIsPlaying (false); break;
                case Position::noTempo:    info = FakePlayHead::playing (120.0, 3.25); info.setBpm ({}); break;
                case Position::noBeat:     info = FakePlayHead::playing (120.0, 3.25); info.setPpqPosition ({}); break;
                case Position::none:
                case Position::noPlayHead: break;
            }

            if (c.position == Position::none || c.position == Position::noPlayHead)
                f.playHead().position = {};
            else
                f.playHead().position = info;

            if (c.position == Position::noPlayHead)
                f.engine().setPlayHead (nullptr);

            f.setParameter ("sync", c.sync ? 1.0f : 0.0f);
            // toggleRecord rather than post: both starts read as empty or playing, so the editor
            // itself posts record.
            f.engine().toggleRecord();
            f.takeRequest();

            EXPECT_EQ (a.pendingRequest().load(), (int) TransportRequest::none);
            // Every outcome resets the published progress to 0.
            EXPECT_EQ (a.publishedProgress().load(), 0.0f);

            if (c.outcome == Outcome::recordingFree)
            {
                EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
                // A free take restarts the loop from nothing: the target comes from "length", and
                // the positions, lengths and undo copy are reset. The old samples are erased over
                // the following blocks.
                EXPECT_EQ (a.recordTargetSamples(), freeTake);
                EXPECT_EQ (a.recordPosition(), 0);
                EXPECT_EQ (a.loopLengthSamples(), 0);
                EXPECT_EQ (a.playPosition(), 0.0);
                EXPECT_EQ (a.publishedLoopLength().load(), 0);
                EXPECT_FALSE (f.engine().canUndoDub());
                EXPECT_EQ (a.undoLengthSamples(), 0);
                finishErase (f);
                EXPECT_TRUE (loopIsSilent (f));
            }
            else
            {
                // Armed: the old loop waits in the buffer, silent, with its copy.
                EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
                EXPECT_EQ (a.syncCountdownSamples(), c.outcome == Outcome::armedCounting ? 18000 : -1);
                // 96,000 samples is four beats at 120 bpm (4 × 24,000); waiting rows keep the 777
                // marker.
                EXPECT_EQ (a.recordTargetSamples(), c.outcome == Outcome::armedCounting ? 96000 : 777);
                EXPECT_EQ (a.loopLengthSamples(), loopBefore);
                EXPECT_EQ (a.publishedLoopLength().load(), loopBefore);
                EXPECT_EQ (a.loopBuffer().getSample (0, 100), sampleBefore);
                // The undo copy survives arming, so it stays available only when there was a loop
                // to copy.
                EXPECT_EQ (f.engine().canUndoDub(), start == Start::playing);
            }
        }
    }
}

TEST (RequestTable, Stop)
{
    struct Case { Start start; LoopState after; int loopLength; double playPosition; };
    // Armed starts go back to what was behind them: a loop with its playhead kept, or empty. A
    // take of at least the minimum becomes a loop of its recorded length with the playhead at 0,
    // and a shorter take is dropped. Empty and playing ignore a stop.
    const Case cases[] = {
        { Start::armedWithLoop,  LoopState::playing, 6000,            1234.5 },
        { Start::armedCounting,  LoopState::playing, 6000,            1234.5 },
        { Start::armedNoLoop,    LoopState::empty,   0,               0.0 },
        { Start::recordingLong,  LoopState::playing, minimumTake,     0.0 },
        { Start::recordingShort, LoopState::empty,   0,               0.0 },
        { Start::empty,          LoopState::empty,   0,               0.0 },
        { Start::playing,        LoopState::playing, 6000,            1234.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (nameOf (c.start));
        EngineFixture f (rate);
        auto& a = f.access();
        enter (f, c.start);

        const int targetBefore = a.recordTargetSamples();
        const int recordedBefore = a.recordPosition();
        // 0.5 marks progress left alone. Only a stop that changes the state resets it to 0.
        a.publishedProgress().store (0.5f);

        // In empty and playing "RECORD" would post a record; a stop gets there
        // only through a race, so it is posted directly.
        f.post (TransportRequest::stop);
        f.takeRequest();

        EXPECT_EQ (f.engine().getLoopState(), c.after);
        EXPECT_EQ (a.loopLengthSamples(), c.loopLength);
        EXPECT_EQ (a.publishedLoopLength().load(), c.loopLength);
        EXPECT_EQ (a.playPosition(), c.playPosition);
        EXPECT_EQ (a.recordTargetSamples(), targetBefore);
        // Stop never alters the record target or the count of recorded samples, even when it drops
        // the take.
        EXPECT_EQ (a.recordPosition(), recordedBefore);

        const bool changesState = c.start != Start::empty && c.start != Start::playing;
        EXPECT_EQ (a.publishedProgress().load(), changesState ? 0.0f : 0.5f);

        if (c.start == Start::armedWithLoop || c.start == Start::armedCounting || c.start == Start::armedNoLoop)
        {
            // Every armed start ends with the countdown at 0, the waiting ones included, where it
            // was -1.
            EXPECT_EQ (a.syncCountdownSamples(), 0);
        }
    }
}

TEST (RequestTable, ShortTakeStaysInTheBufferUnplayed)
{
    EngineFixture f (rate);
    auto& a = f.access();
    // An earlier 6,000-sample loop, so the erase at the take's start has old samples beyond the
    // short take to remove.
    f.recordLoop (6000);
    enter (f, Start::recordingShort);
    // Index 4,798 is the last of the 4,799 samples in the short take.
    const float lastRecorded = a.loopBuffer().getSample (0, minimumTake - 2);

    f.engine().toggleRecord();
    f.takeRequest();

    EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
    EXPECT_EQ (a.loopBuffer().getSample (0, minimumTake - 2), lastRecorded);
    // The dropped take's samples are not cleared with it. They stay in the buffer and are simply
    // no longer played.
    EXPECT_NE (lastRecorded, 0.0f);
    finishErase (f);
    EXPECT_EQ (a.loopBuffer().getSample (0, minimumTake - 2), lastRecorded);
    // 5,000 lies past the short take but inside the old loop, so only the earlier loop's stale
    // samples are erased.
    EXPECT_EQ (a.loopBuffer().getSample (0, 5000), 0.0f);  // the earlier loop is gone
}

TEST (RequestTable, ClearEmptiesEveryState)
{
    // armedNoLoop and recordingShort are left out; the remaining rows cover each loop state.
    for (auto start : { Start::empty, Start::playing, Start::armedWithLoop, Start::armedCounting,
                        Start::recordingLong })
    {
        SCOPED_TRACE (nameOf (start));
        EngineFixture f (rate);
        auto& a = f.access();
        enter (f, start);

        if (start == Start::playing)
        {
            f.engine().beginTapeHold();
            // Holding and scrubbing in the playing start gives clear a held tape and a scrub
            // target it must leave alone.
            f.engine().setScrubPosition (0.25f);
        }

        const int target = a.recordTargetSamples();
        const int countdown = a.syncCountdownSamples();
        // Channel 1 at index 100 shows that the undo buffer's contents survive clear; only its
        // length is reset.
        const float undoSample = a.undoBuffer().getSample (1, 100);
        const bool held = f.engine().isTapeHeld();
        const float scrub = a.scrubTarget().load();

        f.engine().requestClear();
        f.takeRequest();

        EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
        finishErase (f);
        EXPECT_TRUE (loopIsSilent (f));
        EXPECT_EQ (a.recordPosition(), 0);
        EXPECT_EQ (a.loopLengthSamples(), 0);
        EXPECT_EQ (a.playPosition(), 0.0);
        EXPECT_EQ (a.publishedLoopLength().load(), 0);
        EXPECT_EQ (a.publishedProgress().load(), 0.0f);
        EXPECT_FALSE (f.engine().canUndoDub());
        EXPECT_EQ (a.undoLengthSamples(), 0);

        // Left alone.
        EXPECT_EQ (a.recordTargetSamples(), target);
        EXPECT_EQ (a.syncCountdownSamples(), countdown);
        EXPECT_EQ (a.undoBuffer().getSample (1, 100), undoSample);
        EXPECT_EQ (f.engine().isTapeHeld(), held);
        EXPECT_EQ (a.scrubTarget().load(), scrub);
    }
}

TEST (RequestTable, UndoDubRestoresOnlyWithACopyAndALoop)
{
    // A restore needs all three: the copy marked available, a nonzero copy length and a nonzero
    // loop length. Each row other than the first lacks one of them.
    struct Case { const char* name; bool available; int undoLength; int loopLength; bool restores; };
    const Case cases[] = {
        { "copy and loop",         true,  6000, 6000, true },
        { "no copy",               false, 6000, 6000, false },
        { "copy of no length",     true,  0,    6000, false },
        { "copy but no loop",      true,  6000, 0,    false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopWithUndoCopy f;
        auto& a = f.access();

        // Overdubbing writes over the start of the copied loop.
        f.run (100, 100, EngineFixture::ramp);
        const float dubbed = a.loopBuffer().getSample (0, 10);
        const float original = a.undoSnapshotSample (0, 10);
        ASSERT_NE (dubbed, original);

        // The flags are forced after the dub, so each row isolates one condition without a block
        // changing them again.
        a.undoAvailable().store (c.available);
        a.undoLengthSamples() = c.undoLength;
        a.loopLengthSamples() = c.loopLength;

        f.post (TransportRequest::undoDub);
        f.takeRequest();

        EXPECT_EQ (a.loopBuffer().getSample (0, 10), c.restores ? original : dubbed);
        // A restore uses up the copy. A refused request leaves availability as it was set.
        EXPECT_EQ (f.engine().canUndoDub(), c.available && ! c.restores);
    }
}

TEST (RequestTable, UndoWithAShorterCopyWrapsThePlayhead)
{
    struct Case { const char* name; LoopState state; int copyLength; double before; double after; };
    // After a restore the loop takes the copy's length and the playhead wraps into it. For
    // example, 5,500.5 mod 5,000 = 500.5, 5,500.5 mod 2,000 = 1,500.5, and 5,000.0 mod 5,000 = 0.
    const Case cases[] = {
        { "playing, playhead past the copy",  LoopState::playing, 5000, 5500.5, 500.5 },
        { "playing, two copies past",         LoopState::playing, 2000, 5500.5, 1500.5 },
        { "playing, playhead inside",         LoopState::playing, 5000, 123.25, 123.25 },
        { "armed re-record waiting",          LoopState::armed,   5000, 5000.0, 0.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        LoopWithUndoCopy f;
        auto& a = f.access();
        f.run (6100, 512, EngineFixture::ramp);     // the overdub runs through every page of the loop

        a.undoLengthSamples() = c.copyLength;
        // Clearing the loop first means any nonzero sample afterwards was put back by the restore.
        a.loopBuffer().clear();
        a.playPosition() = c.before;
        a.loopState().store ((int) c.state);
        a.publishedProgress().store (0.4f);

        f.post (TransportRequest::undoDub);
        f.takeRequest();

        EXPECT_EQ (a.loopLengthSamples(), c.copyLength);
        EXPECT_EQ (a.publishedLoopLength().load(), c.copyLength);
        EXPECT_EQ (a.playPosition(), c.after);
        EXPECT_FALSE (f.engine().canUndoDub());
        EXPECT_EQ (f.engine().getLoopState(), c.state);
        // The undo changes neither the loop state nor the published progress.
        EXPECT_EQ (a.publishedProgress().load(), 0.4f);
        EXPECT_EQ (a.undoLengthSamples(), c.copyLength);

        // The copy's first samples are back; the rest of the buffer is untouched.
        const int last = c.copyLength - 1;

        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ (a.loopBuffer().getSample (ch, last), a.undoBuffer().getSample (ch, last));
            EXPECT_NE (a.loopBuffer().getSample (ch, last), 0.0f);
            // One past the copy's length stays silent, so the restore writes exactly the copy's
            // length.
            EXPECT_EQ (a.loopBuffer().getSample (ch, c.copyLength), 0.0f);
        }

        // A second undo finds no copy.
        a.loopBuffer().clear();
        f.post (TransportRequest::undoDub);
        f.takeRequest();
        // The first undo marked the copy as used, so nothing refills the cleared buffer.
        EXPECT_EQ (a.loopBuffer().getSample (0, 10), 0.0f);
    }
}

TEST (RequestTable, UnknownValuesAreDropped)
{
    // Values that match no request are consumed and ignored; the loop keeps playing unchanged.
    for (int value : { 5, 7, -1 })
    {
        SCOPED_TRACE (value);
        EngineFixture f (rate);
        f.recordLoop (6000);
        f.access().pendingRequest().store (value);
        f.takeRequest();

        EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::none);
        EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
        EXPECT_EQ (f.access().loopLengthSamples(), 6000);
    }
}

//==============================================================================
TEST (RequestRaces, TwoClicksBeforeABlockStartOneTake)
{
    EngineFixture f (rate);
    // startFreeTake posts record. No block has taken it, so the loop state still reads empty.
    f.startFreeTake();
    f.engine().toggleRecord();          // still reads empty: record again

    // The second record overwrites the first in the one-value mailbox, so the block starts one
    // take.
    EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::record);
    f.run (100, 100, EngineFixture::ramp);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
    // 100 recorded samples show a single take that began at the block's start.
    EXPECT_EQ (f.access().recordPosition(), 100);
    EXPECT_EQ (f.access().pendingRequest().load(), (int) TransportRequest::none);
}

TEST (RequestRaces, ClearThenRecordActsOnlyOnTheRecord)
{
    EngineFixture f (rate);
    auto& a = f.access();
    f.recordLoop (6000);

    // With sync on and a waiting transport the record keeps the loop, so a
    // clear that had acted would show.
    f.setParameter ("sync", 1.0f);
    f.playHead().position = FakePlayHead::standalone();
    f.engine().requestClear();
    f.engine().toggleRecord();
    f.takeRequest();

    EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
    EXPECT_EQ (a.loopLengthSamples(), 6000);
    EXPECT_EQ (a.publishedLoopLength().load(), 6000);
    EXPECT_NE (a.loopBuffer().getSample (0, 10), 0.0f);
}

TEST (RequestRaces, UndoDubReplacedByAnotherRequest)
{
    LoopWithUndoCopy f;
    auto& a = f.access();
    // Halving the loop makes its samples differ from the undo copy, so a restore would show.
    a.loopBuffer().applyGain (0.5f);
    const float dubbed = a.loopBuffer().getSample (0, 10);

    f.engine().requestUndoDub();
    f.setParameter ("sync", 1.0f);
    f.playHead().position = FakePlayHead::standalone();
    f.engine().toggleRecord();
    f.takeRequest();

    // The overdub switch-off happens on the editor side at once, even though the posted undo is
    // then overwritten by record.
    EXPECT_EQ (f.rawParameter ("overdub"), 0.0f);
    EXPECT_EQ (a.loopBuffer().getSample (0, 10), dubbed);
    // The copy survives both the dropped undo and the arming.
    EXPECT_TRUE (f.engine().canUndoDub());
    EXPECT_EQ (f.engine().getLoopState(), LoopState::armed);
}

TEST (RequestRaces, StopArrivingAfterTheTakeFilledDoesNothing)
{
    EngineFixture f (44100.0);
    auto& a = f.access();
    // A 1.0 s take at 44,100 has a target of 44,100 samples; 44,000 of them leave it still
    // recording.
    f.startFreeTake (1.0f);
    f.run (44000, 1000, EngineFixture::ramp);

    // The editor reads recording ...
    ASSERT_EQ (f.engine().getLoopState(), LoopState::recording);
    const auto seen = f.engine().getLoopState();

    // ... the take fills ...
    f.run (100, 100, EngineFixture::ramp);
    ASSERT_EQ (f.engine().getLoopState(), LoopState::playing);
    // A marked playhead shows whether the late stop touches the new loop.
    a.playPosition() = 321.0;

    // ... and only then its stop lands in the mailbox.
    ASSERT_EQ (seen, LoopState::recording);
    f.post (TransportRequest::stop);
    f.takeRequest();

    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    // The loop keeps the full 44,100-sample target, and the stop leaves the playing loop as it is.
    EXPECT_EQ (a.loopLengthSamples(), 44100);
    EXPECT_EQ (a.publishedLoopLength().load(), 44100);
    EXPECT_EQ (a.playPosition(), 321.0);
}

TEST (RequestRaces, StopAfterTheCountdownEndedFinishesTheNewTake)
{
    EngineFixture f (rate);
    f.recordLoop (6000);

    // Armed at ppq 3.9 (2,400 samples to the beat), a stop posted "while armed"
    // is taken only after the take has begun: 100 samples, below the minimum.
    f.setParameter ("sync", 1.0f);
    // From ppq 3.9 to 4.0 at 120 bpm is 0.1 × 24,000 = 2,400 samples. Running 2,500 samples
    // therefore leaves 100 recorded.
    f.playHead().position = FakePlayHead::playing (120.0, 3.9);
    f.engine().toggleRecord();
    f.run (2500, 500, EngineFixture::ramp);
    ASSERT_EQ (f.engine().getLoopState(), LoopState::recording);
    ASSERT_EQ (f.access().recordPosition(), 100);

    f.post (TransportRequest::stop);
    f.takeRequest();
    // The stop finds a 100-sample take below the 4,800 minimum and drops it. The earlier
    // 6,000-sample loop does not come back.
    EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
    EXPECT_EQ (f.access().loopLengthSamples(), 0);
}

TEST (RequestRaces, RequestPostedBeforePrepareIsDropped)
{
    EngineFixture f (rate);
    f.startFreeTake();
    // The prepare discards the pending record, so the following take finds nothing to do.
    f.prepare (rate);
    f.takeRequest();

    EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
}

//==============================================================================
TEST (Takes, MinimumTakeAtEachRate)
{
    struct Case { double rate; int minimum; };
    const Case cases[] = {
        { 44100.0, 4410 },
        { 48000.0, 4800 },
        { 11025.0, 1102 },         // 1,102.50002 truncated
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);

        // One sample short and exactly the minimum, for each rate.
        for (int recorded : { c.minimum - 1, c.minimum })
        {
            EngineFixture f (c.rate);
            EXPECT_EQ (f.access().getMinimumTakeSamples(), c.minimum);

            f.startFreeTake();
            f.run (recorded, 333, EngineFixture::ramp);
            f.engine().toggleRecord();
            f.takeRequest();

            const bool kept = recorded >= c.minimum;
            EXPECT_EQ (f.engine().getLoopState(), kept ? LoopState::playing : LoopState::empty);
            // A kept take becomes a loop of exactly its recorded length.
            EXPECT_EQ (f.access().loopLengthSamples(), kept ? c.minimum : 0);
            EXPECT_EQ (f.access().publishedLoopLength().load(), kept ? c.minimum : 0);
        }
    }
}

TEST (Takes, FreeLengthFromTheLengthParameter)
{
    struct Case { double rate; float seconds; int samples; };
    // The free target is "length" seconds × rate, rounded to the nearest sample: 1.1f × 44,100 =
    // 48,510.001, which gives 48,510, and 2.5 × 11,025 = 27,562.5, which rounds up.
    const Case cases[] = {
        { 44100.0, 5.0f,  220500 },
        { 44100.0, 1.1f,  48510 },     // 1.100000023841858 s
        { 44100.0, 10.0f, 441000 },
        { 44100.0, 1.0f,  44100 },
        { 11025.0, 2.5f,  27563 },     // 27,562.5 rounds away from zero
        { 48000.0, 1.0f,  48000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.seconds);
        EngineFixture f (c.rate);
        f.startFreeTake (c.seconds);
        // Taking the request alone starts the take, with no samples recorded, so only the target
        // is checked.
        f.takeRequest();

        EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
        EXPECT_EQ (f.access().recordTargetSamples(), c.samples);
    }
}

TEST (Takes, ExplicitLengthIsUsedUnchanged)
{
    EngineFixture f (rate);
    auto& a = f.access();
    const juce::ScopedLock lock (a.loopLock());

    // The given target is taken as is, even though it is far below the 4,800-sample minimum.
    a.startRecording (1234);
    EXPECT_EQ (a.recordTargetSamples(), 1234);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::recording);
}

TEST (Takes, AtOneHertzTheMinimumTakeIsZero)
{
    // The rate an invalid prepare falls back to: a free take of 5 samples.
    EngineFixture f (1.0);
    auto& a = f.access();
    // 1 × 0.1 = 0.1 truncates to 0, so a take of any length is kept.
    EXPECT_EQ (a.getMinimumTakeSamples(), 0);

    f.startFreeTake();
    f.takeRequest();
    // 5.0 s × 1 Hz gives a free target of 5 samples.
    EXPECT_EQ (a.recordTargetSamples(), 5);
}

TEST (RequestTable, LoopWaitsSilentlyWhileArmedAndResumesOnStop)
{
    EngineFixture f (rate);
    auto& a = f.access();
    // Wow and flutter are set to zero so the pass-through can be compared sample for sample.
    f.setParameter ("wow", 0.0f);
    f.setParameter ("flutter", 0.0f);
    f.prepare (rate);
    f.recordLoop (6000);
    a.playPosition() = 1234.5;

    // Armed over the loop: the input passes through and the tape stands still.
    armWaiting (f);
    const auto out = f.run (100, 100, EngineFixture::ramp);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ (out.getSample (0, i), EngineFixture::ramp (0, i + 6000)) << i;
    // While armed the playhead does not move and the loop buffer is not written.
    EXPECT_EQ (a.playPosition(), 1234.5);
    EXPECT_EQ (a.loopBuffer().getSample (0, 10), EngineFixture::ramp (0, 10));

    // Cancelled: the loop plays on from where it stood, publishing its progress again.
    f.engine().toggleRecord();
    // toggleRecord while armed posts stop. The one-sample block takes it and then plays one
    // sample, so the playhead advances by exactly 1.
    f.run (1);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_EQ (a.playPosition(), 1235.5);
    // Progress is the playhead over the loop length: 1,235.5 / 6,000.
    EXPECT_EQ (f.engine().getLoopProgress(), (float) (1235.5 / 6000.0));
}

//==============================================================================
TEST (WrittenRange, TakeStartAndClearEraseOnlyUpToTheMark)
{
    struct Case
    {
        const char* name;
        std::function<void (EngineAccess&)> act;
        int markAfter;
    };

    // A take start lowers the mark to the new target (1,000); a clear lowers it to 0.
    const Case cases[] = {
        { "take start", [] (EngineAccess& a) { a.startRecording (1000); },                     1000 },
        { "clear",      [] (EngineAccess& a) { a.pendingRequest().store ((int) TransportRequest::clear);
                                               // handlePendingRequest is called directly, under the
                                               // lock held below.
                                               a.handlePendingRequest (nullptr); },             0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (rate);
        auto& a = f.access();
        const juce::ScopedLock lock (a.loopLock());

        for (int channel = 0; channel < 2; ++channel)
        {
            juce::FloatVectorOperations::fill (a.loopBuffer().getWritePointer (channel), 0.5f, 5000);

            // Beyond the mark the engine never leaves anything; a sample put
            // there here shows how far the erase reaches.
            a.loopBuffer().setSample (channel, 5000, 0.25f);
        }

        // The mark claims the first 5,000 samples as written, so the erase may clear only up to
        // there.
        a.loopHighWater() = 5000;
        c.act (a);

        // Erased over the following blocks: until then the mark still covers the old samples.
        EXPECT_EQ (a.loopHighWater(), 5000);
        EXPECT_EQ (a.staleEnd(), 5000);
        // Here one call clears all 5,000 samples; staleEnd dropping to 0 shows the erase is
        // finished.
        a.continueErasingStaleSamples (512);    // as a block of 512 samples does
        EXPECT_EQ (a.staleEnd(), 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            EXPECT_EQ (a.loopBuffer().findMinMax (channel, 0, 5000), juce::Range<float>());
            // The 0.25 beyond the mark survives, so the erase stopped at the mark.
            EXPECT_EQ (a.loopBuffer().getSample (channel, 5000), 0.25f);
        }

        // The mark drops to its new value only once the erase has finished.
        EXPECT_EQ (a.loopHighWater(), c.markAfter);
    }
}

TEST (WrittenRange, ShortTakeAfterALongOneLeavesSilenceBeyondIt)
{
    EngineFixture f (rate);
    auto& a = f.access();
    // A 10 s length gives a target of 480,000 samples, longer than the 200,000 recorded.
    f.setParameter ("length", 10.0f);

    f.recordLoop (200000);
    ASSERT_EQ (a.loopLengthSamples(), 200000);
    // The mark follows the take's target rather than the samples recorded, since the take may
    // write up to the target.
    EXPECT_EQ (a.loopHighWater(), 480000);     // the long take's target

    f.recordLoop (5000);
    ASSERT_EQ (a.loopLengthSamples(), 5000);
    // 48,000 samples of blocks give the stale erase room to finish.
    f.run (48000);      // the old samples are erased over the following blocks

    for (int channel = 0; channel < 2; ++channel)
    {
        EXPECT_NE (a.loopBuffer().findMinMax (channel, 0, 5000), juce::Range<float>());
        // Everything past the short loop up to the buffer's capacity is silent.
        EXPECT_EQ (a.loopBuffer().findMinMax (channel, 5000, a.maxLoopSamples() - 5000), juce::Range<float>());
    }
}

TEST (WrittenRange, RestoreSetsTheMarkToItsLoopAndPrepareResetsIt)
{
    EngineFixture f (rate);
    auto& a = f.access();

    StateBlocks::Block block;
    // A restored state with a 2,400-sample loop sets the mark to that loop's length.
    block.storedLength = 2400;
    const auto bytes = block.bytes();
    f.engine().setStateInformation (bytes.getData(), (int) bytes.getSize());
    EXPECT_EQ (a.loopHighWater(), 2400);

    // The prepare keeps the playing loop: cleared whole, then written again.
    f.engine().prepareToPlay (rate, 512);
    EXPECT_EQ (a.loopHighWater(), 2400);

    f.engine().requestClear();
    f.run (512);        // one block long enough to erase the 2,400 samples
    EXPECT_EQ (a.loopHighWater(), 0);

    f.setParameter ("length", 1.0f);
    f.recordLoop (4800);
    // A 1.0 s take has a 48,000-sample target, and the mark follows it, not the 4,800 recorded.
    EXPECT_EQ (a.loopHighWater(), 48000);        // the take's target
    // Resampling to 44,100 scales the 4,800-sample loop to 4,800 × 44,100 / 48,000 = 4,410, and
    // the mark takes that length.
    f.engine().prepareToPlay (44100.0, 512);     // keeps the loop, resampled to 4,410
    EXPECT_EQ (a.loopHighWater(), 4410);
}
