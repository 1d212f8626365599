// The audio callback's cost, and the blocks that must not miss their deadline.
//
// Every case times many trials one by one and reports quantiles over them, not
// a single maximum (which would measure the machine's preemption, not the code):
//
//   *_p50, *_p99, *_p999, *_max   quantiles of the trial times (units in the name)
//   ns_per_frame                  the median trial's time per stereo frame
//
// The playing path repeats its runs three times (more with
// --benchmark_repetitions), and each counter is also given as the mean, median
// and spread over the repetitions. After all cases, a table gives the playing
// path's cost over the cost of the tape maths alone, the median over the runs.

#include "engine/CorvaleAudioProcessor.h"
#include "engine/TapeModel.h"
#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int numChannels = 2;
    constexpr int framesPerTrial = 4096;       // the playing path's trials: this many frames each

    using Clock = std::chrono::steady_clock;

    double secondsSince (Clock::time_point start)
    {
        return std::chrono::duration<double> (Clock::now() - start).count();
    }

    /** Times one processBlock as the benchmark's iteration and returns its seconds. */
    double timeOneBlock (benchmark::State& state, CorvaleAudioProcessor& engine, juce::AudioBuffer<float>& block)
    {
        juce::MidiBuffer midi;
        const auto start = Clock::now();
        engine.processBlock (block, midi);
        const auto seconds = secondsSince (start);

        benchmark::ClobberMemory();
        state.SetIterationTime (seconds);
        return seconds;
    }

    //==============================================================================
    /** Quantiles of the trial times, as counters in the unit given. */
    void reportQuantiles (benchmark::State& state, std::vector<double> seconds, const std::string& prefix,
                          double unitsPerSecond, const char* unit)
    {
        if (seconds.empty())
            return;

        std::sort (seconds.begin(), seconds.end());

        auto quantile = [&] (double q)
        {
            const auto index = (size_t) std::llround (q * (double) (seconds.size() - 1));
            return seconds[index] * unitsPerSecond;
        };

        state.counters[prefix + "p50_" + unit]  = quantile (0.5);
        state.counters[prefix + "p99_" + unit]  = quantile (0.99);
        state.counters[prefix + "p999_" + unit] = quantile (0.999);
        state.counters[prefix + "max_" + unit]  = quantile (1.0);
        state.counters[prefix + "trials"]       = (double) seconds.size();
    }

    double median (std::vector<double> values)
    {
        if (values.empty())
            return 0.0;

        std::nth_element (values.begin(), values.begin() + (long) values.size() / 2, values.end());
        return values[values.size() / 2];
    }

    /** The playing path's cost over the maths alone, every run's, by case, for
        the closing table. */
    std::map<std::string, std::vector<double>>& overheadRatios()
    {
        static std::map<std::string, std::vector<double>> table;
        return table;
    }

    //==============================================================================
    void fillWithNoise (juce::AudioBuffer<float>& buffer, juce::Random& random)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (ch, i, random.nextFloat() * 1.2f - 0.6f);
    }

    /** An engine prepared for the block size, for free takes: no host, no sync. */
    std::unique_ptr<EngineFixture> makeEngine (int blockSize, double rate = sampleRate)
    {
        auto engine = std::make_unique<EngineFixture> (rate, numChannels, blockSize);
        engine->setParameter ("sync", 0.0f);
        return engine;
    }

    /** Runs blocks of noise until the engine reaches the given state. */
    void runUntil (CorvaleAudioProcessor& engine, LoopState wanted, juce::AudioBuffer<float>& block, juce::Random& random)
    {
        juce::MidiBuffer midi;

        while (engine.getLoopState() != wanted)
        {
            fillWithNoise (block, random);
            engine.processBlock (block, midi);
        }
    }

    /** Records a take of the given length from noise, as a user would, and
        returns once it plays. */
    void recordLoop (EngineFixture& engine, float seconds, int blockSize)
    {
        engine.startFreeTake (seconds);

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::Random random (1234);
        runUntil (engine.engine(), LoopState::playing, block, random);
    }

    /** Wow, flutter and age at full, drive at 0.9: every part of the tape path works. */
    void wearEverything (EngineFixture& engine)
    {
        for (auto* id : { "wow", "flutter", "age" })
            engine.setParameter (id, 1.0f);

        engine.setParameter ("drive", 0.9f);
    }

    /** A saved state holding a 32 s loop recorded at the given rate. */
    juce::MemoryBlock stateWith32sLoop (double rate)
    {
        StateBlocks::Block block;
        block.sampleRate = rate;
        block.storedLength = (std::int32_t) (32.0 * rate);
        block.fraction = 0.25;
        return block.bytes();
    }

    /** An engine playing a 32 s loop at the given rate, restored from a saved state. */
    std::unique_ptr<EngineFixture> makeEngineWith32sLoop (int blockSize, double rate = sampleRate)
    {
        auto engine = makeEngine (blockSize, rate);
        const auto saved = stateWith32sLoop (rate);
        engine->engine().setStateInformation (saved.getData(), (int) saved.getSize());
        return engine;
    }

    /** Overwrites a buffer larger than the caches, so the next block meets the
        loop memory cold. */
    void evictCaches()
    {
        static std::vector<std::uint8_t> scratch (std::size_t (64) << 20);

        for (std::size_t i = 0; i < scratch.size(); i += 64)
            scratch[i] = (std::uint8_t) (scratch[i] + 1);

        benchmark::DoNotOptimize (scratch.data());
        benchmark::ClobberMemory();
    }

    //==============================================================================
    enum class Direction { forward, reverse, overdub };

    const char* nameOf (Direction d)
    {
        return d == Direction::forward ? "forward" : (d == Direction::reverse ? "reverse" : "overdub");
    }

    //==============================================================================
    /** The tape model's per-sample maths alone, with nothing else: no
        parameters, no atomics, no smoothers (speed, mix, gain and brake are
        constants), no dispatch and no published progress. Same formulas, same
        order and precision as the engine's tape path, with its noise, wrap and
        read; the yardstick for the playing path's overhead. */
    class TapeMaths
    {
    public:
        TapeMaths (int loopLength, bool reverse, bool overdubbing)
            : len (loopLength), overdub (overdubbing), direction (reverse ? -1.0 : 1.0)
        {
            juce::Random random (1234);

            for (auto& channel : loop)
            {
                channel.resize ((size_t) len);

                for (auto& s : channel)
                    s = random.nextFloat() * 1.2f - 0.6f;
            }
        }

        void processBlock (float* const* io, int numSamples) noexcept
        {
            // Once per block: the coefficients.
            const double wowIncrement = 1.6964600329384885 / sr;
            const double flutterIncrement = 32.67256359733385 / sr;
            const float cutoff = 19000.0f - age * 12800.0f;
            const auto toneCoefficient = (float) (1.0 - std::exp (((double) cutoff * -6.283185307179586) / sr));
            const float driveGain = drive * 8.0f + 1.0f;
            const float bias = drive * 0.055f + age * 0.012f;
            const float normalisation = 1.0f / std::tanh (bias + driveGain);
            const auto bumpCoefficient = (float) (1.0 - std::exp (-578.0530482605219 / sr));
            const float biasOffset = std::tanh (bias);

            const double wowScale = (double) (wow * wow * 0.035f);
            const double flutterScale = (double) (flutter * flutter * 0.009f);
            const float dropoutThreshold = 1.0f - age * age * age * 2.5e-6f;
            const float bumpAmount = age * 0.11f + 0.035f;
            const int fade = juce::jmin (len / 8, (int) (sr * 0.02));
            const int start = len - fade;

            for (int m = 0; m < numSamples; ++m)
            {
                const float in[2] = { io[0][m], io[1][m] };
                const float r1 = nextRandom();

                if (dropoutLeft <= 0 && age > 0.35f && std::abs (r1) > dropoutThreshold)
                {
                    const float seconds = std::abs (nextRandom()) * 0.065f + 0.015f;
                    dropoutLeft = (int) ((double) seconds * sr);
                }

                const int n = dropoutLeft;
                dropoutGain = ((n > 0 ? 1.0f - age * 0.62f : 1.0f) - dropoutGain) * (n > 0 ? 0.008f : 0.0007f) + dropoutGain;

                if (n > 0)
                    dropoutLeft = n - 1;

                const double modulation = ((1.0 + std::sin (wowPhase) * wowScale)
                                           + std::sin (std::sin (wowPhase * 0.37) * 0.8 + flutterPhase) * flutterScale)
                                          + (double) (flutter * r1 * 0.0015f);
                const double rate = (double) brake * (((double) speed * modulation) * direction);
                const float level = std::sqrt (juce::jlimit (0.0f, 1.0f, brake));
                const bool backwards = rate < 0.0;

                // The read: one index for both channels, the seam's blend on the side the tape runs into.
                const TapeSteps::ReadPoint read (playPosition, len);
                TapeSteps::ReadPoint faded;
                bool blend = false;
                float w = 0.0f;

                if (fade >= 2 && ! backwards && playPosition >= (double) start)
                {
                    const double x = playPosition - (double) start;
                    w = (float) (x / (double) fade);
                    faded = TapeSteps::ReadPoint (x, len);
                    blend = true;
                }
                else if (fade >= 2 && backwards && playPosition < (double) fade)
                {
                    w = (float) (((double) fade - playPosition) / (double) fade);
                    faded = TapeSteps::ReadPoint ((double) start + playPosition, len);
                    blend = true;
                }

                for (int c = 0; c < 2; ++c)
                {
                    float s = read.readFrom (loop[(size_t) c].data());

                    if (blend)
                        s = s + (faded.readFrom (loop[(size_t) c].data()) - s) * w;

                    tone[c] = (s - tone[c]) * toneCoefficient + tone[c];
                    bump[c] = (tone[c] - bump[c]) * bumpCoefficient + bump[c];
                    const float y = ((bumpAmount * bump[c] + tone[c]) * dropoutGain) * level;
                    const float hiss = age * nextRandom() * age * 0.008f;
                    const float wet = (std::tanh ((hiss + y) * driveGain + bias) - biasOffset) * normalisation;
                    io[c][m] = ((wet - in[c]) * mix + in[c]) * gain;
                }

                if (overdub)
                {
                    const int i = juce::jlimit (0, len - 1, (int) playPosition);

                    for (int c = 0; c < 2; ++c)
                        loop[(size_t) c][(size_t) i] = std::tanh (feedback * loop[(size_t) c][(size_t) i] + in[c] * 0.72f);
                }

                playPosition = TapeSteps::wrapInto (rate + playPosition, len);

                wowPhase = wowIncrement + wowPhase;
                if (wowPhase >= 6.283185307179586)
                    wowPhase -= 6.283185307179586;

                flutterPhase = flutterIncrement + flutterPhase;
                if (flutterPhase >= 6.283185307179586)
                    flutterPhase -= 6.283185307179586;
            }
        }

    private:
        float nextRandom() noexcept { return TapeSteps::drawNoise (randomState); }

        std::vector<float> loop[2];
        int len;
        bool overdub;
        double direction;

        double sr = sampleRate;
        float wow = 1.0f, flutter = 1.0f, age = 1.0f, drive = 0.9f, feedback = 0.92f;
        float speed = 1.0f, mix = 1.0f, gain = 1.0f, brake = 1.0f;

        double playPosition = 0.0, wowPhase = 0.0, flutterPhase = 0.0;
        std::uint32_t randomState = 0x7184A53Bu;
        float tone[2] {}, bump[2] {};
        int dropoutLeft = 0;
        float dropoutGain = 1.0f;
    };

    void BM_TapeMathsAlone (benchmark::State& state, Direction direction)
    {
        TapeMaths maths ((int) (4.0 * sampleRate), direction == Direction::reverse, direction == Direction::overdub);

        juce::AudioBuffer<float> block (numChannels, framesPerTrial);
        juce::Random random (99);
        fillWithNoise (block, random);
        float* const* io = block.getArrayOfWritePointers();

        for (int i = 0; i < 24; ++i)
            maths.processBlock (io, framesPerTrial);

        std::vector<double> trials;
        trials.reserve ((size_t) state.max_iterations);

        for (auto _ : state)
        {
            const auto start = Clock::now();
            maths.processBlock (io, framesPerTrial);
            const auto seconds = secondsSince (start);
            benchmark::ClobberMemory();
            state.SetIterationTime (seconds);
            trials.push_back (seconds);
        }

        state.counters["ns_per_frame"] = median (trials) * 1.0e9 / framesPerTrial;
        reportQuantiles (state, trials, "trial_", 1.0e6, "us");
    }

    /** The playing path with all wear on: processBlock as the host calls it. The
        output feeds back as the next input, bounded by the saturation. Each
        iteration times one trial of the engine and then one of the maths alone
        over the same number of frames, so the ratio of the two compares runs
        that met the same load on a shared machine. */
    void BM_PlayingPath (benchmark::State& state, Direction direction)
    {
        const auto blockSize = (int) state.range (0);
        auto engine = makeEngine (blockSize);
        recordLoop (*engine, 4.0f, blockSize);
        wearEverything (*engine);
        engine->setParameter ("reverse", direction == Direction::reverse ? 1.0f : 0.0f);
        engine->setParameter ("overdub", direction == Direction::overdub ? 1.0f : 0.0f);

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (99);
        fillWithNoise (block, random);

        TapeMaths maths ((int) (4.0 * sampleRate), direction == Direction::reverse, direction == Direction::overdub);
        juce::AudioBuffer<float> mathsBlock (block);
        float* const* mathsIo = mathsBlock.getArrayOfWritePointers();

        // Settle the ramps and take the undo copy before timing.
        for (int i = 0; i < juce::jmax (200, 96000 / blockSize); ++i)
        {
            engine->engine().processBlock (block, midi);
            maths.processBlock (mathsIo, blockSize);
        }

        const int blocksPerTrial = juce::jmax (1, framesPerTrial / blockSize);
        std::vector<double> trials, mathsTrials;
        trials.reserve ((size_t) state.max_iterations);
        mathsTrials.reserve ((size_t) state.max_iterations);

        for (auto _ : state)
        {
            auto start = Clock::now();

            for (int i = 0; i < blocksPerTrial; ++i)
                engine->engine().processBlock (block, midi);

            const auto seconds = secondsSince (start);
            benchmark::ClobberMemory();
            state.SetIterationTime (seconds);
            trials.push_back (seconds);

            start = Clock::now();

            for (int i = 0; i < blocksPerTrial; ++i)
                maths.processBlock (mathsIo, blockSize);

            mathsTrials.push_back (secondsSince (start));
            benchmark::ClobberMemory();
        }

        const auto frames = (double) (blocksPerTrial * blockSize);
        const auto nsPerFrame = median (trials) * 1.0e9 / frames;
        const auto ratio = median (trials) / median (mathsTrials);
        state.counters["ns_per_frame"] = nsPerFrame;
        state.counters["maths_ns_per_frame"] = median (mathsTrials) * 1.0e9 / frames;
        state.counters["vs_maths"] = ratio;
        state.counters["realtime_factor"] = 1.0 / (nsPerFrame * 1.0e-9 * sampleRate);
        reportQuantiles (state, trials, "trial_", 1.0e6, "us");
        overheadRatios()[std::string (nameOf (direction)) + "/" + std::to_string (blockSize)].push_back (ratio);
    }

    //==============================================================================
    /** The 64-sample block in which a take starts, after a take of the given
        length (0: a take stopped after one block), with the loop memory cache-hot
        or evicted before the block. */
    void BM_TakeStartBlock (benchmark::State& state)
    {
        const int blockSize = 64;
        const auto previousTakeSeconds = (float) state.range (0);
        const bool cold = state.range (1) != 0;

        auto engine = makeEngine (blockSize);
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (7);

        if (previousTakeSeconds > 0.0f)
            engine->setParameter ("length", previousTakeSeconds);

        // The first take leaves recorded samples in the buffer.
        engine->engine().toggleRecord();
        runUntil (engine->engine(), LoopState::recording, block, random);
        std::vector<double> blocks;

        for (auto _ : state)
        {
            // Untimed: end the take before, then ask for a new one.
            if (previousTakeSeconds > 0.0f)
            {
                runUntil (engine->engine(), LoopState::playing, block, random);
            }
            else
            {
                engine->engine().toggleRecord();
                engine->engine().processBlock (block, midi);
            }

            engine->engine().toggleRecord();
            fillWithNoise (block, random);

            if (cold)
                evictCaches();

            blocks.push_back (timeOneBlock (state, engine->engine(), block));
        }

        reportQuantiles (state, blocks, "block_", 1.0e3, "ms");
    }

    //==============================================================================
    /** What the undo benchmarks time their blocks on (64 samples at 48 kHz
        unless told): an engine playing a 32 s loop, restored from a saved state
        as a loop that long can be. */
    struct UndoBenchSetUp
    {
        explicit UndoBenchSetUp (int seed, int blockSize = 64, double rate = sampleRate)
            : engine (makeEngineWith32sLoop (blockSize, rate)), block (numChannels, blockSize), random (seed) {}

        /** Overdubs the given percentage of the loop in long, untimed blocks,
            then asks for the undo: the next block takes it. */
        void overdubThenRequestUndo (double percent)
        {
            const int overdubBlockSize = 4096;
            const auto rate = engine->sampleRate();
            const auto overdubSamples = (int) std::ceil (32.0 * rate * percent / 100.0);
            juce::AudioBuffer<float> overdubBlock (numChannels, overdubBlockSize);
            fillWithNoise (overdubBlock, random);

            engine->setParameter ("overdub", 1.0f);

            for (int done = 0; done < overdubSamples; done += overdubBlockSize)
                engine->engine().processBlock (overdubBlock, midi);

            engine->engine().requestUndoDub();
            fillWithNoise (block, random);
        }

        std::unique_ptr<EngineFixture> engine;
        juce::AudioBuffer<float> block;
        juce::MidiBuffer midi;
        juce::Random random;
        std::vector<double> blocks;
    };

    /** The block in which overdub switches on over a 32 s loop: the undo
        snapshot is taken. */
    void BM_UndoCopyBlock (benchmark::State& state)
    {
        UndoBenchSetUp b (5);
        fillWithNoise (b.block, b.random);

        for (auto _ : state)
        {
            b.engine->setParameter ("overdub", 0.0f);
            b.engine->engine().processBlock (b.block, b.midi);
            b.engine->setParameter ("overdub", 1.0f);

            b.blocks.push_back (timeOneBlock (state, b.engine->engine(), b.block));
        }

        reportQuantiles (state, b.blocks, "block_", 1.0e3, "ms");
    }

    /** The block that takes an undo request after overdub ran through the given
        percentage of a 32 s loop: the loop goes back to what it was. */
    void BM_UndoRequestBlock (benchmark::State& state)
    {
        UndoBenchSetUp b (11);

        for (auto _ : state)
        {
            b.overdubThenRequestUndo ((double) state.range (0));
            b.blocks.push_back (timeOneBlock (state, b.engine->engine(), b.block));
        }

        reportQuantiles (state, b.blocks, "block_", 1.0e3, "ms");
    }

    /** The median, the 95th and 99th percentiles and the longest of the block
        times, in microseconds and as a share of the block's period (1: the
        block missed its deadline; on a busy machine the longest is mostly the
        scheduler's). */
    void reportAgainstPeriod (benchmark::State& state, std::vector<double> seconds, double period)
    {
        if (seconds.empty())
            return;

        std::sort (seconds.begin(), seconds.end());

        const auto report = [&] (const char* name, double q)
        {
            const auto value = seconds[(size_t) std::llround (q * (double) (seconds.size() - 1))];
            state.counters[std::string ("block_") + name + "_us"] = value * 1.0e6;
            state.counters[std::string ("block_") + name + "_of_period"] = value / period;
        };

        report ("p50", 0.5);
        report ("p95", 0.95);
        report ("p99", 0.99);
        report ("max", 1.0);
        state.counters["period_us"] = period * 1.0e6;
    }

    /** Times one block after another, as a host calls them, until `caughtUp`
        says the engine's background work is through (one block at least).
        Each block's time goes into `times`; returns how many blocks ran and
        their total time. */
    std::pair<int, double> timeBlocksUntil (CorvaleAudioProcessor& engine, juce::AudioBuffer<float>& block,
                                            std::vector<double>& times, const std::function<bool()>& caughtUp)
    {
        juce::MidiBuffer midi;
        int count = 0;
        double total = 0.0;

        do
        {
            const auto start = Clock::now();
            engine.processBlock (block, midi);
            const auto seconds = secondsSince (start);
            benchmark::ClobberMemory();

            times.push_back (seconds);
            total += seconds;
            ++count;
        }
        while (! caughtUp());

        return { count, total };
    }

    /** Every block from the one that takes an undo until the loop is whole
        again, at 192 kHz over a 32 s loop of which half was overdubbed (the
        most pages wait then), in blocks of the given size. Also reported: the
        block that takes the undo (the median over the runs), and how many
        blocks, and how much audio, until the loop is whole. */
    void BM_BlocksAfterUndo (benchmark::State& state)
    {
        constexpr double highRate = 192000.0;
        const auto blockSize = (int) state.range (0);
        UndoBenchSetUp b (13, blockSize, highRate);
        std::vector<double> untilWhole, firstBlocks;

        for (auto _ : state)
        {
            b.overdubThenRequestUndo (50.0);
            const auto first = b.blocks.size();
            const auto [blocks, seconds] = timeBlocksUntil (b.engine->engine(), b.block, b.blocks, [&]
            {
                return b.engine->access().pagesAwaitingRestore() == 0;
            });

            state.SetIterationTime (seconds);
            untilWhole.push_back (blocks);
            firstBlocks.push_back (b.blocks[first]);
        }

        reportAgainstPeriod (state, b.blocks, blockSize / highRate);
        state.counters["first_block_p50_us"] = median (firstBlocks) * 1.0e6;
        state.counters["blocks_until_whole"] = median (untilWhole);
        state.counters["ms_of_audio_until_whole"] = median (untilWhole) * blockSize / highRate * 1.0e3;
    }

    /** Every block from the one in which a take starts over a 32 s loop at
        192 kHz until the old loop's samples are erased (as after a clear, or
        an undo that swaps in a buffer holding a longer loop), in blocks of the
        given size. Also reported: how many blocks the erase takes. */
    void BM_BlocksAfterTakeStart (benchmark::State& state)
    {
        constexpr double highRate = 192000.0;
        const auto blockSize = (int) state.range (0);
        auto engine = makeEngine (blockSize, highRate);
        const auto saved = stateWith32sLoop (highRate);
        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::Random random (17);
        std::vector<double> blocks, untilErased;

        for (auto _ : state)
        {
            engine->engine().setStateInformation (saved.getData(), (int) saved.getSize());
            engine->engine().toggleRecord();
            fillWithNoise (block, random);
            const auto [count, seconds] = timeBlocksUntil (engine->engine(), block, blocks, [&]
            {
                return engine->access().staleEnd() == 0;
            });

            state.SetIterationTime (seconds);
            untilErased.push_back (count);
        }

        reportAgainstPeriod (state, blocks, blockSize / highRate);
        state.counters["blocks_until_erased"] = median (untilErased);
    }

    //==============================================================================
    /** A host calls the engine on its own thread while the audio thread plays
        the engine's loop in 64-sample blocks at the pace of a device at the
        engine's rate. Reported: how long the audio thread's blocks take while a
        call is in flight, and how much longer than a block without one (the
        time it waited). */
    void measureHostCallWhileAudioRuns (benchmark::State& state, CorvaleAudioProcessor& engine, double rate,
                                        const std::function<void()>& hostCall)
    {
        const int blockSize = 64;
        const auto period = std::chrono::duration<double> (blockSize / rate);

        std::mutex mutex;
        std::condition_variable wake;
        int callsAsked = 0;
        bool quit = false;
        std::atomic<int> callsDone { 0 };

        std::thread host ([&]
        {
            for (int done = 0;; ++done)
            {
                {
                    std::unique_lock<std::mutex> lock (mutex);
                    wake.wait (lock, [&] { return quit || callsAsked > done; });

                    if (quit)
                        return;
                }

                hostCall();
                callsDone.store (done + 1);
            }
        });

        juce::AudioBuffer<float> block (numChannels, blockSize);
        juce::MidiBuffer midi;
        juce::Random random (3);
        fillWithNoise (block, random);

        // One block on the device's clock: its time, then a spin to the next tick.
        auto nextTick = Clock::now();
        auto timedBlock = [&]
        {
            const auto start = Clock::now();
            engine.processBlock (block, midi);
            const auto seconds = secondsSince (start);

            nextTick += std::chrono::duration_cast<Clock::duration> (period);
            while (Clock::now() < nextTick) {}

            return seconds;
        };

        std::vector<double> quiet, during;

        for (int i = 0; i < 2000; ++i)
            quiet.push_back (timedBlock());

        const double usual = median (quiet);
        std::vector<double> waits;

        for (auto _ : state)
        {
            const int target = callsDone.load() + 1;
            double longest = 0.0;

            {
                const std::lock_guard<std::mutex> lock (mutex);
                ++callsAsked;
            }

            wake.notify_one();
            nextTick = Clock::now();

            while (callsDone.load() < target)
            {
                const auto seconds = timedBlock();
                during.push_back (seconds);
                waits.push_back (juce::jmax (0.0, seconds - usual));
                longest = juce::jmax (longest, seconds);
            }

            state.SetIterationTime (longest);
        }

        {
            const std::lock_guard<std::mutex> lock (mutex);
            quit = true;
        }

        wake.notify_one();
        host.join();

        reportQuantiles (state, during, "block_", 1.0e6, "us");
        reportQuantiles (state, waits, "wait_", 1.0e6, "us");
        state.counters["usual_block_us"] = usual * 1.0e6;
    }

    /** A host restores a project with a 32 s loop recorded at 44.1 kHz (so it
        is resampled) while a 48 kHz engine plays. */
    void BM_RestoreWhileAudioRuns (benchmark::State& state)
    {
        auto engine = makeEngine (64);
        recordLoop (*engine, 4.0f, 64);
        wearEverything (*engine);
        const auto saved = stateWith32sLoop (44100.0);

        measureHostCallWhileAudioRuns (state, engine->engine(), sampleRate, [&]
        {
            engine->engine().setStateInformation (saved.getData(), (int) saved.getSize());
        });
    }

    /** A host saves a project while a 192 kHz engine plays a 32 s loop: the
        largest loop there is, 49 MB of audio to copy; with overdub on, the
        loop changes while it is copied. */
    void BM_SaveWhileAudioRuns (benchmark::State& state)
    {
        constexpr double highRate = 192000.0;
        auto engine = makeEngineWith32sLoop (64, highRate);
        wearEverything (*engine);
        engine->setParameter ("overdub", state.range (0) != 0 ? 1.0f : 0.0f);

        measureHostCallWhileAudioRuns (state, engine->engine(), highRate, [&]
        {
            juce::MemoryBlock project;
            engine->engine().getStateInformation (project);
        });
    }

    //==============================================================================
    void registerAll()
    {
        for (auto d : { Direction::forward, Direction::reverse, Direction::overdub })
        {
            benchmark::RegisterBenchmark ((std::string ("BM_TapeMathsAlone/") + nameOf (d)).c_str(), BM_TapeMathsAlone, d)
                ->UseManualTime()->Iterations (1000)->Repetitions (3)->Unit (benchmark::kMicrosecond);

            benchmark::RegisterBenchmark ((std::string ("BM_PlayingPath/") + nameOf (d)).c_str(), BM_PlayingPath, d)
                ->Arg (16)->Arg (64)->Arg (512)->Arg (4096)
                ->UseManualTime()->Iterations (1000)->Repetitions (3)->Unit (benchmark::kMicrosecond);
        }

        benchmark::RegisterBenchmark ("BM_TakeStartBlock", BM_TakeStartBlock)
            ->ArgNames ({ "previous_take_s", "cold" })
            ->Args ({ 0, 0 })->Args ({ 0, 1 })->Args ({ 10, 0 })->Args ({ 10, 1 })
            ->UseManualTime()->Iterations (500)->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark ("BM_UndoCopyBlock", BM_UndoCopyBlock)
            ->UseManualTime()->Iterations (1000)->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark ("BM_UndoRequestBlock", BM_UndoRequestBlock)
            ->ArgName ("overdubbed_percent")->Arg (10)->Arg (50)->Arg (100)
            ->UseManualTime()->Iterations (200)->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark ("BM_BlocksAfterUndo", BM_BlocksAfterUndo)
            ->ArgName ("block")->Arg (16)->Arg (32)->Arg (64)->Arg (512)
            ->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);

        benchmark::RegisterBenchmark ("BM_BlocksAfterTakeStart", BM_BlocksAfterTakeStart)
            ->ArgName ("block")->Arg (16)->Arg (32)->Arg (64)->Arg (512)
            ->UseManualTime()->Iterations (8)->Unit (benchmark::kMillisecond);

        benchmark::RegisterBenchmark ("BM_RestoreWhileAudioRuns", BM_RestoreWhileAudioRuns)
            ->UseManualTime()->Iterations (100)->Unit (benchmark::kMicrosecond);

        benchmark::RegisterBenchmark ("BM_SaveWhileAudioRuns", BM_SaveWhileAudioRuns)
            ->ArgName ("overdub")->Arg (0)->Arg (1)
            ->UseManualTime()->Iterations (50)->Unit (benchmark::kMicrosecond);
    }

    /** The playing path's cost over the maths alone, the median over the runs,
        per block size: the overhead of everything around the tape model's arithmetic. */
    void printOverheadTable()
    {
        const auto& table = overheadRatios();
        std::printf ("\nplaying path / tape maths alone (paired trials; median over runs)\n");
        std::printf ("%-10s %8s %8s %8s %8s\n", "", "16", "64", "512", "4096");

        for (auto d : { Direction::forward, Direction::reverse, Direction::overdub })
        {
            std::printf ("%-10s", nameOf (d));

            for (int blockSize : { 16, 64, 512, 4096 })
            {
                const auto key = std::string (nameOf (d)) + "/" + std::to_string (blockSize);

                if (table.count (key) != 0)
                    std::printf (" %7.3fx", median (table.at (key)));
                else
                    std::printf (" %8s", "-");
            }

            std::printf ("\n");
        }
    }
}

int main (int argc, char** argv)
{
    registerAll();
    benchmark::Initialize (&argc, argv);

    if (benchmark::ReportUnrecognizedArguments (argc, argv))
        return 1;

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printOverheadTable();
    return 0;
}
