#include "TapeModel.h"
#include "Parameters.h"

// The audio callback: the block frame, then the loop state machine sample by
// sample. Allocates nothing and takes no lock but loopLock.

namespace
{
    /** Sample m of the first two input channels; a mono input feeds both. Taken
        before the sample's output overwrites the buffer in place. */
    void readInputPair (const float* const* input, int numIn, int m, float (&in)[2]) noexcept
    {
        in[0] = numIn > 0 ? input[0][m] : 0.0f;
        in[1] = numIn > 1 ? input[1][m] : in[0];
    }
}

void CorvaleAudioProcessor::readBlockParameters (TapeBlock& block) noexcept
{
    // Read once per block; a change during the block takes effect in the next.
    const auto& values = blockParameterValues;

    speedSmoothed.setTargetValue (ParameterReads::raw (values.speed));
    mixSmoothed.setTargetValue (ParameterReads::raw (values.mix));
    outputGainSmoothed.setTargetValue (ParameterReads::gain (values.output));

    block.reverse  = ParameterReads::isOn (values.reverse);
    block.overdub  = ParameterReads::isOn (values.overdub);
    block.feedback = ParameterReads::raw (values.feedback);
    block.wow      = ParameterReads::raw (values.wow);
    block.flutter  = ParameterReads::raw (values.flutter);
    block.age      = ParameterReads::raw (values.age);
    block.drive    = ParameterReads::raw (values.drive);
}

void CorvaleAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    juce::ScopedNoDenormals noDenormals;
    const juce::ScopedLock lock (loopLock);

    midiMessages.clear();

    // Before a successful prepareToPlay the input passes through untouched and
    // a posted request waits.
    if (! loopMemoryReady)
        return;

    juce::Optional<juce::AudioPlayHead::PositionInfo> position;

    if (auto* host = getPlayHead())
        position = host->getPosition();

    handlePendingRequest (position.hasValue() ? &*position : nullptr);
    continueErasingStaleSamples (buffer.getNumSamples());
    continueUndoRestore (buffer.getNumSamples());

    // The framework guarantees the buffer's width; bounding by it costs nothing.
    const int numChannels = buffer.getNumChannels();
    const int numIn = juce::jmin (getTotalNumInputChannels(), numChannels);
    const int numOut = juce::jmin (getTotalNumOutputChannels(), numChannels);
    const int numSamples = buffer.getNumSamples();

    for (int ch = numIn; ch < numOut; ++ch)
        buffer.clear (ch, 0, numSamples);

    TapeBlock block;
    readBlockParameters (block);
    computeTapeCoefficients (block);

    // The undo copy is taken when overdub switches on over an existing loop.
    if (block.overdub && ! overdubWasOn && loopLengthSamples > 0)
        takeUndoSnapshot();

    overdubWasOn = block.overdub;

    auto state = static_cast<LoopState> (loopState.load());

    // A synced take that waits for the transport arms on the first block that
    // shows it playing, whatever "sync" says by now.
    if (state == LoopState::armed && syncCountdownSamples < 0 && position.hasValue() && canArmOn (*position))
        armSyncedRecording (*position);

    const float* const* input = buffer.getArrayOfReadPointers();
    float* const* output = buffer.getArrayOfWritePointers();

    for (int m = 0; m < numSamples; ++m)
    {
        // Nothing inside a block leaves the playing state, so once it is reached
        // the tape plays out the rest of the block in one run.
        if (state == LoopState::playing && loopLengthSamples > 0)
        {
            renderTapeRun (input, numIn, output, numOut, m, numSamples, block);
            break;
        }

        float in[2];
        readInputPair (input, numIn, m, in);

        if (state == LoopState::armed)
        {
            if (syncCountdownSamples == 0)
            {
                // This sample is the take's first.
                startRecording (recordTargetSamples);
                state = LoopState::recording;
            }
            else if (syncCountdownSamples > 0)
            {
                --syncCountdownSamples;
            }
        }

        if (state == LoopState::recording)
        {
            // setSample keeps the buffer's clear flag honest for the next clear().
            loopBuffer.setSample (0, recordPosition, in[0]);
            loopBuffer.setSample (1, recordPosition, in[1]);
            ++recordPosition;

            publishedProgress.store (juce::jlimit (0.0f, 1.0f, (float) recordPosition / (float) recordTargetSamples));

            if (recordPosition >= recordTargetSamples)
            {
                finishRecording();
                state = static_cast<LoopState> (loopState.load());
            }
        }

        // Empty, armed and recording pass the input through at the output level;
        // the speed and mix ramps run on unused.
        const float gain = outputGainSmoothed.getNextValue();

        for (int ch = 0; ch < numOut; ++ch)
            output[ch][m] = gain * in[juce::jmin (ch, 1)];

        speedSmoothed.skip (1);
        mixSmoothed.skip (1);
    }
}

void CorvaleAudioProcessor::renderTapeRun (const float* const* input, int numIn, float* const* output, int numOut,
                                           int startSample, int endSample, const TapeBlock& block) noexcept
{
    auto t = loadTapeState();
    const auto k = makeTapeRunConstants (block);

    auto play = [&] (auto ins, auto outs)
    {
        for (int m = startSample; m < endSample; ++m)
        {
            float in[2];
            readInputPair (input, ins, m, in);
            stepTape (t, k, in, output, m, outs);
        }
    };

    // The usual stereo layout gets a loop of its own with the channel counts
    // known at compile time, so the channel loop unrolls and the filter states
    // stay in registers.
    if (numIn == 2 && numOut == 2)
        play (std::integral_constant<int, 2>(), std::integral_constant<int, 2>());
    else
        play (numIn, numOut);

    storeTapeState (t);
}
