#include "CorvaleAudioProcessorEditor.h"

void CorvaleAudioProcessorEditor::resized()
{
    // Whole pixels throughout: every y stays fixed and only the status line,
    // the button and column widths and the knobs' height follow the size.
    auto area = getLocalBounds().reduced (margin);

    auto header = area.removeFromTop (headerHeight);
    titleLabel.setBounds (header.removeFromLeft (170));
    subtitleLabel.setBounds (header.removeFromLeft (220));
    statusLabel.setBounds (header);

    area.removeFromTop (tapeBandHeight);

    auto row = area.removeFromTop (48);
    const auto buttonWidth = (area.getWidth() - 40) / 6;

    for (auto* button : std::initializer_list<juce::Component*> { &recordButton, &overdubButton, &undoDubButton,
                                                                  &reverseButton, &syncButton })
    {
        button->setBounds (row.removeFromLeft (buttonWidth));
        row.removeFromLeft (8);
    }

    // The last button takes the division's remainder.
    clearButton.setBounds (row);

    area.removeFromTop (13);

    struct Column { juce::Label& caption; juce::Slider& knob; };
    const Column columns[] { { lengthLabel, lengthSlider },     { speedLabel, speedSlider },
                             { feedbackLabel, feedbackSlider }, { wowLabel, wowSlider },
                             { flutterLabel, flutterSlider },   { ageLabel, ageSlider },
                             { driveLabel, driveSlider },       { mixLabel, mixSlider },
                             { outputLabel, outputSlider } };

    const auto columnWidth = area.getWidth() / 9;
    const auto numColumns = (int) std::size (columns);

    for (int i = 0; i < numColumns; ++i)
    {
        // The last column takes the division's remainder.
        auto column = i < numColumns - 1 ? area.removeFromLeft (columnWidth) : area;
        columns[i].caption.setBounds (column.removeFromTop (18));
        columns[i].knob.setBounds (column);

        // The musical length lies exactly on the free length; the timer shows one.
        if (i == 0)
            syncLengthSlider.setBounds (lengthSlider.getBounds());
    }
}
