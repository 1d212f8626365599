// The audio callback's cost per state, and its single most expensive block.
//
//   per_sample       CPU time per sample frame (both channels)
//   realtime_factor  seconds of audio processed per CPU second (shown as a rate)
//   deadline_used    the mean block time over its real-time deadline (1 = late)
//   worst_ms         the slowest single block seen (includes any preemption)

#include "engine/CorvaleAudioProcessor.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 2;

    enum class Scenario
    {
        passThrough,
        playingDefaults,
        playingWorn       // overdub on, wow, flutter and age at full
    };

    void setParameter (CorvaleAudioProcessor& engine, const char* id, float rawValue)
    {
        auto* parameter = engine.parameters.getParameter (id);
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (rawValue));
    }

    void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 1.2f - 0.6f);
    }

    std::unique_ptr<CorvaleAudioProcessor> makeEngine (int blockSize)
    {
        auto engine = std::make_unique<CorvaleAudioProcessor>();
        engine->setRateAndBufferSizeDetails (sampleRate, blockSize);
        engine->prepareToPlay (sampleRate, blockSize);

        // A free take, recorded at once: no host, no sync.
        setParameter (*engine, "sync", 0.0f);
        return engine;
    }

    /** Records a take of the given length from noise, as a user would, and
        returns once it plays. */
    void recordLoop (CorvaleAudioProcessor& engine, float seconds, int blockSize)
    {
        setParameter (engine, "length", seconds);
        engine.toggleRecord();

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (1234);

        while (engine.getLoopState() != LoopState::playing)
        {
            fillWithNoise (block, random);
            engine.processBlock (block, midi);
        }
    }

    void reportThroughput (benchmark::State& state, int blockSize)
    {
        const auto frames = (double) state.iterations() * blockSize;
        state.counters["per_sample"] = benchmark::Counter (frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
        state.counters["realtime_factor"] = benchmark::Counter (frames / sampleRate, benchmark::Counter::kIsRate);
    }

    void processBlockIn (benchmark::State& state, Scenario scenario)
    {
        const auto blockSize = (int) state.range (0);
        auto engine = makeEngine (blockSize);

        if (scenario != Scenario::passThrough)
            recordLoop (*engine, 4.0f, blockSize);

        if (scenario == Scenario::playingWorn)
        {
            for (auto* id : { "overdub", "wow", "flutter", "age" })
                setParameter (*engine, id, 1.0f);
        }

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (99);
        fillWithNoise (block, random);

        // Settle the ramps and take the undo copy before timing.
        for (int i = 0; i < 200; ++i)
            engine->processBlock (block, midi);

        // The output feeds back as the next input: bounded by the saturation, and
        // no per-block refill to distort the figures.
        for (auto _ : state)
        {
            engine->processBlock (block, midi);
            benchmark::DoNotOptimize (block.getReadPointer (0));
            benchmark::ClobberMemory();
        }

        reportThroughput (state, blockSize);
    }

    void BM_PassThrough (benchmark::State& state)     { processBlockIn (state, Scenario::passThrough); }
    void BM_PlayingDefaults (benchmark::State& state) { processBlockIn (state, Scenario::playingDefaults); }
    void BM_PlayingWorn (benchmark::State& state)     { processBlockIn (state, Scenario::playingWorn); }

    //==============================================================================
    /** The block in which a take starts: the whole loop buffer (32 s, two
        channels) is cleared on the audio thread. Each timed block starts a take
        over a buffer that the previous take wrote into. */
    void BM_WorstBlockTakeStarts (benchmark::State& state)
    {
        const int blockSize = 64;
        const double deadline = blockSize / sampleRate;
        auto engine = makeEngine (blockSize);

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        auto startTake = [&]
        {
            engine->toggleRecord();
            fillWithNoise (block, random);
            engine->processBlock (block, midi);
        };

        startTake();                    // leaves recorded samples in the buffer
        double worst = 0.0, total = 0.0;

        for (auto _ : state)
        {
            // Untimed: stop the short take (too short to keep) and ask for a new one.
            engine->toggleRecord();
            engine->processBlock (block, midi);
            engine->toggleRecord();
            fillWithNoise (block, random);

            const auto start = std::chrono::steady_clock::now();
            engine->processBlock (block, midi);
            const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

            benchmark::ClobberMemory();
            state.SetIterationTime (seconds);
            worst = juce::jmax (worst, seconds);
            total += seconds;
        }

        state.counters["deadline_used"] = total / juce::jmax (1.0, (double) state.iterations()) / deadline;
        state.counters["worst_ms"] = worst * 1.0e3;
        state.counters["deadline_ms"] = deadline * 1.0e3;
    }
}

BENCHMARK (BM_PassThrough)->Arg (64)->Arg (512);
BENCHMARK (BM_PlayingDefaults)->Arg (64)->Arg (512);
BENCHMARK (BM_PlayingWorn)->Arg (64)->Arg (512);
BENCHMARK (BM_WorstBlockTakeStarts)->UseManualTime()->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
