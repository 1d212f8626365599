#include "TapeModel.h"
#include "Parameters.h"

void CorvaleAudioProcessor::computeTapeCoefficients (TapeBlock&) const noexcept {}
