/*
 * Builds an engine fixture, opens the editor that the engine creates, and turns coordinates into
 * mouse events passed straight to the editor's mouse handlers. Opening makes the editor first and
 * its access wrapper second, and closing releases them in reverse order. This way the wrapper
 * never refers to a destroyed editor. The subclass records a one-second sine loop through a clean,
 * fully wet tape before any test body runs.
 */
#include "EditorFixture.h"

#include <gtest/gtest.h>

#include <cmath>

EditorFixture::EditorFixture (double sampleRate)
    : fixture (sampleRate)
{
    openEditor();
}

EditorFixture::~EditorFixture()
{
    closeEditor();
}

void EditorFixture::openEditor()
{
    // A null result or another editor type leaves null here; ASSERT_NE then returns from
    // openEditor before any access wrapper is built.
    openEditorInstance.reset (dynamic_cast<CorvaleAudioProcessorEditor*> (engine().createEditor()));
    ASSERT_NE (openEditorInstance, nullptr);
    editorAccess = std::make_unique<EditorAccess> (*openEditorInstance);
}

void EditorFixture::closeEditor()
{
    editorAccess.reset();
    openEditorInstance.reset();
}

juce::MouseEvent EditorFixture::mouseEvent (juce::Point<float> position, juce::ModifierKeys buttons)
{
    return mouseEvent (editor(), position, buttons);
}

juce::MouseEvent EditorFixture::mouseEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys buttons)
{
    const auto now = juce::Time::getCurrentTime();
    // The event and down times are both now, the down position equals the position, the click
    // count is 1, and mouseWasDragged is false; target serves as both event component and
    // originator.
    return { juce::Desktop::getInstance().getMainMouseSource(), position, buttons,
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
             &target, &target, now, position, now, 1, false };
}

// The handlers are called directly, so no hit-testing or routing to child components takes place.
void EditorFixture::press (float x, float y, juce::ModifierKeys buttons)   { editor().mouseDown (mouseEvent ({ x, y }, buttons)); }
void EditorFixture::drag (float x, float y)                               { editor().mouseDrag (mouseEvent ({ x, y })); }
void EditorFixture::release (float x, float y)                            { editor().mouseUp (mouseEvent ({ x, y })); }

//==============================================================================
EditorOverPlayingLoop::EditorOverPlayingLoop()
{
    fixture.cleanTape();
    fixture.setParameter ("mix", 1.0f);
    // Blocks of 512 samples; the tone ignores the channel argument, so every channel records the
    // same sine.
    fixture.recordLoop (loopLength, [] (int, int i) { return tone (i); }, 512);
}

float EditorOverPlayingLoop::tone (int i)
{
    // With loopLength 48000, one cycle spans 480 samples; the amplitude of 0.5 keeps peaks at half
    // scale.
    return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * 100.0 * i / loopLength);
}
