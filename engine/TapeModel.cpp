#include "TapeModel.h"

#include <cmath>

void CorvaleAudioProcessor::computeTapeCoefficients (TapeBlock& block) const noexcept
{
    using namespace TapeConstants;
    const double sr = currentSampleRate;

    // Radians per sample of the wow and flutter oscillators.
    block.wowIncrement = wowRadiansPerSecond / sr;
    block.flutterIncrement = flutterRadiansPerSecond / sr;

    // High-frequency loss: a one-pole low-pass whose cutoff falls from 19 kHz
    // to 6.2 kHz as the tape ages.
    const float cutoff = newTapeCutoff - block.age * cutoffLossPerAge;
    block.toneCoefficient = (float) (1.0 - std::exp (((double) cutoff * -twoPi) / sr));

    // Saturation: the drive raises the gain into tanh, and a small bias makes it
    // asymmetric; the normalisation brings full scale back to about unity.
    block.driveGain = block.drive * driveGainPerDrive + 1.0f;
    block.bias = block.drive * biasPerDrive + block.age * biasPerAge;
    block.normalisation = 1.0f / std::tanh (block.bias + block.driveGain);

    // Head bump: a one-pole low-pass added back onto the tone loss.
    block.bumpCoefficient = (float) (1.0 - std::exp (-headBumpRadiansPerSecond / sr));

    // Constant for the whole block, so the sample loop need not recompute it.
    block.biasOffset = std::tanh (block.bias);
}
