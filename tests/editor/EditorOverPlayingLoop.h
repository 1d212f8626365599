#pragma once

#include "support/EditorAccess.h"
#include "support/EngineFixture.h"

#include <cmath>

/** An editor over a real engine at 48 kHz that plays a loop of 48,000
    samples (one second) recorded from a known signal. The editor stands on
    its own, as the gesture tests drive it, or goes into a host's window. */
struct EditorOverPlayingLoop
{
    static constexpr int loopLength = 48000;

    EngineFixture fixture { 48000.0 };
    CorvaleAudioProcessorEditor editor { fixture.engine() };
    EditorAccess ui { editor };

    EditorOverPlayingLoop()
    {
        // A clean tape: no modulation, no noise, no drive, all wet.
        for (auto* id : { "wow", "flutter", "age", "drive" })
            fixture.setParameter (id, 0.0f);

        fixture.setParameter ("mix", 1.0f);
        fixture.setParameter ("sync", 0.0f);
        engine().toggleRecord();
        fixture.run (loopLength, 512, [] (int, int i) { return tone (i); });
        engine().toggleRecord();
    }

    // A sine of 100 cycles per loop, so every part of the loop is loud.
    static float tone (int i)  { return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / loopLength); }

    CorvaleAudioProcessor& engine()     { return fixture.engine(); }
    EngineAccess& access()              { return fixture.access(); }

    juce::MouseEvent event (juce::Point<float> position,
                            juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        const auto now = juce::Time::getCurrentTime();
        return { juce::Desktop::getInstance().getMainMouseSource(), position, buttons,
                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                 &editor, &editor, now, position, now, 1, false };
    }

    void press (float x, float y, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier)
    {
        editor.mouseDown (event ({ x, y }, buttons));
    }

    void drag (float x, float y = 150.0f)   { editor.mouseDrag (event ({ x, y })); }
    void release (float x, float y = 150.0f) { editor.mouseUp (event ({ x, y })); }

    bool held()             { return engine().isTapeHeld(); }
    float target()          { return access().scrubTarget().load(); }

    static float rms (const juce::AudioBuffer<float>& b)
    {
        return b.getRMSLevel (0, 0, b.getNumSamples());
    }
};
