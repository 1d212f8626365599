#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

// A guard against any change of the engine's output: a long, fixed session
// through the public interface (a free take, every kind of wear, reverse,
// overdub and its undo, the brake and the scrub, dropouts, a restore at another
// rate, blocks of many sizes) is hashed over the bit pattern of every output
// sample and compared with hashes recorded from a known-good build. Work that
// is only meant to make the engine faster must leave every hash as it is.
//
// The hashes hold for the maths library they were recorded with (glibc on
// x86-64); another library may round sin and tanh differently in the last bit.

namespace
{
    /** 64-bit FNV-1a over 32-bit words, low byte first. */
    class BitHash
    {
    public:
        void add (std::uint32_t word) noexcept
        {
            for (int i = 0; i < 4; ++i)
            {
                value ^= (word >> (8 * i)) & 0xFFu;
                value *= 1099511628211ull;
            }
        }

        void add (float x) noexcept
        {
            std::uint32_t bits;
            std::memcpy (&bits, &x, sizeof (bits));
            add (bits);
        }

        std::uint64_t get() const noexcept  { return value; }

    private:
        std::uint64_t value = 14695981039346656037ull;
    };

    /** One step of the session: what the user or host does, then how long the
        audio runs afterwards. */
    struct Step
    {
        const char* name;
        std::function<void (EngineFixture&)> action;
        double seconds;
    };

    juce::MemoryBlock stateWithLoopAt44k()
    {
        StateBlocks::Block block;       // its parameter text sets the output to 1.5 dB
        block.sampleRate = 44100.0;
        block.storedLength = 66150;     // 1.5 s
        block.fraction = 0.3;
        return block.bytes();
    }

    std::vector<Step> session()
    {
        auto set = [] (std::initializer_list<std::pair<const char*, float>> values)
        {
            return [values = std::vector<std::pair<const char*, float>> (values)] (EngineFixture& f)
            {
                for (const auto& [id, value] : values)
                    f.setParameter (id, value);
            };
        };

        return {
            { "free take with all wear", [set] (EngineFixture& f)
                {
                    set ({ { "sync", 0.0f }, { "length", 1.0f }, { "wow", 1.0f }, { "flutter", 1.0f },
                           { "age", 1.0f }, { "drive", 0.9f }, { "mix", 0.85f }, { "feedback", 0.7f } }) (f);
                    f.engine().toggleRecord();
                },                                                                        1.25 },
            { "forward",                 [] (EngineFixture&) {},                          8.0 },
            { "reverse",                 set ({ { "reverse", 1.0f } }),                   4.0 },
            { "speed and level ramps",   set ({ { "reverse", 0.0f }, { "speed", 1.6f }, { "output", -3.0f } }), 3.0 },
            { "overdub",                 set ({ { "overdub", 1.0f }, { "speed", 0.7f } }), 3.0 },
            { "undo",                    [] (EngineFixture& f) { f.engine().requestUndoDub(); }, 1.5 },
            { "brake",                   [] (EngineFixture& f) { f.engine().beginTapeHold(); }, 0.6 },
            { "scrub",                   [] (EngineFixture& f) { f.engine().setScrubPosition (0.25f); }, 0.4 },
            { "scrub across the seam",   [] (EngineFixture& f) { f.engine().setScrubPosition (0.95f); }, 0.4 },
            { "release",                 [] (EngineFixture& f) { f.engine().endTapeHold(); }, 1.0 },
            { "restore at 44.1 kHz",     [] (EngineFixture& f)
                {
                    const auto state = stateWithLoopAt44k();
                    f.engine().setStateInformation (state.getData(), (int) state.getSize());
                },                                                                        3.0 },
            { "reverse overdub",         set ({ { "reverse", 1.0f }, { "overdub", 1.0f } }), 3.0 },
            { "long worn play",          set ({ { "reverse", 0.0f }, { "overdub", 0.0f }, { "speed", 1.0f } }), 12.0 },
        };
    }

    /** Runs the session in blocks of varying size, one hash per step. */
    class SessionRenderer
    {
    public:
        explicit SessionRenderer (EngineFixture& fixture) : f (fixture) {}

