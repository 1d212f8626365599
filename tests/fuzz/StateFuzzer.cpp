// libFuzzer target: any byte string handed to setStateInformation must leave
// the engine safe to save, restore and play.

#include "support/EngineAccess.h"

#include <juce_events/juce_events.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#define FUZZ_CHECK(condition)                                                           \
    do {                                                                                \
        if (! (condition))                                                              \
        {                                                                               \
            std::fprintf (stderr, "state fuzzer: check failed: %s (line %d)\n",         \
                          #condition, __LINE__);                                        \
            std::abort();                                                               \
        }                                                                               \
    } while (false)

namespace
{
    // A low rate keeps the worst case cheap: an invalid stored rate stretches
    // any loop to the full capacity, which is 8,000 samples here.
    constexpr double fuzzSampleRate = 250.0;
    constexpr int blockSize = 32;

    void checkPendingRestore (EngineAccess& a)
    {
        if (! a.restorePending())
            return;

        const int n = a.restoredLoop().getNumSamples();
        FUZZ_CHECK (a.restoredLoop().getNumChannels() == 2);
        FUZZ_CHECK (n >= 1 && n <= EngineAccess::maxRestoredLoopSamples);
        FUZZ_CHECK (std::isfinite (a.restoredSampleRate()) && a.restoredSampleRate() >= 1.0);
        FUZZ_CHECK (a.restoredPositionFraction() >= 0.0 && a.restoredPositionFraction() <= 1.0);
    }

    void checkLoop (EngineAccess& a)
    {
        FUZZ_CHECK (! a.restorePending());

        if (a.loopState().load() != (int) LoopState::playing)
            return;

        const int n = a.loopLengthSamples();
        FUZZ_CHECK (n >= 1 && n <= a.maxLoopSamples() - 4);
        FUZZ_CHECK (a.publishedLoopLength().load() == n);
        FUZZ_CHECK (std::isfinite (a.playPosition()));
        FUZZ_CHECK (a.playPosition() >= 0.0 && a.playPosition() <= (double) n);
        FUZZ_CHECK (! a.undoAvailable().load());
    }

    void setState (CorvaleAudioProcessor& engine, const void* data, size_t size)
    {
        engine.setStateInformation (data, (int) size);
    }

    void setState (CorvaleAudioProcessor& engine, const juce::MemoryBlock& block)
    {
        setState (engine, block.getData(), block.getSize());
    }

    struct PreparedEngine
    {
        PreparedEngine()
        {
            engine.setRateAndBufferSizeDetails (fuzzSampleRate, blockSize);
            engine.prepareToPlay (fuzzSampleRate, blockSize);
        }

        /** One block of silence: whatever was restored must be playable. */
        void play()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            buffer.clear();
            juce::MidiBuffer midi;
            engine.processBlock (buffer, midi);
        }

        CorvaleAudioProcessor engine;
        EngineAccess access { engine };
    };

    /** Same length, and every sample equal in value. Only meaningful for
        finite audio: a block's samples are taken as they are, and the
        interpolation carries a non-finite neighbour into a sample even at an
        unchanged rate. */
    bool sameFiniteLoop (EngineAccess& a, EngineAccess& b)
    {
        const int n = a.loopLengthSamples();

        if (n != b.loopLengthSamples() || a.loopState().load() != b.loopState().load())
            return false;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < n; ++i)
                if (a.loopBuffer().getSample (channel, i) != b.loopBuffer().getSample (channel, i))
                    return false;

        return true;
    }

    bool loopIsFinite (EngineAccess& a)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < a.loopLengthSamples(); ++i)
                if (! std::isfinite (a.loopBuffer().getSample (channel, i)))
                    return false;

        return true;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state expects a message manager, as in every host. It is
    // never shut down: JUCE's own statics go first when the fuzzer exits.
    juce::initialiseJuce_GUI();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    // Fresh engines for every input, so that any finding replays from its input alone.
    PreparedEngine prepared, copy;

    // Before the first prepareToPlay: the loop waits, and saving keeps it.
    juce::MemoryBlock savedWhilePending;
    {
        CorvaleAudioProcessor waiting;
        EngineAccess w (waiting);
        setState (waiting, data, size);
        checkPendingRestore (w);
        FUZZ_CHECK (waiting.getLoopState() == LoopState::empty);
        waiting.getStateInformation (savedWhilePending);
    }

    // A prepared engine applies the loop at once and can play it.
    setState (prepared.engine, data, size);
    checkLoop (prepared.access);
    prepared.play();

    // What a pending engine saved is a block like any other.
    setState (prepared.engine, savedWhilePending);
    checkLoop (prepared.access);
    prepared.play();

    // A save and restore at the same rate reproduces the loop sample for sample.
    juce::MemoryBlock saved;
    prepared.engine.getStateInformation (saved);
    setState (copy.engine, saved);
    checkLoop (copy.access);

    if (prepared.access.loopState().load() == (int) LoopState::playing && loopIsFinite (prepared.access))
        FUZZ_CHECK (sameFiniteLoop (prepared.access, copy.access));

    return 0;
}
