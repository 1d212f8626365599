#include "TapeModel.h"

#include <cmath>

void CorvaleAudioProcessor::computeTapeCoefficients (TapeBlock& block) const noexcept
{
    const double sr = currentSampleRate;

    // Radians per sample of the wow (0.27 Hz) and flutter (5.2 Hz) oscillators.
    block.wowIncrement = 1.6964600329384885 / sr;
    block.flutterIncrement = 32.67256359733385 / sr;

    // High-frequency loss: a one-pole low-pass whose cutoff falls from 19 kHz
    // to 6.2 kHz as the tape ages.
    const float cutoff = 19000.0f - block.age * 12800.0f;
    block.toneCoefficient = (float) (1.0 - std::exp (((double) cutoff * -6.283185307179586) / sr));

    // Saturation: the drive raises the gain into tanh, and a small bias makes it
    // asymmetric; the normalisation brings full scale back to about unity.
    block.driveGain = block.drive * 8.0f + 1.0f;
    block.bias = block.drive * 0.055f + block.age * 0.012f;
    block.normalisation = 1.0f / std::tanh (block.bias + block.driveGain);

    // Head bump: a one-pole low-pass at 92 Hz added back onto the tone loss.
    block.bumpCoefficient = (float) (1.0 - std::exp (-578.0530482605219 / sr));

    // Constant for the whole block, so the sample loop need not recompute it.
    block.biasOffset = std::tanh (block.bias);
}