        std::uint64_t render (double seconds)
        {
            BitHash hash;
            const auto total = (int) (seconds * f.sampleRate());

            for (int done = 0; done < total;)
            {
                const int n = juce::jmin (nextBlockSize(), total - done);
                renderBlock (n, hash);
                done += n;
            }

            return hash.get();
        }

        int dropoutsSeen() const noexcept   { return dropouts; }

    private:
        int nextBlockSize() noexcept
        {
            // Odd sizes and single samples as well as the usual powers of two.
            static constexpr int sizes[] = { 512, 1, 37, 64, 256, 16, 500, 3, 128, 480, 2, 333 };
            return sizes[blockIndex++ % (int) std::size (sizes)];
        }

        void renderBlock (int n, BitHash& hash)
        {
            juce::AudioBuffer<float> block (f.numChannels(), n);

            for (int ch = 0; ch < f.numChannels(); ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, EngineFixture::ramp (ch, sampleCounter + i));

            f.processInPlace (block);
            sampleCounter += n;

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < f.numChannels(); ++ch)
                    hash.add (block.getSample (ch, i));

            // What the editor can read after the block is part of the result too.
            hash.add (f.engine().getLoopProgress());
            hash.add ((std::uint32_t) f.engine().getLoopState());

            // A dropout lasts longer than any block here, so none goes unseen.
            const bool inDropout = f.access().dropoutSamplesLeft() > 0;
            dropouts += inDropout && ! wasInDropout ? 1 : 0;
            wasInDropout = inDropout;
        }

        EngineFixture& f;
        int blockIndex = 0;
        int sampleCounter = 0;
        int dropouts = 0;
        bool wasInDropout = false;
    };

    juce::String hex (std::uint64_t value)
    {
        return "0x" + juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 16) + "ull";
    }
}

//==============================================================================
TEST (OutputChecksum, LongSessionRendersTheRecordedOutputBitForBit)
{
#if ! (defined (__GLIBC__) && defined (__x86_64__))
    GTEST_SKIP() << "the reference hashes were recorded with glibc's maths library on x86-64";
#endif

    struct Case { const char* name; int channels; std::vector<std::uint64_t> expected; };
    const Case cases[] = {
        { "stereo", 2, {
            0xa0b8fef1af232a46ull, 0x3d1fc0c5ce186018ull, 0xe83f19abf7bf2e9eull, 0x65d2158e3ed144ddull,
            0x225cfdd56a58dee8ull, 0x782e9c02671ed454ull, 0x9bf2bf5ba91db686ull, 0xbf17c150e60637aaull,
            0xf7724d1830555353ull, 0x77a72198426db5a5ull, 0x660e6ab14561c4bcull, 0x7e1906ad719aa8bbull,
            0xad1e09d0e008bc69ull } },
        { "mono", 1, {
            0x70adc3f585f508eaull, 0x1cda8e8b853f0cf8ull, 0xe9183f558e90feceull, 0xb1050992954ab252ull,
            0x7253760d40799472ull, 0xe894cceb66ea5d0aull, 0xf645a3f313c9769full, 0x161994107c61e9c2ull,
            0x73f9ca189def7089ull, 0x1ea7ac782835754eull, 0xcf9b83d07e214f11ull, 0x6098c84b478c3087ull,
            0x58489d8d7cdbb775ull } },
    };

    const auto steps = session();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_EQ (c.expected.size(), steps.size());

        EngineFixture f (48000.0, c.channels);
        SessionRenderer renderer (f);
        juce::String actual;
        int firstDifference = -1;

        for (size_t i = 0; i < steps.size(); ++i)
        {
            steps[i].action (f);
            const auto h = renderer.render (steps[i].seconds);
            actual << hex (h) << (i % 4 == 3 ? ",\n" : ", ");

            if (h != c.expected[i] && firstDifference < 0)
                firstDifference = (int) i;
        }

        // The session has to reach what it claims to cover.
        EXPECT_GE (renderer.dropoutsSeen(), 2);

        EXPECT_EQ (firstDifference, -1)
            << "first step whose output differs: \"" << steps[(size_t) juce::jmax (0, firstDifference)].name << "\"\n"
            << "hashes of this build:\n" << actual;
    }
}
