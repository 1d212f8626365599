#include "support/AllocationCounter.h"
#include "support/EditorFixture.h"
#include "support/GestureLog.h"
#include "support/RealTimeProbe.h"
#include "support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Host automation reaches the engine on the audio thread; the window's knobs
// and switches must follow it without that thread ever waiting on, or
// posting to, the message thread.
namespace
{
    using ThreadSupport::runMessagesFor;
    using ThreadSupport::runPendingMessages;

    /** How late a control may show a value that the host automated: two ticks of the editor's 33 ms timer. */
    constexpr auto twoTimerTicks = std::chrono::milliseconds (2 * 33);

    struct Automation
    {
        const char* id;
        float raw;
    };

    /** A control of the window and two values for its parameter, each away
        from the default and from the other. */
    struct Control
    {
        const char* id;
        juce::Slider* knob;
        juce::Button* toggle;
        float first, second;

        bool shows (float raw) const
        {
            if (knob != nullptr)
                return std::abs (knob->getValue() - (double) raw) < 1.0e-6;

            return toggle->getToggleState() == (raw >= 0.5f);
        }

        double shown() const    { return knob != nullptr ? knob->getValue() : (toggle->getToggleState() ? 1.0 : 0.0); }
    };

    std::vector<Control> controlsOf (EditorAccess& a)
    {
        return {
            { "length",     &a.lengthSlider(),     nullptr,            7.3f,  2.5f },
            { "syncLength", &a.syncLengthSlider(), nullptr,            2.0f,  6.0f },
            { "speed",      &a.speedSlider(),      nullptr,            1.5f,  0.5f },
            { "feedback",   &a.feedbackSlider(),   nullptr,            0.25f, 0.75f },
            { "wow",        &a.wowSlider(),        nullptr,            0.6f,  0.3f },
            { "flutter",    &a.flutterSlider(),    nullptr,            0.4f,  0.9f },
            { "age",        &a.ageSlider(),        nullptr,            0.5f,  0.2f },
            { "drive",      &a.driveSlider(),      nullptr,            0.7f,  0.1f },
            { "mix",        &a.mixSlider(),        nullptr,            0.35f, 0.65f },
            { "output",     &a.outputSlider(),     nullptr,            -6.0f, 3.5f },
            { "overdub",    nullptr,               &a.overdubButton(), 1.0f,  0.0f },
            { "reverse",    nullptr,               &a.reverseButton(), 1.0f,  0.0f },
            { "sync",       nullptr,               &a.syncButton(),    0.0f,  1.0f },
        };
    }

    /** Each control's parameter set to its first or its second value. */
    std::vector<Automation> valuesOf (const std::vector<Control>& controls, float Control::* which)
    {
        std::vector<Automation> values;

        for (auto& c : controls)
            values.push_back ({ c.id, c.*which });

        return values;
    }

    /** What the audio thread did, as the probe and the counting operator new saw it. */
    struct AudioThreadWork
    {
        RealTimeProbe::Figures figures;
        std::int64_t operatorNewCalls = 0;
        std::vector<const void*> mutexes;
    };

    /** The host's automation as JUCE's VST3 wrapper hands it to the engine:
        on the audio thread each changed parameter notifies its listeners, then
        the block runs. The host knows its parameters and has its buffers before
        the thread starts. */
    AudioThreadWork automateOnTheAudioThread (EngineFixture& fixture, const std::vector<Automation>& changes)
    {
        std::vector<std::pair<juce::RangedAudioParameter*, float>> normalised;

        for (auto& change : changes)
        {
            auto* parameter = fixture.engine().parameters.getParameter (change.id);
            normalised.emplace_back (parameter, parameter->convertTo0to1 (change.raw));
        }

        juce::AudioBuffer<float> block (fixture.numChannels(), 64);
        juce::MidiBuffer midi;
        AudioThreadWork work;

        std::thread audio ([&]
        {
            {
                const RealTimeProbe::Scope probe;
                const AllocationCounter::Scope allocations;

                for (auto& [parameter, value] : normalised)
                    parameter->setValueNotifyingHost (value);

                fixture.engine().processBlock (block, midi);

                work.figures = probe.figures();
                work.operatorNewCalls = allocations.count();
            }

            work.mutexes = RealTimeProbe::mutexesLockedOnThisThread();
        });

        audio.join();
        return work;
    }

    /** What a host learns of the window's gestures: JUCE's plug-in wrappers
        pass these listener calls on (to a VST3 host as beginEdit, performEdit
        and endEdit). */
    class HostListener  : public juce::AudioProcessorListener
    {
    public:
        GestureLog log;

    private:
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override         { log.note (index, "value", false); }
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override     { log.note (index, "begin", true); }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override       { log.note (index, "end", true); }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    };

    /** A press on the knob and a drag 40 pixels up, which turns it up. */
    struct KnobDrag
    {
        KnobDrag (EditorFixture& f, juce::Slider& k)  : fixture (f), knob (k)
        {
            knob.mouseDown (fixture.mouseEvent (knob, start));
            knob.mouseDrag (fixture.mouseEvent (knob, end));
        }

        void release()  { knob.mouseUp (fixture.mouseEvent (knob, end)); }

