/*
 * Gives tests reference access to the editor's processor, look-and-feel, child labels, buttons and
 * sliders, and its tape-drag state, and forwards calls to its private timer, drawing and
 * percent-text functions. Each accessor returns a reference straight into the wrapped editor, so a
 * test can read a member and also set it. Because of that, the struct must not outlive the editor
 * it was built from. EditorFixture builds one right after the editor and drops it before the
 * editor. The textBoxOf helper finds the label a slider makes for its value text, which the editor
 * itself holds no member for.
 */
#pragma once

#include "editor/CorvaleAudioProcessorEditor.h"

/** The tests' window onto the editor's private members. The editor befriends
    this one struct so its children stay private to everything else. */
struct CorvaleAudioProcessorEditorTestAccess
{
    // Holds only a reference; it neither owns nor copies the editor.
    explicit CorvaleAudioProcessorEditorTestAccess (CorvaleAudioProcessorEditor& e) : editor (e) {}

    CorvaleAudioProcessorEditor& editor;

    // These return the editor's own members, so a test works on exactly the processor and
    // look-and-feel the editor uses.
    CorvaleAudioProcessor& audioProcessor()     { return editor.audioProcessor; }
    CorvaleLookAndFeel& tapeLookAndFeel()       { return editor.tapeLookAndFeel; }

    juce::Label& titleLabel()                   { return editor.titleLabel; }
    juce::Label& subtitleLabel()                { return editor.subtitleLabel; }
    juce::Label& statusLabel()                  { return editor.statusLabel; }

    // Tests can call these buttons' methods directly, for example to trigger a click, without
    // going through mouse events.
    juce::TextButton& recordButton()            { return editor.recordButton; }
    juce::TextButton& undoDubButton()           { return editor.undoDubButton; }
    juce::TextButton& clearButton()             { return editor.clearButton; }
    juce::ToggleButton& overdubButton()         { return editor.overdubButton; }
    juce::ToggleButton& reverseButton()         { return editor.reverseButton; }
    juce::ToggleButton& syncButton()            { return editor.syncButton; }

    juce::Slider& lengthSlider()                { return editor.lengthSlider; }
    juce::Slider& syncLengthSlider()            { return editor.syncLengthSlider; }
    juce::Slider& speedSlider()                 { return editor.speedSlider; }
    juce::Slider& feedbackSlider()              { return editor.feedbackSlider; }
    juce::Slider& wowSlider()                   { return editor.wowSlider; }
    juce::Slider& flutterSlider()               { return editor.flutterSlider; }
    juce::Slider& ageSlider()                   { return editor.ageSlider; }
    juce::Slider& driveSlider()                 { return editor.driveSlider; }
    juce::Slider& mixSlider()                   { return editor.mixSlider; }
    juce::Slider& outputSlider()                { return editor.outputSlider; }

    juce::Label& lengthLabel()                  { return editor.lengthLabel; }
    juce::Label& speedLabel()                   { return editor.speedLabel; }
    juce::Label& feedbackLabel()                { return editor.feedbackLabel; }
    juce::Label& wowLabel()                     { return editor.wowLabel; }
    juce::Label& flutterLabel()                 { return editor.flutterLabel; }
    juce::Label& ageLabel()                     { return editor.ageLabel; }
    juce::Label& driveLabel()                   { return editor.driveLabel; }
    juce::Label& mixLabel()                     { return editor.mixLabel; }
    juce::Label& outputLabel()                  { return editor.outputLabel; }

    // Writable references, so a test can place the editor mid-drag, with a chosen start x and
    // start progress, without sending any mouse events.
    bool& draggingTape()                        { return editor.draggingTape; }
    float& dragStartX()                         { return editor.dragStartX; }
    float& dragStartProgress()                  { return editor.dragStartProgress; }

    // Private operations, called as JUCE would on the message thread.
    void timerCallback()                        { editor.timerCallback(); }
    // Lets a test check the editor's timer state and period without waiting for a real tick.
    bool isTimerRunning() const                 { return editor.isTimerRunning(); }
    int getTimerInterval() const                { return editor.getTimerInterval(); }
    // Draws into whatever Graphics and area the test supplies, such as a context over an image,
    // with no window on screen.
    void drawTapeTransport (juce::Graphics& g, juce::Rectangle<float> area) { editor.drawTapeTransport (g, area); }
    // The percent conversions are static on the editor, so a test can convert values to text and
    // back without building an editor.
    static juce::String percentTextFromValue (double v) { return CorvaleAudioProcessorEditor::percentTextFromValue (v); }
    static double percentValueFromText (const juce::String& t) { return CorvaleAudioProcessorEditor::percentValueFromText (t); }

    /** The label a knob shows its value in; the slider builds it itself. */
    static juce::Label* textBoxOf (juce::Slider& knob)
    {
        // Only the slider's direct children are searched, and the first Label found wins.
        for (auto* child : knob.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;

        // A slider with no text-box label yields null, so callers check before using it.
        return nullptr;
    }
};

using EditorAccess = CorvaleAudioProcessorEditorTestAccess;
