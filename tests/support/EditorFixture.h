#pragma once

#include "EditorAccess.h"
#include "EngineFixture.h"

#include <memory>

/** A prepared engine and the editor its createEditor makes, as a host holds
    them. The editor stands on its own, as the gesture tests drive it, or goes
    into a window; it can be closed and opened again over the same engine. */
class EditorFixture
{
public:
    explicit EditorFixture (double sampleRate = 48000.0);
    virtual ~EditorFixture();

    EngineFixture fixture;

    CorvaleAudioProcessor& engine()         { return fixture.engine(); }
    EngineAccess& access()                  { return fixture.access(); }
    CorvaleAudioProcessorEditor& editor()   { return *openEditorInstance; }
    EditorAccess& ui()                      { return *editorAccess; }

    void openEditor();
    void closeEditor();
    bool isEditorOpen() const noexcept      { return openEditorInstance != nullptr; }

    /** A mouse event over the editor, as the window system delivers one. */
    juce::MouseEvent mouseEvent (juce::Point<float> position,
                                 juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);

    /** The same over one of its children, at a position in the child's own coordinates. */
    juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position,
                                 juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);

    void press (float x, float y, juce::ModifierKeys buttons = juce::ModifierKeys::leftButtonModifier);
    void drag (float x, float y = 150.0f);
    void release (float x, float y = 150.0f);

private:
    std::unique_ptr<CorvaleAudioProcessorEditor> openEditorInstance;
    std::unique_ptr<EditorAccess> editorAccess;
};

/** An editor over an engine that plays a loop of 48,000 samples (one second at
    48 kHz) recorded from a known tone through a clean, all-wet tape. */
struct EditorOverPlayingLoop  : public EditorFixture
{
    static constexpr int loopLength = 48000;

    EditorOverPlayingLoop();

    // A sine of 100 cycles per loop, so every part of the loop is loud.
    static float tone (int i);

    bool held()             { return engine().isTapeHeld(); }
    float target()          { return access().scrubTarget().load(); }

    static float rms (const juce::AudioBuffer<float>& b)    { return b.getRMSLevel (0, 0, b.getNumSamples()); }
};
