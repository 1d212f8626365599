/*
 * Drives press, drag and release on the editor's tape area and checks three things after each
 * step: the editor's drag state through `ui()`, the engine's tape hold through `held()`, and the
 * scrub target through `target()`, where -1 means no target. Most cases build an
 * `EditorOverPlayingLoop` and run 512 samples before the gesture. A grab starts only when the
 * press lands inside the tape area while the loop plays. Dragging maps horizontal movement from
 * the press to a wrapped loop position, and release or closing the editor ends the hold. The last
 * tests run audio to hear the brake and the scrub.
 */
#include "support/EditorFixture.h"

#include <gtest/gtest.h>

// Confirms the fixture's premise, a playing loop of `loopLength` samples, which the other tests
// rely on.
TEST (TapeGestures, RecordedLoopIsPlaying)
{
    EditorOverPlayingLoop t;
    t.fixture.run (512);
    ASSERT_EQ (t.engine().getLoopState(), LoopState::playing);
    ASSERT_EQ (t.access().loopLengthSamples(), EditorOverPlayingLoop::loopLength);
}

// The bounds are half-open: 26 and 74 grab, while 734 and 224 do not. NaN fails every comparison,
// so it is outside the area.
TEST (TapeGestures, PressGrabsOnlyInsideTheTapeArea)
{
    struct Case { const char* name; float x, y; bool grabs; };

    // At 760 x 500 the area is x in [26, 734) and y in [74, 224).
    const Case cases[] = {
        { "top-left corner",          26.0f,   74.0f,   true },
        { "just inside bottom-right", 733.9f,  223.9f,  true },
        { "middle",                   380.0f,  150.0f,  true },
        { "right edge",               734.0f,  150.0f,  false },
        { "bottom edge",              380.0f,  224.0f,  false },
        { "left of the area",         25.9f,   150.0f,  false },
        { "above the area",           380.0f,  73.9f,   false },
        { "not a number",             std::nanf (""), 150.0f, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverPlayingLoop t;
        t.fixture.run (512);
        // Set directly so that a grabbing press can be checked to record 0.3 as
        // `dragStartProgress`.
        t.access().publishedProgress() = 0.3f;

        t.press (c.x, c.y);

        EXPECT_EQ (t.ui().draggingTape(), c.grabs);
        EXPECT_EQ (t.held(), c.grabs);
        // A press alone never sets a target; only a drag does.
        EXPECT_EQ (t.target(), -1.0f);

        if (c.grabs)
        {
            EXPECT_EQ (t.ui().dragStartX(), c.x);
            EXPECT_EQ (t.ui().dragStartProgress(), 0.3f);
            EXPECT_TRUE (t.editor().getMouseCursor() == juce::MouseCursor::DraggingHandCursor);
        }
        else
        {
            EXPECT_TRUE (t.editor().getMouseCursor() == juce::MouseCursor::NormalCursor);
        }
    }
}

// Neither the button nor the modifiers held with it affect whether a press grabs.
TEST (TapeGestures, AnyMouseButtonGrabs)
{
    struct Case { const char* name; juce::ModifierKeys buttons; };

    const Case cases[] = {
        { "left",   juce::ModifierKeys::leftButtonModifier },
        { "right",  juce::ModifierKeys::rightButtonModifier },
        { "middle", juce::ModifierKeys::middleButtonModifier },
        { "left with shift", juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::shiftModifier) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverPlayingLoop t;
        t.fixture.run (512);
        t.press (100.0f, 100.0f, c.buttons);
        EXPECT_TRUE (t.ui().draggingTape());
        EXPECT_TRUE (t.held());
    }
}

TEST (TapeGestures, NoGrabUnlessTheLoopPlays)
{
    struct Case { const char* name; LoopState state; };

    const Case cases[] = {
        { "empty",     LoopState::empty },
        { "armed",     LoopState::armed },
        { "recording", LoopState::recording },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverPlayingLoop t;
        // Only the published state is changed, with no audio run, so the press sees a loop that is
        // not playing.
        t.access().loopState() = (int) c.state;

        t.press (380.0f, 150.0f);
        EXPECT_FALSE (t.ui().draggingTape());
        EXPECT_FALSE (t.held());

        // Keeping the button down does nothing, even once a loop plays.
        t.access().loopState() = (int) LoopState::playing;
        // The gesture that started without a grab stays ignored after the loop starts playing.
        t.drag (600.0f);
        EXPECT_EQ (t.target(), -1.0f);
        EXPECT_FALSE (t.held());

        t.release (600.0f);
        EXPECT_FALSE (t.held());
        EXPECT_EQ (t.target(), -1.0f);
    }
}

TEST (TapeGestures, DragScrubsRelativeToTheProgressAtThePress)
{
    struct Case
    {
        const char* name;
        float dx;
        float expectedTarget;       // -1: no target
        float tolerance;
    };

    // Tape width 708 at 760 x 500; a full width is 1.25 loops.
    const Case cases[] = {
        { "a full width right wraps to 0.75",    708.0f, 0.75f,    1.0e-6f },
        { "half a width left wraps to 0.875",   -354.0f, 0.875f,   1.0e-6f },
        { "two pixels right",                      2.0f, 0.50353f, 1.0e-5f },
        { "two pixels left",                      -2.0f, 0.49647f, 1.0e-5f },
        { "1.5 pixels: still only held",           1.5f, -1.0f,    0.0f },
        { "-1.9 pixels: still only held",         -1.9f, -1.0f,    0.0f },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverPlayingLoop t;
        t.fixture.run (512);
        t.access().publishedProgress() = 0.5f;

        const float startX = 100.0f;
        t.press (startX, 150.0f);
        // Stops this case if the press failed to hold, since the drag checks would mean nothing.
        ASSERT_TRUE (t.held());

        t.drag (startX + c.dx);
        EXPECT_TRUE (t.held());
        // With a tolerance of 0, the cases under 2 pixels require the target to stay exactly -1.
        EXPECT_NEAR (t.target(), c.expectedTarget, c.tolerance);
    }
}

TEST (TapeGestures, ScrubTargetStaysUntilReleaseAndReleaseLetsGo)
{
    EditorOverPlayingLoop t;
    t.fixture.run (512);
    t.access().publishedProgress() = 0.5f;

    t.press (100.0f, 150.0f);
    t.drag (100.0f + 708.0f);
    EXPECT_NEAR (t.target(), 0.75f, 1.0e-6f);

    // Back within 2 pixels of the press: the last target stays.
    t.drag (101.0f);
    EXPECT_NEAR (t.target(), 0.75f, 1.0e-6f);

    // Outside the window altogether, x keeps counting.
    t.drag (100.0f - 354.0f, 900.0f);
    // Here the drag goes from 100 to -254 at y = 900, well outside the window, and still gives 0.5
    // - 0.625 wrapped to 0.875.
    EXPECT_NEAR (t.target(), 0.875f, 1.0e-6f);

    t.release (-300.0f, 900.0f);
    EXPECT_FALSE (t.ui().draggingTape());
    EXPECT_FALSE (t.held());
    EXPECT_EQ (t.target(), -1.0f);
    EXPECT_TRUE (t.editor().getMouseCursor() == juce::MouseCursor::NormalCursor);

    // A drag after the release does nothing.
    t.drag (500.0f);
    EXPECT_EQ (t.target(), -1.0f);
}

// Uses the plain fixture with its own recorded loop, and checks that closing the editor clears
// both the hold and the stored target.
TEST (TapeGestures, ClosingTheWindowDuringAGrabReleasesTheTape)
{
    EditorFixture t;
    t.fixture.recordLoop (9600, {}, 512);
    t.fixture.run (512);

    t.press (300.0f, 150.0f);
    ASSERT_TRUE (t.engine().isTapeHeld());
    t.closeEditor();

    EXPECT_FALSE (t.engine().isTapeHeld());
    EXPECT_EQ (t.access().scrubTarget().load(), -1.0f);
}

// A prepare drops the engine's hold but leaves the loop playing. The editor still counts as
// dragging until the release.
TEST (TapeGestures, PrepareDuringAGrabEndsTheHoldAndTheReleaseStillEndsTheGrab)
{
    EditorOverPlayingLoop t;
    t.fixture.run (512);

    t.press (380.0f, 150.0f);
    ASSERT_TRUE (t.held());

    t.fixture.prepare (48000.0);
    EXPECT_FALSE (t.held());
    EXPECT_EQ (t.engine().getLoopState(), LoopState::playing);

    // The drag still stores a target, which nothing reads without a hold.
    t.drag (480.0f);
    EXPECT_FALSE (t.held());
    EXPECT_TRUE (t.ui().draggingTape());

    t.release (480.0f);
    EXPECT_FALSE (t.ui().draggingTape());
    EXPECT_FALSE (t.held());
    EXPECT_EQ (t.target(), -1.0f);
}

// The output is loud before the press, silent once the brake has finished, and loud again after
// the release. Each stretch of 12,000 samples outlasts the 240 ms ramp.
TEST (TapeGestures, HeldTapeBrakesToSilenceAndRunsAgainOnRelease)
{
    EditorOverPlayingLoop t;
    const auto running = t.fixture.run (4800);
    ASSERT_GT (EditorOverPlayingLoop::rms (running), 0.2f);

    t.press (380.0f, 150.0f);

    // The brake takes 240 ms (11,520 samples); after it the tape stands still.
    t.fixture.run (12000);
    const float stoppedAt = t.engine().getLoopProgress();
    const auto stopped = t.fixture.run (4800);

    EXPECT_LT (EditorOverPlayingLoop::rms (stopped), 1.0e-4f);
    // Exact equality shows that progress does not creep while the tape stands still.
    EXPECT_EQ (t.engine().getLoopProgress(), stoppedAt);

    t.release (380.0f);
    t.fixture.run (12000);
    const auto rolling = t.fixture.run (4800);

    EXPECT_GT (EditorOverPlayingLoop::rms (rolling), 0.2f);
    // Progress has moved off the stopped position, so the tape runs again.
    EXPECT_NE (t.engine().getLoopProgress(), stoppedAt);
}

// Drags a fifth of a loop forward and checks that playback is audible on the way and settles on
// the target.
TEST (TapeGestures, DraggedTapeTravelsToTheTargetAndPlaysOnTheWay)
{
    EditorOverPlayingLoop t;
    t.fixture.run (512);

    t.press (100.0f, 150.0f);
    t.fixture.run (12000);

    const float start = t.ui().dragStartProgress();
    // 708 x 0.2 / 1.25 is 113.28 pixels, which maps back to exactly 0.2 of a loop.
    const float dx = 708.0f * 0.2f / 1.25f;      // a fifth of a loop forward
    t.drag (100.0f + dx);

    const float expected = t.target();
    // The expected value is the fractional part of start + 0.2: for a start of 0.9 it is 0.1.
    EXPECT_NEAR (expected, start + 0.2f - std::floor (start + 0.2f), 1.0e-5f);

    // Scrubbing moves at up to 8 samples per sample, so it is audible; then
    // it settles on the target and falls quiet.
    const auto travelling = t.fixture.run (480);
    EXPECT_GT (EditorOverPlayingLoop::rms (travelling), 0.05f);

    t.fixture.run (24000);
    float difference = std::abs (t.engine().getLoopProgress() - expected);
    // Takes the shorter way round the loop, so 0.999 against 0.001 counts as 0.002 apart, not
    // 0.998.
    difference = std::min (difference, 1.0f - difference);
    EXPECT_LT (difference, 1.0e-3f);

    t.release (100.0f + dx);
    EXPECT_FALSE (t.held());
}
