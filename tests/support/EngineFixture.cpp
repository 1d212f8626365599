/*
 * Wraps a prepared engine with a fake play head and drives it as a host would: it sets the bus
 * layout, prepares, writes parameters through their normalised range, and feeds audio in blocks. A
 * running sample counter keeps input functions continuous across calls. Transport actions such as
 * toggleRecord are followed by takeRequest, a zero-sample block, before their result is checked.
 */
#include "EngineFixture.h"

#include <gtest/gtest.h>

EngineFixture::EngineFixture (double sampleRate, int numChannels, int maximumBlockSize)
    : processor (std::make_unique<CorvaleAudioProcessor>()),
      engineAccess (*processor)
{
    // The play head is set before the layout and before prepareToPlay, so it is in place for every
    // processBlock call.
    processor->setPlayHead (&fakePlayHead);
    setChannels (numChannels);
    prepare (sampleRate, maximumBlockSize);
}

void EngineFixture::setChannels (int numChannels)
{
    channels = numChannels;
    // Any count other than 1 selects stereo.
    const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    processor->setBusesLayout (layout);
}

void EngineFixture::prepare (double sampleRate, int maximumBlockSize)
{
    rate = sampleRate;
    // Sets the rate and block size on the AudioProcessor base before prepareToPlay, so
    // getSampleRate and getBlockSize report them during preparation.
    processor->setRateAndBufferSizeDetails (sampleRate, maximumBlockSize);
    processor->prepareToPlay (sampleRate, maximumBlockSize);
}

void EngineFixture::takeRequest()
{
    // A buffer of zero samples runs processBlock without advancing any audio or the sample
    // counter.
    juce::AudioBuffer<float> noSamples (channels, 0);
    processInPlace (noSamples);
}

void EngineFixture::post (TransportRequest request)
{
    engineAccess.pendingRequest().store ((int) request);
}

void EngineFixture::startFreeTake()
{
    setParameter ("sync", 0.0f);
    processor->toggleRecord();
}

void EngineFixture::startFreeTake (float lengthSeconds)
{
    setParameter ("sync", 0.0f);
    setParameter ("length", lengthSeconds);
    processor->toggleRecord();
}

void EngineFixture::recordTake (int numSamples, const Input& input, int blockSize)
{
    // The second toggleRecord follows exactly numSamples of input, and takeRequest then runs one
    // more call so the take has been handled before recordLoop checks the state.
    startFreeTake();
    run (numSamples, blockSize, input);
    processor->toggleRecord();
    takeRequest();
}

void EngineFixture::recordLoop (int numSamples, const Input& input, int blockSize)
{
    recordTake (numSamples, input, blockSize);
    EXPECT_EQ (processor->getLoopState(), LoopState::playing);
    EXPECT_EQ (engineAccess.loopLengthSamples(), numSamples);
}

void EngineFixture::takeUndoCopy()
{
    setParameter ("overdub", 1.0f);
    takeRequest();
    EXPECT_TRUE (processor->canUndoDub());
}

void EngineFixture::cleanTape()
{
    // Zeroing these four parameters leaves the tape path without its colouring stages.
    for (auto* id : { "wow", "flutter", "age", "drive" })
        setParameter (id, 0.0f);
}

void EngineFixture::setParameter (const char* id, float rawValue)
{
    auto* parameter = processor->parameters.getParameter (id);
    // convertTo0to1 maps the raw value into the parameter's normalised range, so callers pass
    // values in the parameter's own units; setValueNotifyingHost also informs the parameter's
    // listeners.
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
}

float EngineFixture::rawParameter (const char* id) const
{
    // Reads the raw value the parameter layout stores, not the normalised one.
    return processor->parameters.getRawParameterValue (id)->load();
}

// Sample 1500 of channel 1 gives (500 + 1) / 1024 * -0.5 = -0.24462890625; the values repeat every
// 1000 samples and stay below 1 in magnitude.
float EngineFixture::ramp (int channel, int sampleIndex)
{
    // Distinct, exactly representable values: sample i of channel c.
    return (float) ((sampleIndex % 1000) + 1) / 1024.0f * (channel == 0 ? 1.0f : -0.5f);
}

void EngineFixture::processInPlace (juce::AudioBuffer<float>& buffer)
{
    juce::MidiBuffer midi;
    processor->processBlock (buffer, midi);
}

juce::AudioBuffer<float> EngineFixture::run (int numSamples, int blockSize, const Input& input)
{
    juce::AudioBuffer<float> output (channels, numSamples);
    // Allocated once at full block size; setSize with avoidReallocating true then shrinks it for a
    // short last block without reallocating.
    juce::AudioBuffer<float> block (channels, juce::jmax (1, blockSize));
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        // The last block may be short: 1000 samples in blocks of 512 give 512, then 488.
        const int n = juce::jmin (blockSize, numSamples - start);
        block.setSize (channels, n, false, false, true);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                block.setSample (ch, i, input ? input (ch, sampleCounter + i) : 0.0f);

        // processBlock works in place, so the block is copied into output only after processing.
        processor->processBlock (block, midi);
        sampleCounter += n;

        for (int ch = 0; ch < channels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);
    }

    return output;
}
