/*
 * Tests of the editor's status area, driven through a real engine. EditorOverEngine adds helpers
 * that push the engine into each loop state by setting parameters, calling engine methods and
 * running 512-sample blocks. The editor's timerCallback is then called by hand, and expectShown
 * checks five things: the record button, the status text and its colour, the undo button, and
 * which length knob shows. Other tests write published values directly through access() to isolate
 * length formatting and unknown states, or call the static percent conversions. Engine requests
 * made before a block do not reach the display, and the editor only updates on a timer tick.
 */
#include "support/EditorFixture.h"

#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
    /** The editor over a real engine at 48 kHz, driven block by block. */
    struct EditorOverEngine  : public EditorFixture
    {
        // Runs one 512-sample block through the engine.
        void block()                        { fixture.run (512); }
        void setSync (bool on)              { fixture.setParameter ("sync", on ? 1.0f : 0.0f); }

        // A free take of exactly numSamples of silence, stopped, then a block.
        void recordLoop (int numSamples)
        {
            // The empty argument gives the take silent content, recorded in 512-sample blocks. The
            // extra block afterwards runs the engine once more past the stop before the display is
            // read.
            fixture.recordTake (numSamples, {}, 512);
            block();
        }

        // RECORD with sync on and a host transport that never plays: armed, waiting.
        void armWaiting()
        {
            setSync (true);
            // A standalone play head never reports playing, so a synced record request has no
            // start to wait for.
            fixture.playHead().position = FakePlayHead::standalone();
            engine().toggleRecord();
            block();
        }

        // Overdub on over a playing loop: the next block takes the undo copy.
        void overdubOn()
        {
            // Only the following block takes the undo copy; until then the undo button stays
            // disabled.
            fixture.setParameter ("overdub", 1.0f);
            block();
        }
    };

    // One row of expected display: record button text and toggle, status text and colour, undo
    // enabled, and whether sync is on.
    struct Shown
    {
        const char* recordText;
        bool recordOn;
        const char* status;
        juce::Colour statusColour;
        bool undoEnabled;
        bool syncOn;
    };

    void expectShown (EditorAccess& ui, const Shown& s)
    {
        EXPECT_EQ (ui.recordButton().getButtonText(), s.recordText);
        EXPECT_EQ (ui.recordButton().getToggleState(), s.recordOn);
        EXPECT_EQ (ui.statusLabel().getText(), s.status);
        EXPECT_EQ (ui.statusLabel().findColour (juce::Label::textColourId), s.statusColour);
        EXPECT_EQ (ui.undoDubButton().isEnabled(), s.undoEnabled);

        // Exactly one of the two length knobs shows, and the caption names it.
        EXPECT_EQ (ui.lengthSlider().isVisible(), ! s.syncOn);
        // Sync on shows the musical-length knob and hides the seconds knob, and sync off does the
        // reverse.
        EXPECT_EQ (ui.syncLengthSlider().isVisible(), s.syncOn);
        EXPECT_EQ (ui.lengthLabel().getText(), s.syncOn ? "MUSICAL LENGTH" : "SECONDS");
    }
}

