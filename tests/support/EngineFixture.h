#pragma once

#include "EngineAccess.h"
#include "FakePlayHead.h"

#include <functional>
#include <memory>

/** A real engine as a host drives it: prepared at a chosen rate, fed blocks of
    a known input, with a fake play head and direct access to its state. */
class EngineFixture
{
public:
    using Input = std::function<float (int channel, int sampleIndex)>;

    explicit EngineFixture (double sampleRate = 48000.0, int numChannels = 2, int maximumBlockSize = 512);

    CorvaleAudioProcessor& engine()     { return *processor; }
    EngineAccess& access()              { return engineAccess; }
    FakePlayHead& playHead()            { return fakePlayHead; }

    /** Switches both buses to mono or stereo and prepares again. */
    void setChannels (int numChannels);
    void prepare (double sampleRate, int maximumBlockSize = 512);

    /** Runs a block of no samples: the block frame takes a pending request
        but no sample moves, so a test sees exactly what the request did. */
    void takeRequest();

    /** Leaves a request in the mailbox as the editor's commands do. */
    void post (TransportRequest request);

    /** Starts a free take (sync off, so no host is waited for), of the length
        the "length" parameter has or of the given length in seconds. */
    void startFreeTake();
    void startFreeTake (float lengthSeconds);

    /** Records a free take of numSamples of the input in blocks of blockSize,
        stops it and takes the stop. */
    void recordTake (int numSamples, const Input& input = ramp, int blockSize = 1000);

    /** A take as recordTake makes it, checked to have become the loop: from a
        fresh fixture, a playing loop whose sample i is input (channel, i). */
    void recordLoop (int numSamples, const Input& input = ramp, int blockSize = 1000);

    /** Switches overdub on in a block of no samples: the undo copy of the loop. */
    void takeUndoCopy();

    /** Wow, flutter, age and drive at 0: a tape that neither moves nor colours the sound. */
    void cleanTape();

    /** Sets a parameter from a value in its own units, as the editor or host would. */
    void setParameter (const char* id, float rawValue);
    float rawParameter (const char* id) const;

    /** Runs numSamples of input through processBlock in blocks of blockSize and
        returns the output. The input is indexed from the first sample of this
        run, continuing sampleCounter across calls. */
    juce::AudioBuffer<float> run (int numSamples, int blockSize = 512, const Input& input = {});

    /** Processes one block of the given buffer in place. */
    void processInPlace (juce::AudioBuffer<float>& buffer);

    /** Samples run so far: the input index the next run starts at. */
    int samplesRun() const noexcept     { return sampleCounter; }

    int numChannels() const noexcept    { return channels; }
    double sampleRate() const noexcept  { return rate; }

    /** A deterministic, full-scale test signal that differs per channel. */
    static float ramp (int channel, int sampleIndex);

private:
    std::unique_ptr<CorvaleAudioProcessor> processor;
    EngineAccess engineAccess;
    FakePlayHead fakePlayHead;
    double rate = 48000.0;
    int channels = 2;
    int sampleCounter = 0;
};
