#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"
#include "engine/Parameters.h"

// Every tick recomputes the whole display from the engine's published atomics
// and the "sync" parameter; nothing is remembered between ticks, so a tick that
// caught a state change half-way is simply corrected by the next one.
void CorvaleAudioProcessorEditor::timerCallback()
{
    const auto state = audioProcessor.getLoopState();
    const bool syncOn = ParameterReads::isOn (audioProcessor.parameters, ParameterIds::sync);

    // Both length knobs share one place; "sync" decides which shows.
    lengthSlider.setVisible (! syncOn);
    syncLengthSlider.setVisible (syncOn);
    lengthLabel.setText (syncOn ? "MUSICAL LENGTH" : "SECONDS", juce::dontSendNotification);

    undoDubButton.setEnabled (audioProcessor.canUndoDub());

    auto showStatus = [this] (const char* buttonText, bool buttonOn, const juce::String& status)
    {
        recordButton.setButtonText (buttonText);
        recordButton.setToggleState (buttonOn, juce::dontSendNotification);
        statusLabel.setText (status, juce::dontSendNotification);
    };

    juce::Colour statusColour;

    switch (state)
    {
        case LoopState::armed:
            showStatus ("CANCEL", true, "ARMED / WAITING");
            statusColour = Palette::accent;
            break;

        case LoopState::recording:
            showStatus ("STOP", true, "RECORDING");
            statusColour = Palette::accent;
            break;

        case LoopState::playing:
            recordButton.setButtonText ("RE-RECORD");
            recordButton.setToggleState (false, juce::dontSendNotification);

            if (audioProcessor.isTapeHeld())
            {
                statusLabel.setText ("TAPE HELD", juce::dontSendNotification);
                statusColour = Palette::accent;
            }
            else
            {
                // The float length is rounded to two places as it is, so the
                // text matches what the engine publishes, not a wider quotient.
                const float seconds = audioProcessor.getLoopLengthSeconds();
                statusLabel.setText (juce::String ((double) seconds, 2) + " SEC LOOP", juce::dontSendNotification);
                statusColour = Palette::text;
            }
            break;

        case LoopState::empty:
        default:
            showStatus ("RECORD", false, "EMPTY LOOP");
            statusColour = Palette::textDim;
            break;
    }

    statusLabel.setColour (juce::Label::textColourId, statusColour);

    // The reels and the progress bar move with the loop, so the tape area is
    // redrawn on every tick whether or not anything else changed.
    repaint (getTapeArea().toNearestInt());
}

juce::String CorvaleAudioProcessorEditor::percentTextFromValue (double value)
{
    return juce::String (juce::roundToInt (value * 100.0));
}

double CorvaleAudioProcessorEditor::percentValueFromText (const juce::String& text)
{
    // The box shows whole percent, so what is typed there is percent too.
    // JUCE's number reading skips leading spaces and stops at the first
    // character that cannot continue the number, so "50", "50%" and " 50 % "
    // all read 50; text without a number reads 0, as the parameter's own
    // parsing would read it.
    return text.getDoubleValue() / 100.0;
}
