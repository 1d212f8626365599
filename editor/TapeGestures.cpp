#include "CorvaleAudioProcessorEditor.h"

#include <cmath>

// A press on the tape while a loop plays holds it (the engine brakes it to a
// standstill); a sideways drag then scrubs. Any mouse button grabs.

void CorvaleAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    if (! getTapeArea().contains (e.position) || audioProcessor.getLoopState() != LoopState::playing)
        return;

    draggingTape = true;
    dragStartX = e.position.x;
    dragStartProgress = audioProcessor.getLoopProgress();

    // The engine checks the state again: the loop may have stopped since.
    audioProcessor.beginTapeHold();

    setMouseCursor (juce::MouseCursor::DraggingHandCursor);
    repaint (getTapeArea().toNearestInt());
}

void CorvaleAudioProcessorEditor::mouseDrag (const juce::MouseEvent& e)
{
    if (! draggingTape)
        return;

    // A small dead zone keeps a plain hold from turning into a scrub.
    const float dx = e.position.x - dragStartX;

    if (std::abs (dx) < 2.0f)
        return;

    // One tape-area width of travel moves the target 1.25 loops from where
    // the playhead was at the press; the engine wraps it into the loop.
    const float target = dx / juce::jmax ((float) (getWidth() - 52), 1.0f) * 1.25f + dragStartProgress;
    audioProcessor.setScrubPosition (target);
}

void CorvaleAudioProcessorEditor::mouseUp (const juce::MouseEvent&)
{
    if (! draggingTape)
        return;

    draggingTape = false;
    audioProcessor.endTapeHold();

    setMouseCursor (juce::MouseCursor::NormalCursor);
    repaint (getTapeArea().toNearestInt());
}