// Each case builds a fresh editor and engine, so no state carries over from one case to the next.
TEST (StatusDisplay, EachEngineStateShowsItsButtonStatusAndKnob)
{
    struct Case
    {
        const char* name;
        std::function<void (EditorOverEngine&)> drive;
        Shown shown;
    };

    const Case cases[] = {
        { "empty, sync on (the default)",
          [] (EditorOverEngine&) {},
          { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, true } },

        { "empty, sync off",
          [] (EditorOverEngine& t) { t.setSync (false); },
          { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, false } },

        { "record posted, no audio block since",
          [] (EditorOverEngine& t)
          {
              // No block follows toggleRecord, so the display still shows an empty loop.
              t.setSync (false);
              t.engine().toggleRecord();
          },
          { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, false } },

        { "armed, host transport stopped",
          [] (EditorOverEngine& t) { t.armWaiting(); },
          { "CANCEL", true, "ARMED / WAITING", Palette::accent, false, true } },

        { "recording a free take",
          [] (EditorOverEngine& t)
          {
              t.setSync (false);
              t.engine().toggleRecord();
              t.block();
          },
          { "STOP", true, "RECORDING", Palette::accent, false, false } },

        { "playing a loop of 7,440 samples at 48 kHz",
          [] (EditorOverEngine& t) { t.recordLoop (7440); },
          { "RE-RECORD", false, "0.16 SEC LOOP", Palette::text, false, false } },

        { "playing, tape held",
          [] (EditorOverEngine& t)
          {
              // No block follows beginTapeHold, yet TAPE HELD is expected, unlike the unprocessed
              // record request above.
              t.recordLoop (7440);
              t.engine().beginTapeHold();
          },
          { "RE-RECORD", false, "TAPE HELD", Palette::accent, false, false } },

        { "playing, tape released again",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.engine().beginTapeHold();
              // The block between hold and release lets the hold be processed; the release then
              // shows the loop length again without a further block.
              t.block();
              t.engine().endTapeHold();
          },
          { "RE-RECORD", false, "0.16 SEC LOOP", Palette::text, false, false } },

        { "playing, overdub switched on: undo copy taken",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.overdubOn();
          },
          { "RE-RECORD", false, "0.16 SEC LOOP", Palette::text, true, false } },

        { "undo taken: copy gone",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.overdubOn();
              // The undo request and its block remove the copy, so the undo button is disabled
              // again.
              t.engine().requestUndoDub();
              t.block();
          },
          { "RE-RECORD", false, "0.16 SEC LOOP", Palette::text, false, false } },

        { "re-record armed over a loop, sync on",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.armWaiting();
          },
          { "CANCEL", true, "ARMED / WAITING", Palette::accent, false, true } },

        { "armed re-record cancelled: the loop is back",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.armWaiting();
              // A second toggleRecord while armed, followed by a block, cancels. The earlier loop
              // plays again and sync stays on.
              t.engine().toggleRecord();
              t.block();
          },
          { "RE-RECORD", false, "0.16 SEC LOOP", Palette::text, false, true } },

        { "cleared",
          [] (EditorOverEngine& t)
          {
              t.recordLoop (7440);
              t.engine().requestClear();
              t.block();
          },
          { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, false } },

        { "stopped below the minimum take (4,800 samples)",
          [] (EditorOverEngine& t) { t.recordLoop (2400); },
          { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, false } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverEngine t;
        c.drive (t);
        // Called by hand so the test does not depend on a running timer.
        t.ui().timerCallback();
        expectShown (t.ui(), c.shown);
    }
}

