// libFuzzer target: any byte string handed to setStateInformation must leave
// the engine safe to save, restore and play.
//
// An input's first byte says how the rest becomes a block: with its lowest bit
// clear the rest is the block as it is; with it set the rest is decoded into
// the block's fields (a valid header, a parameter text assembled from
// elements, values and damage, loop fields and audio), so that mutations
// reach every field instead of mostly breaking the header.
//
// The engines are made and prepared once; every input starts from the same
// reset state, so a finding replays from its input alone.

#include "support/EngineAccess.h"
#include "support/StateBlocks.h"

#include <juce_events/juce_events.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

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
    constexpr int blocksPlayed = 4;

    /** Loop samples up to this size play as finite audio whatever the
        parameters; the structured inputs keep theirs within it. Larger stored
        samples (up to float's limit) can overflow the tape path, and stored
        samples that are not numbers play as they are: neither is checked here. */
    constexpr float playableSampleLimit = 16.0f;

    //==============================================================================
    void setState (CorvaleAudioProcessor& engine, const void* data, size_t size)
    {
        engine.setStateInformation (data, (int) size);
    }

    void setState (CorvaleAudioProcessor& engine, const juce::MemoryBlock& block)
    {
        setState (engine, block.getData(), block.getSize());
    }

    juce::MemoryBlock stateOf (CorvaleAudioProcessor& engine)
    {
        juce::MemoryBlock block;
        engine.getStateInformation (block);
        return block;
    }

    /** The parameter text at the front of a block the engine wrote. */
    std::string parameterTextOf (const juce::MemoryBlock& block)
    {
        FUZZ_CHECK (block.getSize() > 8);
        const auto* text = static_cast<const char*> (block.getData()) + 8;
        return { text, ::strnlen (text, block.getSize() - 8) };
    }

    std::vector<float> rawParameterValues (CorvaleAudioProcessor& engine)
    {
        std::vector<float> values;

        for (auto* p : engine.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values.push_back (engine.parameters.getRawParameterValue (ranged->paramID)->load());

        return values;
    }

    /** Every parameter holds a number of its range, whatever a state said. */
    void checkParameters (CorvaleAudioProcessor& engine)
    {
        for (auto* p : engine.getParameters())
        {
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            {
                const auto value = engine.parameters.getRawParameterValue (ranged->paramID)->load();
                const auto& range = ranged->getNormalisableRange();
                FUZZ_CHECK (std::isfinite (value));
                FUZZ_CHECK (value >= range.start && value <= range.end);
            }
        }
    }

    void checkPendingRestore (EngineAccess& a)
    {
        if (! a.restorePending())
            return;

        const int n = a.restoredLoop().getNumSamples();
        FUZZ_CHECK (a.restoredLoop().getNumChannels() == 2);
        FUZZ_CHECK (n >= 1 && n <= EngineAccess::restorableLoopSamples (a.restoredSampleRate()));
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

    /** Whether every sample of the loop is finite and no larger than the limit. */
    bool loopIsWithin (EngineAccess& a, float limit)
    {
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < a.loopLengthSamples(); ++i)
                if (! (std::abs (a.loopBuffer().getSample (channel, i)) <= limit))
                    return false;

        return true;
    }

    /** Same length and state, and every sample equal in value. Only meaningful
        for finite audio: a block's samples are taken as they are, and the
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

    //==============================================================================
    /** An engine prepared once, and brought back to where a new, prepared
        engine starts for every input. */
    struct PreparedEngine
    {
        PreparedEngine()
        {
            engine.setRateAndBufferSizeDetails (fuzzSampleRate, blockSize);
            engine.prepareToPlay (fuzzSampleRate, blockSize);
        }

        /** Blocks of a finite test input; returns whether all the output was finite. */
        bool play (int numBlocks = 1)
        {
            juce::MidiBuffer midi;
            bool finite = true;

            for (int b = 0; b < numBlocks; ++b)
            {
                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        buffer.setSample (ch, i, 0.5f * (float) std::sin (0.3 * (b * blockSize + i) + ch));

                engine.processBlock (buffer, midi);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < blockSize; ++i)
                        finite = finite && std::isfinite (buffer.getSample (ch, i));
            }

            return finite;
        }

        /** Every parameter to its default (the block carries no loop), the
            loop cleared as the user's clear does it, then the tape model,
            smoothers and mailbox as prepareToPlay leaves them (at the same
            rate it allocates nothing), and the noise generator where a new
            engine's starts. Nothing here relies on prepareToPlay dropping a loop. */
        void reset (const juce::MemoryBlock& defaultState, std::uint32_t freshRandomState)
        {
            setState (engine, defaultState);
            engine.requestClear();
            play();
            engine.prepareToPlay (fuzzSampleRate, blockSize);

            const juce::ScopedLock lock (access.loopLock());
            access.randomState() = freshRandomState;
        }

        CorvaleAudioProcessor engine;
        EngineAccess access { engine };
        juce::AudioBuffer<float> buffer { 2, blockSize };
    };

    /** An engine that is never prepared: restores wait in it. */
    struct WaitingEngine
    {
        void reset (const juce::MemoryBlock& defaultState)
        {
            setState (engine, defaultState);

            const juce::ScopedLock lock (access.loopLock());
            access.restorePending() = false;
            access.restoredLoop().setSize (0, 0);
            access.restoredSampleRate() = 44100.0;
            access.restoredPositionFraction() = 0.0;
        }

        CorvaleAudioProcessor engine;
        EngineAccess access { engine };
    };

    struct Engines
    {
        Engines()
        {
            CorvaleAudioProcessor fresh;
            defaultState = stateOf (fresh);
            freshRandomState = EngineAccess (fresh).randomState();
        }

        void reset()
        {
            waiting.reset (defaultState);
            prepared.reset (defaultState, freshRandomState);
            copy.reset (defaultState, freshRandomState);
        }

        juce::MemoryBlock defaultState;
        std::uint32_t freshRandomState = 0;
        WaitingEngine waiting;
        PreparedEngine prepared, copy;
    };

    //==============================================================================
    /** What one input does to the engines, with every check on the way. */
    void run (Engines& e, const void* data, size_t size)
    {
        // Before the first prepareToPlay: the loop waits, and saving keeps it.
        setState (e.waiting.engine, data, size);
        checkPendingRestore (e.waiting.access);
        checkParameters (e.waiting.engine);
        FUZZ_CHECK (e.waiting.engine.getLoopState() == LoopState::empty);
        const auto savedWhilePending = stateOf (e.waiting.engine);

        // A prepared engine applies the loop at once and can play it; a loop
        // of playable samples gives finite output from finite input.
        auto& prepared = e.prepared;
        setState (prepared.engine, data, size);
        checkLoop (prepared.access);
        checkParameters (prepared.engine);
        const bool playable = loopIsWithin (prepared.access, playableSampleLimit);
        FUZZ_CHECK (prepared.play (blocksPlayed) || ! playable);

        // What a pending engine saved is a block like any other.
        setState (prepared.engine, savedWhilePending);
        checkLoop (prepared.access);
        FUZZ_CHECK (prepared.play() || ! loopIsWithin (prepared.access, playableSampleLimit));

        // A save read back at the same rate gives the same parameters, the
        // same parameter text and, for finite audio, the same loop.
        const auto saved = stateOf (prepared.engine);
        setState (e.copy.engine, saved);
        checkLoop (e.copy.access);
        FUZZ_CHECK (rawParameterValues (e.copy.engine) == rawParameterValues (prepared.engine));
        FUZZ_CHECK (e.copy.engine.parameters.copyState().createXml()->toString().toStdString() == parameterTextOf (saved));

        if (prepared.access.loopState().load() == (int) LoopState::playing
            && loopIsWithin (prepared.access, std::numeric_limits<float>::max()))
            FUZZ_CHECK (sameFiniteLoop (prepared.access, e.copy.access));
    }

    //==============================================================================
    // The structured decoding: a block assembled from the fields of the format.
    const char* const parameterIds[] = { "length", "sync", "syncLength", "speed", "feedback", "wow", "flutter",
                                         "age", "drive", "mix", "output", "reverse", "overdub" };

    template <typename T, size_t N>
    T pick (FuzzedDataProvider& in, const T (&choices)[N])
    {
        return choices[in.ConsumeIntegralInRange<size_t> (0, N - 1)];
    }

    std::string valueText (FuzzedDataProvider& in)
    {
        static const char* const odd[] = { "nan", "inf", "-inf", "base64:-4.AAAA", "1e999", "-1e300", "+1.5", ".5",
                                           "", " 1.5", "1.5&#x10", "&#49;", "12", "-0.0", "1.0e-7", "0x10" };

        switch (in.ConsumeIntegralInRange (0, 3))
        {
            case 0:  return pick (in, odd);
            case 1:  return in.ConsumeRandomLengthString (12);
            default: return juce::var (in.ConsumeFloatingPointInRange (-30.0, 30.0)).toString().toStdString();
        }
    }

    /** One piece of a root's content: mostly parameters, some of them
        broken, and the other things a text can hold. */
    std::string contentPiece (FuzzedDataProvider& in)
    {
        const std::string id = in.ConsumeProbability<float>() < 0.9f ? pick (in, parameterIds)
                                                                     : in.ConsumeRandomLengthString (8);
        static const char* const markup[] = { "<!-- c -->", "<?pi x?>", "<![CDATA[x]]>", "text", "&amp;", "&#x41;",
                                              "&#x10", "<P&#x10", "<a/>", "<a>", "</a>", "<param id=\"mix\" value=\"0.5\"/>",
                                              "<!DOCTYPE x>", "\r\n  " };

        switch (in.ConsumeIntegralInRange (0, 9))
        {
            case 6:  return "<PARAM id=\"" + id + "\" value=\"" + valueText (in) + "\" value=\"" + valueText (in) + "\"/>";
            case 7:  return "<PARAM id=\"" + id + "\" base64:value=\"" + valueText (in) + "\" x=\"y\"/>";
            case 8:  return in.ConsumeBool() ? StateBlocks::nestedElements (in.ConsumeIntegralInRange (0, 300)) : pick (in, markup);
            case 9:  return in.ConsumeRandomLengthString (16);
            default: return "  <PARAM id=\"" + id + "\" value=\"" + valueText (in) + "\"/>\r\n";
        }
    }

    std::string parameterText (FuzzedDataProvider& in)
    {
        static const char* const roots[] = { "PARAMETERS", "PARAMETERS", "PARAMETERS", "parameters", "STATE" };
        const std::string root = pick (in, roots);
        std::string text;

        if (in.ConsumeBool())
            text += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

        text += "<" + root + (in.ConsumeProbability<float>() < 0.1f ? " version=\"2\">\r\n" : ">\r\n");

        for (int i = in.ConsumeIntegralInRange (0, 16); i > 0; --i)
            text += contentPiece (in);

        text += "</" + root + ">\r\n";

        if (in.ConsumeProbability<float>() < 0.1f)
            text.resize (in.ConsumeIntegralInRange<size_t> (0, text.size()));

        return text;
    }

    juce::MemoryBlock structuredBlock (FuzzedDataProvider& in)
    {
        const auto text = parameterText (in);
        const juce::MemoryBlock textBytes (text.data(), text.size());

        if (in.ConsumeProbability<float>() < 0.1f)
            return StateBlocks::juceXmlFormOfBytes (textBytes);

        static const std::int32_t versions[] = { 2, 2, 2, 2, 1, 3, 0, -1 };
        static const double rates[] = { 250.0, 250.0, 48000.0, 44100.0, 125.0, 1.0, 0.0, -250.0,
                                        std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity() };
        static const double fractions[] = { 0.0, 0.5, 1.0, -0.5, 2.5, std::numeric_limits<double>::quiet_NaN() };
        constexpr int maxWrittenSamples = 64;

        StateBlocks::Block block;
        block.version = in.ConsumeProbability<float>() < 0.95f ? pick (in, versions) : in.ConsumeIntegral<std::int32_t>();
        block.text = {};

        if (! text.empty())     // copying an empty block hands memcpy a null pointer
            block.textBytes = textBytes;
        block.sampleRate = in.ConsumeBool() ? pick (in, rates) : in.ConsumeFloatingPoint<double>();
        block.storedLength = in.ConsumeProbability<float>() < 0.95f ? in.ConsumeIntegralInRange (0, maxWrittenSamples)
                                                                    : in.ConsumeIntegral<std::int32_t>();
        block.fraction = in.ConsumeBool() ? in.ConsumeProbability<double>() : pick (in, fractions);

        // Any stored length, but never more audio than a few samples: a
        // longer loop is one cut short.
        if (block.storedLength < 0 || block.storedLength > maxWrittenSamples || in.ConsumeProbability<float>() < 0.05f)
            block.audioSamples = in.ConsumeIntegralInRange (0, maxWrittenSamples);

        if (in.ConsumeProbability<float>() < 0.05f)
            block.cutBytes = in.ConsumeIntegralInRange (0, 16);

        // A few playable sample values, repeated over the loop.
        std::vector<float> values;

        for (int i = in.ConsumeIntegralInRange (1, 8); i > 0; --i)
            values.push_back (in.ConsumeFloatingPointInRange (-playableSampleLimit, playableSampleLimit));

        block.sample = [values] (int channel, int index) { return values[(size_t) (index * 2 + channel) % values.size()]; };
        return block.bytes();
    }

    //==============================================================================
    /** Checks once that the reset is complete: the shared engines, after some
        other input and a reset, do to a block exactly what new engines do. */
    bool resetMatchesNewEngines (Engines& shared)
    {
        StateBlocks::Block earlier;
        earlier.sampleRate = 125.0;
        earlier.storedLength = 40;
        earlier.fraction = 0.75;
        earlier.text = "<PARAMETERS><PARAM id=\"age\" value=\"1\"/><PARAM id=\"overdub\" value=\"1\"/></PARAMETERS>";

        StateBlocks::Block probe;
        probe.sampleRate = 250.0;
        probe.storedLength = 48;
        probe.fraction = 0.25;
        probe.text = "<PARAMETERS><PARAM id=\"wow\" value=\"0.7\"/><PARAM id=\"age\" value=\"0.6\"/></PARAMETERS>";

        const auto outputOf = [] (Engines& e, const juce::MemoryBlock& block)
        {
            setState (e.waiting.engine, block);
            setState (e.prepared.engine, block);
            e.prepared.play (blocksPlayed);

            juce::MemoryBlock result;
            result.append (e.prepared.buffer.getReadPointer (0), sizeof (float) * blockSize);
            result.append (e.prepared.buffer.getReadPointer (1), sizeof (float) * blockSize);
            const auto waitingState = stateOf (e.waiting.engine), preparedState = stateOf (e.prepared.engine);
            result.append (waitingState.getData(), waitingState.getSize());
            result.append (preparedState.getData(), preparedState.getSize());
            return result;
        };

        Engines fresh;
        const auto expected = outputOf (fresh, probe.bytes());

        shared.reset();
        outputOf (shared, earlier.bytes());
        shared.prepared.engine.toggleRecord();
        shared.prepared.play (8);
        shared.reset();
        const auto actual = outputOf (shared, probe.bytes());
        shared.reset();

        return actual == expected;
    }

    Engines& engines()
    {
        static Engines e;
        return e;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // The parameter state expects a message manager, as in every host. It is
    // never shut down: JUCE's own statics go first when the fuzzer exits.
    juce::initialiseJuce_GUI();
    FUZZ_CHECK (resetMatchesNewEngines (engines()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, size_t size)
{
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& e = engines();
    e.reset();

    if ((data[0] & 1) == 0)
    {
        run (e, data + 1, size - 1);
    }
    else
    {
        FuzzedDataProvider in (data + 1, size - 1);
        const auto block = structuredBlock (in);
        run (e, block.getData(), block.getSize());
    }

    return 0;
}
