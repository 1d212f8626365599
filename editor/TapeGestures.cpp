#include "CorvaleAudioProcessorEditor.h"

void CorvaleAudioProcessorEditor::mouseDown (const juce::MouseEvent&) {}
void CorvaleAudioProcessorEditor::mouseDrag (const juce::MouseEvent&) {}
void CorvaleAudioProcessorEditor::mouseUp (const juce::MouseEvent&) {}
