#pragma once

#include "engine/CorvaleAudioProcessor.h"
#include "CorvaleLookAndFeel.h"

struct CorvaleAudioProcessorEditorTestAccess;

//==============================================================================
/**
    Wendlow's window: status, commands, the tape transport and the knobs.

    Runs on the message thread only. It reaches the engine through its
    parameters and its lock-free interface, never through loopLock.
*/
class CorvaleAudioProcessorEditor  : public juce::AudioProcessorEditor,
                                     private juce::Timer
{
public:
    explicit CorvaleAudioProcessorEditor (CorvaleAudioProcessor&);
    ~CorvaleAudioProcessorEditor() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** Where the tape transport is drawn and where a press grabs the tape. */
    juce::Rectangle<float> getTapeArea() const;

private:
    friend struct CorvaleAudioProcessorEditorTestAccess;

    /** The window's frame, in pixels: the margin around everything, the
        header, and the band the tape transport is painted into, where no
        component lies; the tape sits in the band, a little below its top. */
    static constexpr int margin = 26, headerHeight = 42, tapeBandHeight = 166;
    static constexpr float tapeInsetTop = 6.0f, tapeHeight = 150.0f;

    void timerCallback() override;

    void setupKnob (juce::Slider& knob, juce::Label& caption,
                    const juce::String& captionText, const juce::String& suffix);
    void drawTapeTransport (juce::Graphics&, juce::Rectangle<float> area);
    static juce::String percentTextFromValue (double value);
    static double percentValueFromText (const juce::String& text);

    //==============================================================================
    CorvaleAudioProcessor& audioProcessor;
    CorvaleLookAndFeel tapeLookAndFeel;

    juce::Label titleLabel, subtitleLabel, statusLabel;

    juce::TextButton recordButton { "RECORD" }, undoDubButton { "UNDO DUB" }, clearButton { "CLEAR" };
    juce::ToggleButton overdubButton { "OVERDUB" }, reverseButton { "REVERSE" }, syncButton { "SYNC" };

    juce::Slider lengthSlider, syncLengthSlider, speedSlider, feedbackSlider, wowSlider,
                 flutterSlider, ageSlider, driveSlider, mixSlider, outputSlider;

    juce::Label lengthLabel, speedLabel, feedbackLabel, wowLabel, flutterLabel,
                ageLabel, driveLabel, mixLabel, outputLabel;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::unique_ptr<SliderAttachment> lengthAttachment, syncLengthAttachment, speedAttachment,
                                      feedbackAttachment, wowAttachment, flutterAttachment,
                                      ageAttachment, driveAttachment, mixAttachment, outputAttachment;
    std::unique_ptr<ButtonAttachment> overdubAttachment, reverseAttachment, syncAttachment;

    // A grab of the tape in progress.
    bool draggingTape = false;
    float dragStartX = 0.0f;
    float dragStartProgress = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaleAudioProcessorEditor)
};
