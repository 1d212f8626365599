#include "CorvaleAudioProcessorEditor.h"

void CorvaleAudioProcessorEditor::resized() {}