        EditorFixture& fixture;
        juce::Slider& knob;
        const juce::Point<float> start = knob.getLocalBounds().getCentre().toFloat(), end = start.translated (0.0f, -40.0f);
    };
}

//==============================================================================
TEST (EditorAutomation, ControlsShowTheAudioThreadsValuesWithinTwoTimerTicks)
{
    EditorFixture t;
    const auto controls = controlsOf (t.ui());

    std::vector<double> before;

    for (auto& c : controls)
        before.push_back (c.shown());

    automateOnTheAudioThread (t.fixture, valuesOf (controls, &Control::first));

    // The audio thread leaves the controls alone: only the message thread moves them.
    for (size_t i = 0; i < controls.size(); ++i)
    {
        SCOPED_TRACE (controls[i].id);
        EXPECT_EQ (controls[i].shown(), before[i]);
    }

    runMessagesFor (twoTimerTicks);

    for (auto& c : controls)
    {
        SCOPED_TRACE (c.id);
        EXPECT_TRUE (c.shows (c.first)) << "shows " << c.shown() << " instead of " << c.first;
    }
}

TEST (EditorAutomation, TheAudioThreadPostsNothingWhileTheWindowIsOpen)
{
    // The same automation of all thirteen parameters, without the window and
    // with it: the window may add no allocation, no system call and no lock.
    // A message posted to the message thread would take the message queue's
    // lock, grow its array and write to its wake-up socket.
    EditorFixture t;
    const auto controls = controlsOf (t.ui());

    t.closeEditor();
    const auto closed = automateOnTheAudioThread (t.fixture, valuesOf (controls, &Control::first));

    t.openEditor();
    const auto open = automateOnTheAudioThread (t.fixture, valuesOf (controls, &Control::second));

    // The probe sees the parameters' own listener locks, one per change.
    EXPECT_GE (closed.figures.locks, (std::int64_t) controls.size());

    EXPECT_EQ (open.operatorNewCalls, 0);
    EXPECT_EQ (open.figures.allocations, 0);
    EXPECT_EQ (open.figures.systemCalls, 0);
    EXPECT_EQ (open.figures.locks, closed.figures.locks);

    for (auto* mutex : open.mutexes)
        EXPECT_NE (std::find (closed.mutexes.begin(), closed.mutexes.end(), mutex), closed.mutexes.end())
            << "the audio thread locked a mutex that it never locks without the window";

    // The window still follows, from the message thread.
    runMessagesFor (twoTimerTicks);

    for (auto& c : controlsOf (t.ui()))
    {
        SCOPED_TRACE (c.id);
        EXPECT_TRUE (c.shows (c.second));
    }
}

TEST (EditorAutomation, ADraggedKnobKeepsTheUsersValueUntilItsGestureEnds)
{
    EditorFixture t;
    auto& knob = t.ui().speedSlider();
    const auto valueBeforeTheDrag = (float) knob.getValue();

    KnobDrag drag (t, knob);
    const auto usersValue = knob.getValue();
    ASSERT_NE (usersValue, (double) valueBeforeTheDrag);
    EXPECT_NEAR (t.fixture.rawParameter ("speed"), usersValue, 1.0e-6);

    // A block later the host plays back an older value of this very drag
    // (as a host that echoes the edits it was sent does) and automates
    // another knob.
    automateOnTheAudioThread (t.fixture, { { "speed", valueBeforeTheDrag }, { "wow", 0.6f } });
    ASSERT_EQ (t.fixture.rawParameter ("speed"), valueBeforeTheDrag);

    runMessagesFor (2 * twoTimerTicks);

    EXPECT_EQ (knob.getValue(), usersValue) << "the host's older value pulled the knob back under the user's hand";
    EXPECT_NEAR (t.ui().wowSlider().getValue(), 0.6, 1.0e-6) << "the other knobs stopped following the host";

    // Let go: the knob shows what the parameter holds now.
    drag.release();
    EXPECT_NEAR (knob.getValue(), valueBeforeTheDrag, 1.0e-6);
}

TEST (EditorAutomation, KnobDragsAndSwitchClicksReachTheHostAsGesturesFromTheMessageThread)
{
    struct Case
    {
        const char* name;
        int index;   // in the host's parameter list
        std::function<void (EditorFixture&)> gesture;
    };

    const Case cases[] {
        { "speed knob dragged", 3, [] (EditorFixture& t)
          {
              KnobDrag drag (t, t.ui().speedSlider());
              automateOnTheAudioThread (t.fixture, { { "speed", 1.0f }, { "wow", 0.6f } });
              runMessagesFor (twoTimerTicks);
              drag.release();
          } },
        { "reverse switch clicked", 11, [] (EditorFixture& t)
          {
              automateOnTheAudioThread (t.fixture, { { "wow", 0.6f } });
              t.ui().reverseButton().triggerClick();
              runPendingMessages();
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EditorFixture t;
        HostListener host;
        t.engine().addListener (&host);

        c.gesture (t);
        runMessagesFor (twoTimerTicks);
        t.engine().removeListener (&host);

        EXPECT_EQ (host.log.callsFor (c.index), (std::vector<std::string> { "begin", "value", "end" }));
        EXPECT_EQ (host.log.gestureCallsOffTheMessageThread(), 0);
    }
}