// Two decimal places are kept even when they are zero, as "0.10" and "4.00" show.
TEST (StatusDisplay, LoopLengthIsTheFloatSecondsRoundedToTwoPlaces)
{
    struct Case
    {
        const char* name;
        int lengthSamples;
        double sampleRate;
        const char* expected;
    };

    // 7,440 samples at 48 kHz are 0.155 s; as a float that is a hair above,
    // so the status rounds up where the double quotient would round down.
    const Case cases[] = {
        { "0.155 s as a float",         7440,    48000.0, "0.16 SEC LOOP" },
        { "shortest kept take, 0.1 s",  4410,    44100.0, "0.10 SEC LOOP" },
        { "4 s",                        192000,  48000.0, "4.00 SEC LOOP" },
        { "5 s at 44.1 kHz",            220500,  44100.0, "5.00 SEC LOOP" },
        { "32 s synced take",           1536000, 48000.0, "32.00 SEC LOOP" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorOverEngine t;
        // Writing the published values directly skips the engine, so any rate and length can be
        // shown without recording.
        t.fixture.access().publishedSampleRate() = c.sampleRate;
        t.fixture.access().publishedLoopLength() = c.lengthSamples;
        t.fixture.access().loopState() = (int) LoopState::playing;

        t.ui().timerCallback();
        EXPECT_EQ (t.ui().statusLabel().getText(), c.expected);
    }
}

TEST (StatusDisplay, UnknownLoopStateShowsAsEmpty)
{
    EditorOverEngine t;
    // 7 is not a LoopState value. Even with a published length, the display falls back to empty,
    // and sync stays at its default of on.
    t.fixture.access().loopState() = 7;
    t.fixture.access().publishedLoopLength() = 48000;

    t.ui().timerCallback();
    expectShown (t.ui(), { "RECORD", false, "EMPTY LOOP", Palette::textDim, false, true });
}

TEST (StatusDisplay, SyncSwitchSwapsTheLengthKnobOnTheNextTickOnly)
{
    EditorOverEngine t;
    t.ui().timerCallback();
    ASSERT_TRUE (t.ui().syncLengthSlider().isVisible());

    // Both knob values are captured so the test can check that the swap changes only visibility.
    const auto lengthValue = t.ui().lengthSlider().getValue();
    const auto syncLengthValue = t.ui().syncLengthSlider().getValue();

    t.setSync (false);
    // Changing the parameter alone does not touch the knobs; only the next timer tick swaps them.
    EXPECT_TRUE (t.ui().syncLengthSlider().isVisible()) << "the swap waits for the timer";

    t.ui().timerCallback();
    EXPECT_TRUE (t.ui().lengthSlider().isVisible());
    EXPECT_FALSE (t.ui().syncLengthSlider().isVisible());
    EXPECT_EQ (t.ui().lengthLabel().getText(), "SECONDS");
    EXPECT_EQ (t.ui().lengthSlider().getValue(), lengthValue);
    EXPECT_EQ (t.ui().syncLengthSlider().getValue(), syncLengthValue);
}

TEST (StatusDisplay, PercentTextIsTheRoundedWholePercentage)
{
    struct Case
    {
        double value;
        const char* expected;
    };

    // 0.125 and 0.375 are exact ties: they round to the even neighbour.
    const Case cases[] = {
        { 0.5, "50" }, { 0.92, "92" }, { 1.0, "100" }, { 0.0, "0" }, { 0.125, "12" }, { 0.375, "38" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.value);
        // A static conversion, so no editor is needed. For example, 0.92 × 100 gives "92", and
        // 0.375 × 100 = 37.5 gives "38".
        EXPECT_EQ (EditorAccess::percentTextFromValue (c.value), c.expected);
    }
}

TEST (StatusDisplay, PercentTextReadsBackAsPercent)
{
    struct Case
    {
        const char* text;
        double expected;
    };

    // The number that leads the text, divided by 100; what follows it, a
    // percent sign included, is not read, and a text without a number reads 0.
    // The knob limits what lies outside 0 to 1.
    const Case cases[] = {
        { "50", 0.5 },    { "50%", 0.5 },   { " 50 % ", 0.5 }, { "0", 0.0 },      { "100", 1.0 },
        { "92%", 0.92 },  { "12.5", 0.125 }, { "0.5", 0.005 }, { "150", 1.5 },    { "-20", -0.2 },
        { "abc", 0.0 },   { "", 0.0 },      { "%", 0.0 },      { "% 50", 0.0 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\"");
        // EXPECT_DOUBLE_EQ allows a few units of rounding. Input is read as a percentage, so "0.5"
        // gives 0.005 rather than 0.5, and "% 50" gives 0 because it does not start with a number.
        EXPECT_DOUBLE_EQ (EditorAccess::percentValueFromText (c.text), c.expected);
    }
}

TEST (StatusDisplay, PercentKnobsShowWholePercentagesWithTheirSuffix)
{
    EditorOverEngine t;

    // All six percent knobs share the same conversion, and each adds a percent sign.
    for (auto* knob : { &t.ui().feedbackSlider(), &t.ui().wowSlider(), &t.ui().flutterSlider(),
                        &t.ui().ageSlider(), &t.ui().driveSlider(), &t.ui().mixSlider() })
    {
        SCOPED_TRACE (knob->getName());
        EXPECT_EQ (knob->getTextFromValue (0.5), "50%");
        // 0.125 is 12.5 percent and shows as "12%", the same tie rounding as the static text
        // function.
        EXPECT_EQ (knob->getTextFromValue (0.125), "12%");
    }
}
