#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"

CorvaleAudioProcessorEditor::CorvaleAudioProcessorEditor (CorvaleAudioProcessor& p)
    : juce::AudioProcessorEditor (p), audioProcessor (p)
{
    // Installed before anything is added, so every child draws with it.
    setLookAndFeel (&tapeLookAndFeel);

    // JUCE requires an editor to have its size before the constructor returns;
    // resized() runs here already and places the still bare children.
    setSize (760, 500);
    setResizable (true, true);
    setResizeLimits (660, 440, 1040, 680);

    titleLabel.setText ("Wendlow", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (25.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, Palette::text);
    addAndMakeVisible (titleLabel);

    subtitleLabel.setText ("CAPTURE  /  WEAR  /  REPEAT", juce::dontSendNotification);
    subtitleLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    subtitleLabel.setColour (juce::Label::textColourId, Palette::textDim);
    addAndMakeVisible (subtitleLabel);

    // The timer fills in the status text and its colour.
    statusLabel.setFont (juce::Font (12.0f, juce::Font::bold));
    statusLabel.setColour (juce::Label::textColourId, Palette::text);
    statusLabel.setJustificationType (juce::Justification::centredRight);
    addAndMakeVisible (statusLabel);

    // The command buttons only post requests; the timer shows their effect
    // once the audio thread has taken them.
    recordButton.onClick = [this] { audioProcessor.toggleRecord(); };
    recordButton.setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    addAndMakeVisible (recordButton);

    undoDubButton.onClick = [this] { audioProcessor.requestUndoDub(); };
    undoDubButton.setEnabled (false);
    addAndMakeVisible (undoDubButton);

    clearButton.onClick = [this] { audioProcessor.requestClear(); };
    addAndMakeVisible (clearButton);

    addAndMakeVisible (overdubButton);
    addAndMakeVisible (reverseButton);
    addAndMakeVisible (syncButton);

    setupKnob (lengthSlider, lengthLabel, "SECONDS", " s");

    // The musical length shares the first column and its caption with the
    // free length; its wider box fits the choice texts.
    syncLengthSlider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    syncLengthSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 82, 20);
    addAndMakeVisible (syncLengthSlider);

    setupKnob (speedSlider,    speedLabel,    "SPEED",    "x");
    setupKnob (feedbackSlider, feedbackLabel, "FEEDBACK", "%");
    setupKnob (wowSlider,      wowLabel,      "WOW",      "%");
    setupKnob (flutterSlider,  flutterLabel,  "FLUTTER",  "%");
    setupKnob (ageSlider,      ageLabel,      "AGE",      "%");
    setupKnob (driveSlider,    driveLabel,    "DRIVE",    "%");
    setupKnob (mixSlider,      mixLabel,      "MIX",      "%");
    setupKnob (outputSlider,   outputLabel,   "OUTPUT",   " dB");

    // A focused button clicks itself on Return, so no click may leave the
    // keyboard focus on a command, where a stray key would start a take over
    // the loop. A click on a child leaves the focus where it was; a click on
    // the editor, or a host's window that hands its focus to the first
    // component inside that wants it, gives it to the editor, which handles
    // no key. Tab still moves on from there to the buttons and the knobs'
    // boxes, and a click into a box still opens it for typing: the box gives
    // its text field the focus itself.
    setWantsKeyboardFocus (true);

    for (auto* child : getChildren())
        child->setMouseClickGrabsKeyboardFocus (false);

    // Each knob built its text box before it joined the editor, so with the
    // default look-and-feel's colours; adding a child does not tell it that
    // its look-and-feel changed, so tell them all now.
    sendLookAndFeelChange();

    auto& state = audioProcessor.parameters;

    lengthAttachment     = std::make_unique<SliderAttachment> (state, ParameterIds::length, lengthSlider);
    syncLengthAttachment = std::make_unique<SliderAttachment> (state, ParameterIds::syncLength, syncLengthSlider);
    speedAttachment      = std::make_unique<SliderAttachment> (state, ParameterIds::speed, speedSlider);
    feedbackAttachment   = std::make_unique<SliderAttachment> (state, ParameterIds::feedback, feedbackSlider);
    wowAttachment        = std::make_unique<SliderAttachment> (state, ParameterIds::wow, wowSlider);
    flutterAttachment    = std::make_unique<SliderAttachment> (state, ParameterIds::flutter, flutterSlider);
    ageAttachment        = std::make_unique<SliderAttachment> (state, ParameterIds::age, ageSlider);
    driveAttachment      = std::make_unique<SliderAttachment> (state, ParameterIds::drive, driveSlider);
    mixAttachment        = std::make_unique<SliderAttachment> (state, ParameterIds::mix, mixSlider);
    outputAttachment     = std::make_unique<SliderAttachment> (state, ParameterIds::output, outputSlider);

    overdubAttachment    = std::make_unique<ButtonAttachment> (state, ParameterIds::overdub, overdubButton);
    reverseAttachment    = std::make_unique<ButtonAttachment> (state, ParameterIds::reverse, reverseButton);
    syncAttachment       = std::make_unique<ButtonAttachment> (state, ParameterIds::sync, syncButton);

    // Must follow the attachments: each slider attachment installs the
    // parameter's own text functions and would replace these. The text box
    // already shows the attachment's text, so refresh it.
    for (auto* knob : { &feedbackSlider, &wowSlider, &flutterSlider, &ageSlider, &driveSlider, &mixSlider })
    {
        knob->textFromValueFunction = percentTextFromValue;
        knob->valueFromTextFunction = percentValueFromText;
        knob->updateText();
    }

    startTimer (33);
}

CorvaleAudioProcessorEditor::~CorvaleAudioProcessorEditor()
{
    // A hold ends with the window, even while the mouse button is still down.
    audioProcessor.endTapeHold();

    // No child may refer to tapeLookAndFeel while the members are destroyed.
    setLookAndFeel (nullptr);
}

void CorvaleAudioProcessorEditor::setupKnob (juce::Slider& knob, juce::Label& caption,
                                             const juce::String& captionText, const juce::String& suffix)
{
    knob.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    knob.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 72, 20);
    knob.setTextValueSuffix (suffix);
    addAndMakeVisible (knob);

    caption.setText (captionText, juce::dontSendNotification);
    caption.setFont (juce::Font (11.0f, juce::Font::bold));
    caption.setColour (juce::Label::textColourId, Palette::textDim);
    caption.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (caption);
}
