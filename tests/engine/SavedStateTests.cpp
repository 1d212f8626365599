/*
 * Tests the engine's saved-state block: a header, the parameter XML text with its terminating zero
 * byte, then the loop's sample rate, length, position as a fraction, and each channel's float
 * audio in turn. Blocks are written and read back, resampled to the reading engine's rate, damaged
 * in many ways to see which parts are still taken, and read into an unprepared engine where the
 * loop waits until the first prepareToPlay. Long loops are saved in chunks, with audio, restores
 * and other saves run between chunks through the onSaveChunkCopied hook, and onUnlockedResample
 * runs code while a restore resamples. EngineFixture and EngineAccess give a prepared engine and
 * reach into its loop fields; StateBlocks builds blocks field by field.
 */
#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
    // Used as rate and position values in the damaged blocks below.
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();

    /** Puts a known loop into a prepared engine as if it had been recorded. */
    void installLoop (EngineAccess& a, int length, double position,
                      const StateBlocks::SampleSource& sample = StateBlocks::distinctSample)
    {
        // Writes both channels and marks the loop as a finished recording: the record position is
        // the length, the state is playing, and the published length agrees; the loop buffer must
        // already be large enough, as in a prepared engine.
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                a.loopBuffer().setSample (channel, i, sample (channel, i));

        a.loopLengthSamples() = length;
        a.recordPosition() = length;
        a.playPosition() = position;
        a.loopState().store ((int) LoopState::playing);
        a.publishedLoopLength().store (length);
    }

    /** A second, recognisable loop for telling the current loop from a restored one. */
    float otherSample (int channel, int index)
    {
        // Values are multiples of 1/64, exact in float, e.g. channel 0 index 3 gives -0.5 + 3/64 =
        // -0.453125; channel 1 is a constant, so the two channels differ.
        return channel == 0 ? -0.5f + (float) (index % 7) / 64.0f : 0.25f;
    }

    std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
    {
        // Copies the block into a byte vector, so EXPECT_EQ compares element by element.
        auto* p = static_cast<const std::uint8_t*> (block.getData());
        return { p, p + block.getSize() };
    }

    void append (std::vector<std::uint8_t>& v, std::initializer_list<std::uint8_t> bytes)
    {
        // Appends the listed bytes as they stand.
        v.insert (v.end(), bytes);
    }

    void append (std::vector<std::uint8_t>& v, const juce::String& text)
    {
        auto* p = text.toRawUTF8();
        // Appends the UTF-8 bytes of the text without a terminating zero; callers add it
        // themselves where the block holds one.
        v.insert (v.end(), p, p + text.getNumBytesAsUTF8());
    }

    void setState (CorvaleAudioProcessor& engine, const juce::MemoryBlock& block)
    {
        // The engine takes the size as an int.
        engine.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock stateOf (CorvaleAudioProcessor& engine)
    {
        juce::MemoryBlock block;
        // Fills the block with whatever the engine writes for its current state.
        engine.getStateInformation (block);
        return block;
    }

    float outputOf (CorvaleAudioProcessor& engine)
    {
        // The output level in raw decibels.
        return engine.parameters.getRawParameterValue ("output")->load();
    }

    /** The parameter ids in the order the parameter state keeps its children:
        sorted by id, as JUCE's adapter table is. */
    const char* const sortedIds[] = { "age", "drive", "feedback", "flutter", "length", "mix", "output",
                                      "overdub", "reverse", "speed", "sync", "syncLength", "wow" };

    // Builds the exact text the engine writes for its parameters: declaration, blank line, CR LF
    // line ends, two-space indent, and one PARAM per id in sorted order; rootTag lets a test
    // expect a root name other than the default.
    juce::String expectedParameterText (CorvaleAudioProcessor& engine, const char* rootTag = "PARAMETERS")
    {
        juce::String text ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<");
        text << rootTag << ">\r\n";

        for (auto* id : sortedIds)
        {
            // The value as the parameter state serialises it: a double property.
            const auto value = juce::var ((double) engine.parameters.getRawParameterValue (id)->load());
            // Formatting through juce::var makes the number text match what the engine writes for
            // its double value property.
            text << "  <PARAM id=\"" << id << "\" value=\"" << value.toString() << "\"/>\r\n";
        }

        return text << "</" << rootTag << ">\r\n";
    }
}

//==============================================================================
TEST (SavedStateWriting, FreshEngineWritesHeaderParametersAndEmptyLoop)
{
    // A fresh engine has no loop, so the block ends with length 0 and position 0 and no audio
    // bytes follow.
    CorvaleAudioProcessor engine;
    const auto actual = bytesOf (stateOf (engine));

    std::vector<std::uint8_t> expected { 0x32, 0x57, 0x4C, 0x57,     // magic, "WLW2" from the top byte
                                         0x02, 0x00, 0x00, 0x00 };   // version 2
    append (expected, expectedParameterText (engine));
    append (expected, { 0x00 });
    append (expected, { 0x00, 0x00, 0x00, 0x00, 0x80, 0x88, 0xE5, 0x40 });   // 44100.0
    append (expected, { 0x00, 0x00, 0x00, 0x00 });                           // length 0
    append (expected, { 0, 0, 0, 0, 0, 0, 0, 0 });                           // position 0.0

    EXPECT_EQ (actual, expected);

    // Thirteen indented parameter lines, and CR LF as the only line end.
    const juce::String text (juce::CharPointer_UTF8 (reinterpret_cast<const char*> (actual.data()) + 8));
    // Each removed marker is 15 characters, so the length difference is 13 * 15 when every
    // parameter line has the same newline, indent and opening.
    EXPECT_EQ (text.length() - text.replace ("\r\n  <PARAM id=\"", "").length(), 13 * 15);
    // Once every CR LF pair is removed, no lone CR or LF may remain.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);
    EXPECT_TRUE (text.endsWith ("</PARAMETERS>\r\n"));
}

TEST (SavedStateWriting, LoopFieldsHoldRateLengthFractionAndBothChannels)
{
    // A fixture prepared at 48 kHz, so the saved rate differs from a fresh engine's.
    EngineFixture f (48000.0);
    const float channel0[] = { 0.5f, -0.25f, 1.0f };
    const float channel1[] = { 0.125f, 2.0f, -1.0f };
    // Channel 0's three samples are stored first, then channel 1's three, as the two runs of float
    // bytes below show.
    installLoop (f.access(), 3, 1.5, [&] (int ch, int i) { return ch == 0 ? channel0[i] : channel1[i]; });

    const auto actual = bytesOf (stateOf (f.engine()));

    std::vector<std::uint8_t> expected { 0x32, 0x57, 0x4C, 0x57, 0x02, 0x00, 0x00, 0x00 };
    append (expected, expectedParameterText (f.engine()));
    append (expected, { 0x00 });
    append (expected, { 0x00, 0x00, 0x00, 0x00, 0x00, 0x70, 0xE7, 0x40 });   // 48000.0
    append (expected, { 0x03, 0x00, 0x00, 0x00 });                           // 3 samples
    append (expected, { 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F });   // 1.5 / 3 = 0.5
    append (expected, { 0x00, 0x00, 0x00, 0x3F,  0x00, 0x00, 0x80, 0xBE,  0x00, 0x00, 0x80, 0x3F });   // 0.5, -0.25, 1
    append (expected, { 0x00, 0x00, 0x00, 0x3E,  0x00, 0x00, 0x00, 0x40,  0x00, 0x00, 0x80, 0xBF });   // 0.125, 2, -1

    EXPECT_EQ (actual, expected);
}

TEST (SavedStateWriting, ReplacesWhateverTheDestinationHeld)
{
    CorvaleAudioProcessor engine;
    // The destination starts with 100,000 zero bytes; the written block must equal a fresh save
    // and be smaller, so it replaced the old contents rather than appending to them.
    juce::MemoryBlock destination (100000, true);
    engine.getStateInformation (destination);

    EXPECT_EQ (destination, stateOf (engine));
    EXPECT_LT (destination.getSize(), (size_t) 100000);
}

// A restored root tag in lower case must be reproduced by the next save, not rewritten to the
// default.
TEST (SavedStateWriting, LowerCaseRootTagIsKeptInLaterBlocks)
{
    EngineFixture source (48000.0);
    // The source supplies a text with a non-default output, so the test can see that the block was
    // applied.
    source.setParameter ("output", 1.5f);

    CorvaleAudioProcessor engine;
    StateBlocks::Block lowerCase;
    lowerCase.text = expectedParameterText (source.engine(), "parameters");
    setState (engine, lowerCase.bytes());

    EXPECT_EQ (outputOf (engine), 1.5f);

    const auto block = stateOf (engine);
    juce::MemoryInputStream in (block, false);
    // Skips the magic and version ints; readString then returns the text up to its zero byte.
    in.readInt();
    in.readInt();
    EXPECT_EQ (in.readString(), expectedParameterText (engine, "parameters"));
}

//==============================================================================
namespace
{
    // One write at writeRate and one read at readRate; the expected length is storedLength *
    // readRate / writeRate rounded, e.g. 96000 at 96 kHz read at 48 kHz gives 48000.
    struct RoundTripCase
    {
        const char* name;
        double writeRate, readRate;
        int storedLength;
        double position;
        int expectedLength;
        // Zero skips the per-sample check, used where the rates do not divide evenly and samples
        // are interpolated.
        int strideOfStoredSamples;   // > 0: sample i equals stored sample i × stride
    };

    // Writes a block from an engine at the case's writing rate holding the distinct sample loop.
    juce::MemoryBlock blockWrittenBy (const RoundTripCase& c)
    {
        EngineFixture writer (c.writeRate);
        installLoop (writer.access(), c.storedLength, c.position);
        return stateOf (writer.engine());
    }

    /** The block read by an engine at the case's reading rate: the loop, its
        position and what the engine publishes. */
    void expectRoundTrip (const RoundTripCase& c, const juce::MemoryBlock& block)
    {
        EngineFixture reader (c.readRate);
        // Marks undo available beforehand so the test can see the restore clear it.
        reader.access().undoAvailable().store (true);
        setState (reader.engine(), block);
        auto& r = reader.access();

        // The position is carried as a fraction of the stored length, e.g. 24000 / 96000 = 0.25,
        // which at 48000 samples gives 12000.
        const double fraction = c.position / c.storedLength;
        EXPECT_EQ (r.loopLengthSamples(), c.expectedLength);
        EXPECT_EQ (r.recordPosition(), c.expectedLength);
        EXPECT_EQ (r.playPosition(), c.expectedLength * fraction);
        EXPECT_EQ (r.publishedLoopLength().load(), c.expectedLength);
        EXPECT_EQ (r.publishedProgress().load(), (float) fraction);
        EXPECT_EQ (reader.engine().getLoopState(), LoopState::playing);
        // A restored loop starts a new take history, and a prepared engine applies it at once, so
        // nothing stays pending.
        EXPECT_FALSE (reader.engine().canUndoDub());
        EXPECT_FALSE (r.restorePending());
        EXPECT_EQ (r.restoredLoop().getNumSamples(), 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            // The loop is the start of the stored one.
            EXPECT_EQ (r.loopBuffer().getSample (channel, 0), StateBlocks::distinctSample (channel, 0));

            if (c.strideOfStoredSamples > 0)
            {
                int mismatches = 0;

                for (int i = 0; i < c.expectedLength; ++i)
                    mismatches += r.loopBuffer().getSample (channel, i)
                                  != StateBlocks::distinctSample (channel, i * c.strideOfStoredSamples);

                EXPECT_EQ (mismatches, 0);
            }

            // Nothing beyond the loop: the buffer was cleared before the new loop went in.
            EXPECT_EQ (r.loopBuffer().getSample (channel, c.expectedLength), 0.0f);
        }
    }
}

TEST (SavedStateRoundTrip, LoopComesBackResampledToTheReadingRate)
{
    // Rounding worked: 100 * 48000 / 44100 = 108.84 gives 109; 5 * 48000 / 96000 = 2.5 gives 3,
    // away from zero; 1411200 samples at 44.1 kHz give 1536000 at 48 kHz.
    const RoundTripCase cases[] = {
        { "same rate",                 48000.0, 48000.0, 12345,   3000.5, 12345,   1 },
        { "96 kHz to 48 kHz",          96000.0, 48000.0, 96000,   24000.0, 48000,  2 },
        { "44.1 kHz to 48 kHz",        44100.0, 48000.0, 44100,   0.0,     48000,  0 },
        { "32 s at 44.1 kHz to 48 kHz", 44100.0, 48000.0, 1411200, 705600.0, 1536000, 0 },
        { "108.84 rounds to 109",      44100.0, 48000.0, 100,     50.0,    109,     0 },
        { "2.5 rounds away from zero", 96000.0, 48000.0, 5,       1.0,     3,       2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        expectRoundTrip (c, blockWrittenBy (c));
    }
}

// Loops far above the device rates must come back whole at their own rate and decimated by 8 or 16
// at 48 kHz.
TEST (SavedStateRoundTrip, LoopsAbove192kHzComeBackWholeAndResampled)
{
    // 32 s, the longest loop, written once per rate (each engine holds
    // hundreds of megabytes) and read at its own rate and at 48 kHz.
    const RoundTripCase cases[][2] = {
        { { "32 s at 384 kHz",           384000.0, 384000.0, 12288000, 3072000.0, 12288000, 1 },
          { "32 s at 384 kHz to 48 kHz", 384000.0, 48000.0,  12288000, 3072000.0, 1536000,  8 } },
        { { "32 s at 768 kHz",           768000.0, 768000.0, 24576000, 6144000.0, 24576000, 1 },
          { "32 s at 768 kHz to 48 kHz", 768000.0, 48000.0,  24576000, 6144000.0, 1536000,  16 } },
    };

    for (const auto& pair : cases)
    {
        // Both cases of a pair share writeRate and storedLength, so one written block serves both
        // reads.
        const auto block = blockWrittenBy (pair[0]);

        for (const auto& c : pair)
        {
            SCOPED_TRACE (c.name);
            expectRoundTrip (c, block);
        }
    }
}

TEST (SavedStateRoundTrip, SameRateReproducesLoopAndPositionExactly)
{
    EngineFixture writer (44100.0);
    installLoop (writer.access(), 4410, 1102.5);
    // Non-default parameters show that the parameter text travels with the loop.
    writer.setParameter ("wow", 0.5f);
    writer.setParameter ("reverse", 1.0f);

    EngineFixture reader (44100.0);
    setState (reader.engine(), stateOf (writer.engine()));

    EXPECT_EQ (reader.access().playPosition(), 1102.5);
    EXPECT_EQ (reader.rawParameter ("wow"), 0.5f);
    EXPECT_EQ (reader.rawParameter ("reverse"), 1.0f);

    // What the reader writes back is byte for byte what it was given.
    EXPECT_EQ (stateOf (reader.engine()), stateOf (writer.engine()));
}

// 32 s at 218.75 kHz is 7000000 samples; at 48 kHz the floor of 32 s at 192 kHz gives 6144000; at
// 384 kHz and beyond 768 kHz the limit is 32 s plus four spare samples.
TEST (SavedStateRoundTrip, StoredLengthAboveTheLimitReadsBothChannelsFromTheirOffsets)
{
    // The reader takes what an engine at the block's rate could have written,
    // 32 s and the spare samples, and never less than 32 s at 192 kHz; rates
    // above the fastest the engine runs at take that rate's limit.
    struct Case
    {
        const char* name;
        double rate;
        int storedLength, takenLength;
    };

    const Case cases[] = {
        { "48 kHz, more than 32 s at 192 kHz",      48000.0,   7000000,  6144000 },
        { "218.75 kHz, exactly 32 s",               218750.0,  7000000,  7000000 },
        { "384 kHz, more than 32 s",                384000.0,  12288010, 12288004 },
        { "a rate beyond 768 kHz, more than 32 s at 768 kHz", 1.0e9, 24576010, 24576004 },
    };

    // Distinct from one sample to the next, and from one channel to the other,
    // and exact in a float.
    const auto sample = [] (int channel, int i)
    {
        // The numerator stays between 1 and 8388593, below 2^24, so every value is exact in float,
        // and channel 1 is channel 0 negated.
        return (float) (i % 8388593 + 1) / 8388608.0f * (channel == 0 ? 1.0f : -1.0f);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        StateBlocks::Block layout;
        layout.sampleRate = c.rate;
        layout.storedLength = c.storedLength;
        layout.fraction = 0.5;
        layout.sample = sample;

        // An unprepared engine keeps the loop pending, so restoredLoop holds the stored samples at
        // the block's rate, not resampled.
        CorvaleAudioProcessor engine;
        EngineAccess a (engine);
        setState (engine, layout.bytes());

        ASSERT_TRUE (a.restorePending());
        ASSERT_EQ (a.restoredLoop().getNumSamples(), c.takenLength);
        EXPECT_EQ (a.restoredSampleRate(), c.rate);
        EXPECT_EQ (a.restoredPositionFraction(), 0.5);

        // Checking the last taken sample of channel 1 shows it was read from that channel's own
        // offset, after all of channel 0's stored samples, not after the taken ones.
        for (int i : { 0, 1, c.takenLength / 2, c.takenLength - 1 })
            for (int channel = 0; channel < 2; ++channel)
                EXPECT_EQ (a.restoredLoop().getSample (channel, i), sample (channel, i)) << "sample " << i;
    }
}

//==============================================================================
namespace
{
    // One block and what a reader must take from it: the parameters, the loop, or either alone.
    struct FailureCase
    {
        const char* name;
        juce::MemoryBlock block;
        bool restoresParameters;
        bool takesLoop;
        double takenRate = 0.0;      // the rate a taken loop is kept with
        int takenLength = 0;         // samples per channel of a taken loop
        double takenFraction = 0.0;
        // At 48 kHz, e.g. 100 samples taken at 24 kHz play as 200.
        int lengthAt48k = 0;         // the loop a prepared 48 kHz engine then plays
    };

    // A block with the default text and samples but the given version, rate, length and fraction.
    StateBlocks::Block loopBlock (int version, double rate, int length, double fraction)
    {
        StateBlocks::Block b;
        b.version = version;
        b.sampleRate = rate;
        b.storedLength = length;
        b.fraction = fraction;
        return b;
    }

    juce::MemoryBlock withText (StateBlocks::Block b, const juce::String& text)
    {
        b.text = text;
        return b.bytes();
    }

    juce::MemoryBlock withTextBytes (StateBlocks::Block b, const juce::MemoryBlock& bytes)
    {
        b.textBytes = bytes;
        return b.bytes();
    }

    // Removes the given number of bytes from the end of the block.
    juce::MemoryBlock cutBy (StateBlocks::Block b, int bytes)
    {
        b.cutBytes = bytes;
        return b.bytes();
    }

    // The first n bytes, as a block damaged after them would hold.
    juce::MemoryBlock firstBytes (const juce::MemoryBlock& block, size_t n)
    {
        return { block.getData(), n };
    }

    // Cut sizes for the 100-sample block: the audio is 100 * 2 * 4 = 800 bytes and the rate,
    // length and position fields are 8 + 4 + 8 = 20, so cutting 20 + 800 ends the block at its
    // text, 16 + 800 leaves four rate bytes, 10 + 800 leaves the rate and two length bytes, and 4
    // + 800 leaves half the position.
    std::vector<FailureCase> failureCases()
    {
        const auto valid = loopBlock (2, 24000.0, 100, 0.5).bytes();
        // The parameter text on its own, for the framework-form cases.
        const auto paramsOnly = juce::String (StateBlocks::outputOnlyXml (1.5f));

        juce::MemoryBlock juceHeaderOnly;
        {
            // The stream sits in its own scope so it has written into juceHeaderOnly before the
            // block is used.
            juce::MemoryOutputStream out (juceHeaderOnly, false);
            out.writeInt (StateBlocks::juceXmlMagic);
            out.writeInt (5);   // exactly 8 bytes: the framework's form needs more
        }

        // Columns: name, block, whether the output of 1.5 is applied, whether the loop is taken,
        // and the taken rate, length, fraction and 48 kHz length. Versions below 2 give parameters
        // only; an unusable rate is taken as 1 Hz, whose 100 samples at 48 kHz fill the 1536000
        // cap; positions clamp to 0..1 with NaN as 0; text that is not valid UTF-8, is nested too
        // deep or has another root leaves the parameters alone.
        return {
            { "empty block",                     {},                             false, false },
            { "1 byte",                          firstBytes (valid, 1),          false, false },
            { "2 bytes",                         firstBytes (valid, 2),          false, false },
            { "3 bytes",                         firstBytes (valid, 3),          false, false },
            { "4 bytes not magic",               StateBlocks::rawBytes ({ 'W', 'L', 'W', '2' }), false, false },
            { "6 bytes not magic",               StateBlocks::rawBytes ({ 1, 2, 3, 4, 5, 6 }),    false, false },
            { "8 bytes, framework header only",  juceHeaderOnly,                 false, false },
            { "ends after magic",                firstBytes (valid, 4),          false, false },
            { "ends inside version",             firstBytes (valid, 6),          false, false },
            { "version 1 with loop",             loopBlock (1, 24000.0, 100, 0.5).bytes(),  true, false },
            { "version 0 with loop",             loopBlock (0, 24000.0, 100, 0.5).bytes(),  true, false },
            { "version -1 with loop",            loopBlock (-1, 24000.0, 100, 0.5).bytes(), true, false },
            { "version 3 read as 2",             loopBlock (3, 24000.0, 100, 0.5).bytes(),  true, true, 24000.0, 100, 0.5, 200 },
            { "version 2",                       valid,                          true, true, 24000.0, 100, 0.5, 200 },
            { "lower-case root tag",             withText (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::outputOnlyXml (1.5f, "parameters")),
                                                                                 true, true, 24000.0, 100, 0.5, 200 },
            { "other root tag",                  withText (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::outputOnlyXml (1.5f, "STATE")),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "text not XML",                    withText (loopBlock (2, 24000.0, 100, 0.5), "not xml at all"),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "no text",                         withText (loopBlock (2, 24000.0, 100, 0.5), {}),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "text valid UTF-8 in a comment",   withTextBytes (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::outputOnlyXmlWithComment (1.5f, { 0xC3, 0xA9 })),
                                                                                 true, true, 24000.0, 100, 0.5, 200 },
            { "text with a lone lead byte",      withTextBytes (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::outputOnlyXmlWithComment (1.5f, { 0xC3, 0x20 })),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "text with a stray continuation byte", withTextBytes (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::outputOnlyXmlWithComment (1.5f, { 0xA9 })),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "text ending in a lead byte",      withTextBytes (loopBlock (2, 24000.0, 100, 0.5), [] { auto m = StateBlocks::outputOnlyXmlWithComment (1.5f, {}); m.append ("\xF0", 1); return m; }()),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "text nested 255 deep",            withText (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::deeplyNestedXml (254)),
                                                                                 true, true, 24000.0, 100, 0.5, 200 },
            { "text nested 100,000 deep",        withText (loopBlock (2, 24000.0, 100, 0.5), StateBlocks::deeplyNestedXml (100000)),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "processing instruction before the root", withText (loopBlock (2, 24000.0, 100, 0.5), "<?xml version=\"1.0\"?><?app x?><PARAMETERS><PARAM id=\"output\" value=\"1.5\"/></PARAMETERS>"),
                                                                                 true, true, 24000.0, 100, 0.5, 200 },
            { "processing instruction in the root", withText (loopBlock (2, 24000.0, 100, 0.5), "<PARAMETERS><?app x?> text<PARAM id=\"output\" value=\"1.5\"/></PARAMETERS>"),
                                                                                 false, true, 24000.0, 100, 0.5, 200 },
            { "framework XML form",              StateBlocks::juceXmlForm (paramsOnly),       true, false },
            { "framework XML form, processing instruction in the root", StateBlocks::juceXmlFormOfBytes ([] { juce::MemoryBlock m; m.append ("<PARAMETERS><?a?>b</PARAMETERS>", 31); return m; }()),
                                                                                 false, false },
            { "framework XML form, lone lead byte", StateBlocks::juceXmlFormOfBytes (StateBlocks::outputOnlyXmlWithComment (1.5f, { 0xE2, 0x82 })), false, false },
            { "framework XML form, valid UTF-8", StateBlocks::juceXmlFormOfBytes (StateBlocks::outputOnlyXmlWithComment (1.5f, { 0xE2, 0x82, 0xAC })), true, false },
            { "framework XML form, nested 100,000 deep", StateBlocks::juceXmlFormOfBytes ([] { juce::MemoryBlock m; m.append (StateBlocks::deeplyNestedXml (100000).toRawUTF8(), StateBlocks::deeplyNestedXml (100000).getNumBytesAsUTF8()); return m; }()),
                                                                                 false, false },
            { "framework XML form, other tag",   StateBlocks::juceXmlForm (StateBlocks::outputOnlyXml (1.5f, "STATE")), false, false },
            { "ends after the text",             cutBy (loopBlock (2, 24000.0, 100, 0.5), 20 + 800), true, false },
            { "ends inside the rate",            cutBy (loopBlock (2, 24000.0, 100, 0.5), 16 + 800), true, false },
            { "ends inside the length",          cutBy (loopBlock (2, 24000.0, 100, 0.5), 10 + 800), true, false },
            { "ends inside the position",        cutBy (loopBlock (2, 24000.0, 100, 0.5), 4 + 800),  true, false },
            { "length 0",                        loopBlock (2, 24000.0, 0, 0.5).bytes(),  true, false },
            { "negative length",                 [] { auto b = loopBlock (2, 24000.0, -100, 0.5); b.audioSamples = 100; return b.bytes(); }(),
                                                                                 true, false },
            { "audio one byte short",            cutBy (loopBlock (2, 24000.0, 100, 0.5), 1), true, false },
            { "rate 1.0",                        loopBlock (2, 1.0, 100, 0.5).bytes(),      true, true, 1.0, 100, 0.5, 1536000 },
            { "rate 0",                          loopBlock (2, 0.0, 100, 0.5).bytes(),      true, true, 1.0, 100, 0.5, 1536000 },
            { "rate negative",                   loopBlock (2, -48000.0, 100, 0.5).bytes(), true, true, 1.0, 100, 0.5, 1536000 },
            { "rate NaN",                        loopBlock (2, nan, 100, 0.5).bytes(),      true, true, 1.0, 100, 0.5, 1536000 },
            { "rate +inf",                       loopBlock (2, inf, 100, 0.5).bytes(),      true, true, 1.0, 100, 0.5, 1536000 },
            { "rate -inf",                       loopBlock (2, -inf, 100, 0.5).bytes(),     true, true, 1.0, 100, 0.5, 1536000 },
            { "position 2.5",                    loopBlock (2, 24000.0, 100, 2.5).bytes(),  true, true, 24000.0, 100, 1.0, 200 },
            { "position -0.5",                   loopBlock (2, 24000.0, 100, -0.5).bytes(), true, true, 24000.0, 100, 0.0, 200 },
            { "position NaN",                    loopBlock (2, 24000.0, 100, nan).bytes(),  true, true, 24000.0, 100, 0.0, 200 },
            { "position +inf",                   loopBlock (2, 24000.0, 100, inf).bytes(),  true, true, 24000.0, 100, 1.0, 200 },
        };
    }
}

// For each block, a prepared engine and a waiting one must change only what that block carries and
// keep the rest as it was.
TEST (SavedStateReading, EveryBlockTouchesOnlyWhatItCarries)
{
    // The parameter text of these blocks is the same outputOnlyXml; the cuts
    // above that reach into it are measured from the end, past the audio.
    for (const auto& c : failureCases())
    {
        SCOPED_TRACE (c.name);

        // A prepared engine with a loop playing.
        EngineFixture f (48000.0);
        auto& a = f.access();
        installLoop (a, 1000, 250.0, otherSample);
        // Undo is set up so the test can see a taken loop clear it and a refused one keep it.
        a.undoAvailable().store (true);
        a.undoLengthSamples() = 1000;

        setState (f.engine(), c.block);

        // 1.5 is outputOnlyXml's level; otherwise the output must still read 0, as it did before
        // the block.
        EXPECT_EQ (outputOf (f.engine()), c.restoresParameters ? 1.5f : 0.0f);
        // A prepared engine applies any loop it takes at once, so nothing is ever left pending.
        EXPECT_FALSE (a.restorePending());

        if (c.takesLoop)
        {
            EXPECT_EQ (a.loopLengthSamples(), c.lengthAt48k);
            // The fraction maps onto the 48 kHz length, e.g. 0.5 of 200 is 100, and must be finite
            // even for a NaN or infinite stored position.
            EXPECT_EQ (a.playPosition(), c.lengthAt48k * c.takenFraction);
            EXPECT_TRUE (std::isfinite (a.playPosition()));
            EXPECT_EQ (a.publishedProgress().load(), (float) c.takenFraction);
            EXPECT_EQ (a.loopBuffer().getSample (0, 0), StateBlocks::distinctSample (0, 0));
            EXPECT_EQ (a.loopBuffer().getSample (1, 0), StateBlocks::distinctSample (1, 0));
            EXPECT_FALSE (f.engine().canUndoDub());
        }
        else
        {
            // A refused loop leaves the old loop, head, state and undo copy exactly as installLoop
            // and the undo setup left them.
            EXPECT_EQ (a.loopLengthSamples(), 1000);
            EXPECT_EQ (a.playPosition(), 250.0);
            EXPECT_EQ (a.loopBuffer().getSample (0, 3), otherSample (0, 3));
            EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
            EXPECT_TRUE (f.engine().canUndoDub());
        }

        // An engine not yet prepared, with an earlier loop still pending.
        CorvaleAudioProcessor waiting;
        EngineAccess w (waiting);
        // The earlier pending loop carries output 0, so a later 1.5 can only come from c.block.
        StateBlocks::Block earlier = loopBlock (2, 44100.0, 500, 0.25);
        earlier.text = StateBlocks::outputOnlyXml (0.0f);
        earlier.sample = otherSample;
        setState (waiting, earlier.bytes());
        ASSERT_TRUE (w.restorePending());

        setState (waiting, c.block);

        EXPECT_EQ (outputOf (waiting), c.restoresParameters ? 1.5f : 0.0f);
        // The waiting engine stays unprepared, so a pending loop remains whether or not c.block
        // replaced it.
        EXPECT_TRUE (w.restorePending());
        EXPECT_EQ (waiting.getLoopState(), LoopState::empty);

        if (c.takesLoop)
        {
            // The new pending loop is kept at its own rate and length, unresampled; sample 1 tells
            // it from otherSample.
            EXPECT_EQ (w.restoredLoop().getNumSamples(), c.takenLength);
            EXPECT_EQ (w.restoredSampleRate(), c.takenRate);
            EXPECT_EQ (w.restoredPositionFraction(), c.takenFraction);
            EXPECT_EQ (w.restoredLoop().getSample (0, 1), StateBlocks::distinctSample (0, 1));
        }
        else
        {
            // A block without a usable loop leaves the earlier pending loop whole: its 500
            // samples, 44.1 kHz rate and 0.25 fraction.
            EXPECT_EQ (w.restoredLoop().getNumSamples(), 500);
            EXPECT_EQ (w.restoredSampleRate(), 44100.0);
            EXPECT_EQ (w.restoredPositionFraction(), 0.25);
            EXPECT_EQ (w.restoredLoop().getSample (0, 1), otherSample (0, 1));
        }
    }
}

TEST (SavedStateReading, InvalidRateStretchesTheStartOfTheLoopToCapacity)
{
    // Rate 1 Hz read at 48 kHz: every stored sample lasts 48,000 samples, and
    // 100 stored samples would need 4,800,000: cut at 1,536,000.
    EngineFixture f (48000.0);
    // Rate 0 counts as unusable and is taken as 1 Hz.
    setState (f.engine(), loopBlock (2, 0.0, 100, 0.0).bytes());
    auto& a = f.access();

    ASSERT_EQ (a.loopLengthSamples(), 1536000);

    for (int channel = 0; channel < 2; ++channel)
    {
        // Stored sample k lands exactly at k * 48000, for the 32 stored samples that fit within
        // the cap.
        for (int k = 0; k < 32; ++k)
            EXPECT_EQ (a.loopBuffer().getSample (channel, k * 48000), StateBlocks::distinctSample (channel, k));

        // Halfway between two stored samples: t = 0.5 exactly.
        const float s0 = StateBlocks::distinctSample (channel, 3), s1 = StateBlocks::distinctSample (channel, 4);
        // Linear interpolation between stored samples 3 and 4.
        EXPECT_EQ (a.loopBuffer().getSample (channel, 3 * 48000 + 24000), s0 + (s1 - s0) * 0.5f);
        // The first sample past the cap must be zero, so nothing beyond the loop remains.
        EXPECT_EQ (a.loopBuffer().getSample (channel, 1536000), 0.0f);
    }
}

TEST (SavedStateReading, LastStoredSampleIsHeldAtTheEndOfAnUpsampledLoop)
{
    // 3 samples at 24 kHz read at 48 kHz: 6 samples, x = i / 2; the last one
    // interpolates from the last stored sample towards itself.
    EngineFixture f (48000.0);
    auto b = loopBlock (2, 24000.0, 3, 0.0);
    const float stored[] = { 0.0f, 1.0f, -1.0f };
    b.sample = [&] (int, int i) { return stored[i]; };
    setState (f.engine(), b.bytes());

    // With x = i / 2: i = 1 lies between 0 and 1 and gives 0.5; i = 3 lies between 1 and -1 and
    // gives 0; i = 5 is x = 2.5, past the last stored sample, and gives -1.
    const float expected[] = { 0.0f, 0.5f, 1.0f, 0.0f, -1.0f, -1.0f };
    auto& a = f.access();
    ASSERT_EQ (a.loopLengthSamples(), 6);

    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (a.loopBuffer().getSample (1, i), expected[i]) << "sample " << i;
}

//==============================================================================
TEST (SavedStatePending, LoopReadBeforeFirstPrepareStartsPlayingAtThePreparedRate)
{
    CorvaleAudioProcessor engine;
    EngineAccess a (engine);
    // 240 samples at 24 kHz with the head at a quarter, and the default text with output 1.5.
    setState (engine, loopBlock (2, 24000.0, 240, 0.25).bytes());

    // The parameters change at once; the loop waits for a sample rate.
    EXPECT_EQ (outputOf (engine), 1.5f);
    EXPECT_TRUE (a.restorePending());
    EXPECT_EQ (engine.getLoopState(), LoopState::empty);
    EXPECT_EQ (a.loopBuffer().getNumSamples(), 0);

    // The first prepare supplies a rate: 240 samples at 24 kHz become 480 at 48 kHz, and a quarter
    // of 480 is 120.
    engine.prepareToPlay (48000.0, 512);

    EXPECT_EQ (engine.getLoopState(), LoopState::playing);
    EXPECT_EQ (a.loopLengthSamples(), 480);
    EXPECT_EQ (a.playPosition(), 120.0);
    EXPECT_EQ (a.publishedLoopLength().load(), 480);
    EXPECT_EQ (a.publishedProgress().load(), 0.25f);
    EXPECT_FALSE (a.restorePending());
    EXPECT_EQ (a.restoredLoop().getNumSamples(), 0);

    // Doubling the rate puts every stored sample at an even index.
    for (int i = 0; i < 240; ++i)
        ASSERT_EQ (a.loopBuffer().getSample (0, 2 * i), StateBlocks::distinctSample (0, i)) << i;

    // Applied once: from now on it is the loop that plays, and a later prepare
    // keeps it as it keeps any playing loop.
    engine.prepareToPlay (48000.0, 512);
    EXPECT_EQ (engine.getLoopState(), LoopState::playing);
    EXPECT_EQ (a.loopLengthSamples(), 480);
    EXPECT_EQ (a.playPosition(), 120.0);
    // Sample 2 still holds stored sample 1, so the second prepare did not resample the loop again.
    EXPECT_EQ (a.loopBuffer().getSample (0, 2), StateBlocks::distinctSample (0, 1));
}

// A second pending loop replaces the first completely, including its rate and position, rather
// than merging with it.
TEST (SavedStatePending, LaterBlockWithALoopReplacesThePendingOneWhole)
{
    CorvaleAudioProcessor engine;
    EngineAccess a (engine);
    setState (engine, loopBlock (2, 24000.0, 240, 0.25).bytes());

    auto second = loopBlock (2, 96000.0, 960, 0.75);
    second.sample = otherSample;
    setState (engine, second.bytes());

    engine.prepareToPlay (48000.0, 512);
    // 960 samples at 96 kHz become 480 at 48 kHz; 0.75 of 480 is 360, and stride 2 puts stored
    // sample 2 at index 1.
    EXPECT_EQ (a.loopLengthSamples(), 480);
    EXPECT_EQ (a.playPosition(), 360.0);
    EXPECT_EQ (a.loopBuffer().getSample (0, 1), otherSample (0, 2));
}

// A later block with length 0 still applies its parameters but leaves the pending loop and its
// rate and fraction.
TEST (SavedStatePending, LaterBlockWithoutALoopLeavesThePendingOne)
{
    CorvaleAudioProcessor engine;
    EngineAccess a (engine);
    setState (engine, loopBlock (2, 24000.0, 240, 0.25).bytes());

    auto noLoop = loopBlock (2, 96000.0, 0, 0.75);
    noLoop.text = StateBlocks::outputOnlyXml (-6.0f);
    setState (engine, noLoop.bytes());

    EXPECT_EQ (outputOf (engine), -6.0f);
    EXPECT_EQ (a.restoredSampleRate(), 24000.0);
    EXPECT_EQ (a.restoredPositionFraction(), 0.25);

    engine.prepareToPlay (48000.0, 512);
    EXPECT_EQ (a.loopLengthSamples(), 480);
    EXPECT_EQ (a.playPosition(), 120.0);
}

// Restoring while recording or armed must end the take, start playing the restored loop and
// discard the undo copy.
TEST (SavedStatePending, RestoreDuringATakeDropsTheTakeAndTheUndoCopy)
{
    struct Case { const char* name; LoopState state; int countdown; };
    const Case cases[] = {
        { "recording", LoopState::recording, 0 },
        { "armed",     LoopState::armed,     -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);
        auto& a = f.access();
        installLoop (a, 2000, 10.0);
        a.loopState().store ((int) c.state);
        a.recordTargetSamples() = 48000;
        a.recordPosition() = 1234;
        // -1 for the armed case; the test only checks that the restore leaves this value as it
        // was.
        a.syncCountdownSamples() = c.countdown;
        a.undoAvailable().store (true);
        a.undoLengthSamples() = 2000;

        // 300 samples at the engine's own rate are taken unresampled; 0.5 of 300 places the head
        // at 150.
        setState (f.engine(), loopBlock (2, 48000.0, 300, 0.5).bytes());

        EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
        EXPECT_FALSE (f.engine().canUndoDub());
        EXPECT_EQ (a.undoLengthSamples(), 0);
        EXPECT_EQ (a.loopLengthSamples(), 300);
        EXPECT_EQ (a.recordPosition(), 300);
        EXPECT_EQ (a.playPosition(), 150.0);
        // What the restore does not own stays as it was.
        EXPECT_EQ (a.recordTargetSamples(), 48000);
        EXPECT_EQ (a.syncCountdownSamples(), c.countdown);
    }
}

// A save made while the loop is still pending must write that pending loop rather than the
// engine's empty one.
TEST (SavedStatePending, SavingBeforeTheFirstPrepareKeepsThePendingLoop)
{
    auto layout = loopBlock (2, 96000.0, 960, 0.75);
    // An empty text keeps the parameter part of the block short; only the loop fields are compared
    // below.
    layout.text = {};
    const auto original = layout.bytes();

    CorvaleAudioProcessor engine;
    setState (engine, original);
    const auto saved = stateOf (engine);

    // Everything after the parameter text is the pending loop, byte for byte.
    const auto loopFieldBytes = (size_t) (20 + 960 * 8);
    ASSERT_GE (saved.getSize(), loopFieldBytes);
    EXPECT_EQ (std::memcmp (static_cast<const char*> (saved.getData()) + saved.getSize() - loopFieldBytes,
                            static_cast<const char*> (original.getData()) + original.getSize() - loopFieldBytes,
                            loopFieldBytes), 0);

    // And a fresh engine given that block plays the loop.
    EngineFixture f (48000.0);
    setState (f.engine(), saved);
    EXPECT_EQ (f.access().loopLengthSamples(), 480);
    EXPECT_EQ (f.access().playPosition(), 360.0);
    // Read at 48 kHz the 96 kHz loop halves, so index 5 holds stored sample 10.
    EXPECT_EQ (f.access().loopBuffer().getSample (1, 5), StateBlocks::distinctSample (1, 10));

    // Once applied, the engine writes its own loop again.
    engine.prepareToPlay (48000.0, 512);
    // After the pending loop is applied, the engine writes its own 48 kHz loop, the same block f
    // writes.
    EXPECT_EQ (stateOf (engine), stateOf (f.engine()));
}

TEST (SavedStateReading, ParameterValueThatIsNotANumberIsIgnored)
{
    // An ignored entry is one the state does not hold: the parameter state
    // gives such a parameter its default (0 dB for "output").
    struct Case { const char* name; const char* value; float expectedOutput; };
    const Case cases[] = {
        { "nan",      "nan",  0.0f },
        { "NaN",      "NaN",  0.0f },
        { "-nan",     "-nan", 0.0f },
        { "a number", "1.5",  1.5f },
        { "infinite", "inf",  0.0f },   // no number either
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);
        f.setParameter ("output", -6.0f);

        auto block = loopBlock (2, 48000.0, 480, 0.0);
        // Output is followed by a valid mix entry, to show that one unusable value does not stop
        // the rest of the text.
        block.text = juce::String ("<PARAMETERS><PARAM id=\"output\" value=\"") + c.value + "\"/>"
                   + "<PARAM id=\"mix\" value=\"0.25\"/></PARAMETERS>";
        setState (f.engine(), block.bytes());

        // Unusable output values give the default 0 dB, not the -6 set beforehand.
        EXPECT_EQ (f.rawParameter ("output"), c.expectedOutput);
        EXPECT_EQ (f.rawParameter ("mix"), 0.25f);   // the rest of the state still applies
        EXPECT_EQ (f.access().loopLengthSamples(), 480);

        // The loop plays as finite audio.
        const auto out = f.run (2048);
        int nonFinite = 0;

        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            for (int i = 0; i < out.getNumSamples(); ++i)
                nonFinite += ! std::isfinite (out.getSample (ch, i));

        EXPECT_EQ (nonFinite, 0);
    }
}

// NaN mix and age must be dropped before they reach the audio; mix falls back to its default of 1.
TEST (SavedStateReading, MixThatIsNotANumberDoesNotReachTheAudio)
{
    EngineFixture f (48000.0);
    auto block = loopBlock (2, 48000.0, 480, 0.0);
    block.text = "<PARAMETERS><PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"age\" value=\"nan\"/></PARAMETERS>";
    setState (f.engine(), block.bytes());

    // The table's default for mix is 1.
    EXPECT_EQ (f.rawParameter ("mix"), 1.0f);
    const auto out = f.run (2048);

    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << "channel " << ch << " sample " << i;
}

//==============================================================================
TEST (SavedStateUnlockedRestore, ResamplingRunsWhileTheAudioThreadCanTakeTheLock)
{
    EngineFixture reader (48000.0);
    auto& a = reader.access();
    int calls = 0;
    bool lockWasFree = false;

    // The hook runs while the restore resamples with the lock released; it runs once per resample.
    a.onUnlockedResample() = [&]
    {
        ++calls;

        // Another thread, as the audio thread would, takes the lock mid-resample
        // and runs a whole block under it.
        std::thread audio ([&]
        {
            // tryEnter from another thread succeeds only if the restore is not holding the loop
            // lock at this point.
            lockWasFree = a.loopLock().tryEnter();

            if (lockWasFree)
            {
                a.loopLock().exit();
                // A full audio block runs on this thread while the restore is still in progress.
                reader.run (64);
            }
        });

        // Joined inside the hook, so the audio block has finished before the restore continues.
        audio.join();
    };

    setState (reader.engine(), loopBlock (2, 24000.0, 240, 0.25).bytes());

    EXPECT_EQ (calls, 1);
    EXPECT_TRUE (lockWasFree);
    EXPECT_EQ (reader.engine().getLoopState(), LoopState::playing);
    EXPECT_EQ (a.loopLengthSamples(), 480);
    EXPECT_EQ (a.playPosition(), 120.0);
    EXPECT_FALSE (a.restorePending());
    // The loop buffer keeps its full capacity after the restore.
    EXPECT_EQ (a.loopBuffer().getNumSamples(), a.maxLoopSamples());

    for (int channel = 0; channel < 2; ++channel)
    {
        for (int i = 0; i < 240; ++i)
            ASSERT_EQ (a.loopBuffer().getSample (channel, 2 * i), StateBlocks::distinctSample (channel, i)) << i;

        // The minimum and maximum over everything past the 480-sample loop are both zero, so the
        // buffer was cleared beyond the new loop.
        EXPECT_EQ (a.loopBuffer().findMinMax (channel, 480, a.maxLoopSamples() - 480), juce::Range<float>());
    }
}

TEST (SavedStateUnlockedRestore, PrepareDuringTheResampleGivesTheLoopAtTheNewRate)
{
    EngineFixture reader (48000.0);
    auto& a = reader.access();
    int calls = 0;

    a.onUnlockedResample() = [&]
    {
        // Changing the rate during the first resample makes the restore resample a second time for
        // the new rate.
        if (++calls == 1)
            reader.engine().prepareToPlay (96000.0, 512);
    };

    setState (reader.engine(), loopBlock (2, 24000.0, 240, 0.25).bytes());

    // The work was done again for the rate the engine has now.
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (a.currentSampleRate(), 96000.0);
    EXPECT_EQ (reader.engine().getLoopState(), LoopState::playing);
    // 240 samples at 24 kHz at 96 kHz are 960, and a quarter of 960 is 240; stride 4 is checked
    // below.
    EXPECT_EQ (a.loopLengthSamples(), 960);
    EXPECT_EQ (a.playPosition(), 240.0);
    EXPECT_FALSE (a.restorePending());
    EXPECT_EQ (a.loopBuffer().getNumSamples(), a.maxLoopSamples());

    for (int i = 0; i < 240; ++i)
        ASSERT_EQ (a.loopBuffer().getSample (1, 4 * i), StateBlocks::distinctSample (1, i)) << i;
}

// An unprepared engine has no rate to resample to, so the loop is kept as stored and the hook
// never runs.
TEST (SavedStateUnlockedRestore, BeforeTheFirstPrepareNothingIsResampled)
{
    CorvaleAudioProcessor engine;
    EngineAccess a (engine);
    int calls = 0;
    a.onUnlockedResample() = [&] { ++calls; };

    setState (engine, loopBlock (2, 24000.0, 240, 0.25).bytes());

    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (a.restorePending());
    EXPECT_EQ (a.restoredLoop().getNumSamples(), 240);
}

//==============================================================================
namespace
{
    // A block's loop fields as read back; length -1 means they were never read.
    struct SavedLoop
    {
        double rate = 0.0, fraction = 0.0;
        int length = -1;
        std::vector<float> samples[2];
    };

    // Skips the magic, version and text, then reads the fields in the order they are written.
    SavedLoop loopOf (const juce::MemoryBlock& block)
    {
        juce::MemoryInputStream in (block, false);
        in.readInt();
        in.readInt();
        in.readString();

        SavedLoop loop;
        loop.rate = in.readDouble();
        loop.length = in.readInt();
        loop.fraction = in.readDouble();

        for (auto& channel : loop.samples)
        {
            // jmax keeps a negative stored length from resizing to a huge size_t.
            channel.resize ((size_t) juce::jmax (0, loop.length));
            in.read (channel.data(), (int) (channel.size() * sizeof (float)));
        }

        // Nothing may follow the second channel.
        EXPECT_TRUE (in.isExhausted());
        return loop;
    }

    /** Whether the saved loop is, sample for sample, the given one. */
    bool holdsLoop (const SavedLoop& loop, int length, const StateBlocks::SampleSource& sample)
    {
        // The length is compared first so the sample loop never indexes past a shorter saved loop.
        if (loop.length != length)
            return false;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < length; ++i)
                if (loop.samples[channel][(size_t) i] != sample (channel, i))
                    return false;

        return true;
    }

    // Long enough to need several chunks: with 16384-sample chunks, 100000 samples take 7.
    constexpr int longerThanAChunk = 100000;
}

TEST (SavedStateChunkedSave, AudioBetweenChunksLeavesTheSavedLoopExact)
{
    EngineFixture f (48000.0);
    installLoop (f.access(), longerThanAChunk, 1000.0);
    int chunks = 0;

    f.access().onSaveChunkCopied() = [&]
    {
        ++chunks;
        // Plays 64 samples between two chunks, moving the head.
        f.run (64);     // the loop plays on between two chunks
    };

    const auto saved = loopOf (stateOf (f.engine()));

    // The position is the head's as the last chunk went in, not as the first did.
    EXPECT_GE (chunks, 2);
    EXPECT_EQ (saved.rate, 48000.0);
    // Each run advanced the head by 64 from 1000, so the head has passed every chunk's earlier
    // position.
    EXPECT_GT (f.access().playPosition(), 1000.0 + 64.0 * (chunks - 1));
    // The fraction uses the head as it stands when the save returns, the same as at the last
    // chunk.
    EXPECT_EQ (saved.fraction, f.access().playPosition() / longerThanAChunk);
    EXPECT_TRUE (holdsLoop (saved, longerThanAChunk, StateBlocks::distinctSample));
}

TEST (SavedStateChunkedSave, RestoreBetweenChunksGivesTheRestoredLoopWhole)
{
    EngineFixture f (48000.0);
    installLoop (f.access(), longerThanAChunk, 0.0);
    int chunks = 0;

    StateBlocks::Block other;
    other.storedLength = 50000;
    other.sample = otherSample;
    const auto otherBytes = other.bytes();

    f.access().onSaveChunkCopied() = [&]
    {
        // A restore between chunks one and two; the save must then hold the restored loop whole,
        // not a mix of the two loops.
        if (++chunks == 1)
            setState (f.engine(), otherBytes);
    };

    const auto saved = loopOf (stateOf (f.engine()));

    EXPECT_GT (chunks, 1);
    EXPECT_TRUE (holdsLoop (saved, 50000, otherSample));
}

TEST (SavedStateChunkedSave, OverdubBetweenChunksIsSavedAsTheLoopAtTheLastChunk)
{
    // The head starts at 0, so the overdub writes into chunks the save has
    // already copied (or, in reverse, into the last ones it has not).
    struct Case
    {
        const char* name;
        std::function<void (EngineFixture&, int chunk)> betweenChunks;
    };

    const Case cases[] = {
        { "overdub stays on", [] (EngineFixture& f, int)
            {
                f.setParameter ("overdub", 1.0f);
                f.run (64, 64, EngineFixture::ramp);
            } },
        { "overdub on for one block, then off", [] (EngineFixture& f, int chunk)
            {
                f.setParameter ("overdub", chunk == 1 ? 1.0f : 0.0f);
                f.run (64, 64, EngineFixture::ramp);
            } },
        { "overdub on and off every other chunk", [] (EngineFixture& f, int chunk)
            {
                f.setParameter ("overdub", chunk % 2 == 1 ? 1.0f : 0.0f);
                f.run (640, 64, EngineFixture::ramp);
            } },
        { "overdub in reverse", [] (EngineFixture& f, int)
            {
                f.setParameter ("reverse", 1.0f);
                f.setParameter ("overdub", 1.0f);
                f.run (64, 64, EngineFixture::ramp);
            } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        EngineFixture f (48000.0);
        installLoop (f.access(), longerThanAChunk, 0.0);
        int chunks = 0;

        // The chunk counter starts at 1, so a case can act on the first chunk alone or on odd
        // chunks.
        f.access().onSaveChunkCopied() = [&] { c.betweenChunks (f, ++chunks); };

        const auto saved = loopOf (stateOf (f.engine()));

        // Copied in chunks from start to end, never again from the start and
        // never whole under the lock.
        EXPECT_EQ (chunks, (longerThanAChunk + 16383) / 16384 - 1);
        // Compared with the buffer after the save, so every overdub made between chunks is in the
        // saved loop.
        EXPECT_TRUE (holdsLoop (saved, longerThanAChunk,
                                [&] (int channel, int i) { return f.access().loopBuffer().getSample (channel, i); }));
        // The overdub did change the loop, so the previous check is not met trivially.
        EXPECT_FALSE (holdsLoop (saved, longerThanAChunk, StateBlocks::distinctSample));
    }
}

// A restorer thread alternates two loops while this thread saves; every saved block must hold one
// of them whole.
TEST (SavedStateChunkedSave, SavesRacingWithRestoresEachHoldOneLoopWhole)
{
    EngineFixture f (48000.0);

    StateBlocks::Block first, second;
    first.storedLength = 70000;
    second.storedLength = 40000;
    second.sample = otherSample;
    const juce::MemoryBlock blocks[] = { first.bytes(), second.bytes() };
    // The engine already holds the first loop before the race starts.
    setState (f.engine(), blocks[0]);

    constexpr int rounds = 40;
    std::thread restorer ([&]
    {
        for (int i = 0; i < rounds; ++i)
            setState (f.engine(), blocks[i % 2]);
    });

    int mixed = 0;

    for (int i = 0; i < rounds; ++i)
    {
        const auto saved = loopOf (stateOf (f.engine()));
        // Counts saves holding neither loop exactly.
        mixed += ! (holdsLoop (saved, 70000, StateBlocks::distinctSample) || holdsLoop (saved, 40000, otherSample));
    }

    restorer.join();
    EXPECT_EQ (mixed, 0);
}

namespace
{
    /** The loop and the head as they are now, in the form a saved block gives
        them back. */
    SavedLoop momentOf (EngineAccess& a)
    {
        // Taken under the loop lock, so the length, head and samples come from one moment relative
        // to the audio.
        const juce::ScopedLock lock (a.loopLock());
        SavedLoop moment;
        moment.rate = a.currentSampleRate();
        moment.length = a.loopLengthSamples();
        // A length of 0 gives fraction 0 rather than a division by zero.
        moment.fraction = moment.length > 0 ? a.playPosition() / moment.length : 0.0;

        for (int channel = 0; channel < 2; ++channel)
        {
            const float* samples = a.loopBuffer().getReadPointer (channel);
            moment.samples[channel].assign (samples, samples + moment.length);
        }

        return moment;
    }

    void expectSameMoment (const SavedLoop& saved, const SavedLoop& moment)
    {
        EXPECT_EQ (saved.rate, moment.rate);
        // ASSERT, so samples are not compared when the lengths differ.
        ASSERT_EQ (saved.length, moment.length);
        EXPECT_EQ (saved.fraction, moment.fraction);

        for (int channel = 0; channel < 2; ++channel)
            EXPECT_TRUE (saved.samples[channel] == moment.samples[channel]) << "channel " << channel;
    }

    /** The output level a block's parameter text holds. */
    double savedOutput (const juce::MemoryBlock& block)
    {
        // Skips the magic and version to reach the parameter text.
        juce::MemoryInputStream in (block, false);
        in.readInt();
        in.readInt();

        if (const auto xml = juce::parseXML (in.readString()))
            for (auto* parameter : xml->getChildIterator())
                if (parameter->getStringAttribute ("id") == "output")
                    return parameter->getDoubleAttribute ("value");

        // NaN when the text does not parse or has no output entry, so any comparison with it
        // fails.
        return std::numeric_limits<double>::quiet_NaN();
    }
}

TEST (SavedStateChunkedSave, SavesAndRestoresOnSeveralThreadsAreEachOneMoment)
{
    // Save A runs on this thread. From inside its first chunk a second host
    // thread starts save B (and, in one case, a third restores another loop
    // with an output level of its own); between all chunks the audio plays
    // on. Each block must hold the loop and the head as they were at its own
    // last chunk, and parameters of the same moment as its loop.
    struct Case
    {
        const char* name;
        std::function<void (EngineFixture&, int chunk)> audio;
        bool restoreFromAnotherThread = false;
        bool saveFromWithinAChunk = false;
    };

    const auto overdubbing = [] (EngineFixture& f, int)
    {
        f.setParameter ("overdub", 1.0f);
        f.run (256, 64, EngineFixture::ramp);
    };

    const Case cases[] = {
        { "overdub on", overdubbing },
        { "overdub off", [] (EngineFixture& f, int) { f.run (256, 64, EngineFixture::ramp); } },
        { "overdub toggled every chunk", [] (EngineFixture& f, int chunk)
            {
                f.setParameter ("overdub", chunk % 2 == 1 ? 1.0f : 0.0f);
                f.run (256, 64, EngineFixture::ramp);
            } },
        { "a restore from a third thread", overdubbing, true },
        { "a save from within a chunk, on the same thread", overdubbing, false, true },
    };

    constexpr float ownOutput = 1.5f, restoredOutput = -6.0f;
    StateBlocks::Block other;
    other.storedLength = 50000;
    other.sample = otherSample;
    other.text = StateBlocks::outputOnlyXml (restoredOutput);
    const auto otherBytes = other.bytes();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);
        f.setParameter ("output", ownOutput);
        installLoop (f.access(), longerThanAChunk, 0.0);

        // One thread at a time runs the audio or looks at the engine (a save
        // from within a chunk comes back here on the same thread).
        std::recursive_mutex turn;
        // For each thread, the moment recorded at its latest chunk; a save's last entry is the
        // moment it must hold.
        std::map<std::thread::id, SavedLoop> lastChunk;
        std::vector<std::thread> hosts;
        juce::MemoryBlock savedB, savedWithin;
        SavedLoop momentWithin;
        std::thread::id threadB;
        int chunks = 0;

        f.access().onSaveChunkCopied() = [&]
        {
            // Recursive, because a save started from within a chunk runs this hook again on the
            // same thread.
            const std::lock_guard<std::recursive_mutex> lock (turn);
            const int chunk = ++chunks;
            c.audio (f, chunk);

            if (chunk == 1)
            {
                // Save B runs on a new thread; its own chunk hooks lock the same mutex, so they
                // run between this thread's turns.
                hosts.emplace_back ([&] { f.engine().getStateInformation (savedB); });
                threadB = hosts.back().get_id();

                if (c.restoreFromAnotherThread)
                    hosts.emplace_back ([&] { setState (f.engine(), otherBytes); });
            }

            if (c.saveFromWithinAChunk && chunk == 2)
            {
                // The moment taken just before the nested save is the one it must hold.
                momentWithin = momentOf (f.access());
                savedWithin = stateOf (f.engine());
            }

            // Overwritten at every chunk, so only the last chunk's moment remains for each thread.
            lastChunk[std::this_thread::get_id()] = momentOf (f.access());
        };

        const auto savedA = stateOf (f.engine());

        // Joined before the blocks are read, so save B and the restore have finished.
        for (auto& host : hosts)
            host.join();

        f.access().onSaveChunkCopied() = nullptr;

        {
            SCOPED_TRACE ("save A");
            expectSameMoment (loopOf (savedA), lastChunk[std::this_thread::get_id()]);
        }
        {
            SCOPED_TRACE ("save B");
            expectSameMoment (loopOf (savedB), lastChunk[threadB]);
        }

        if (c.saveFromWithinAChunk)
        {
            SCOPED_TRACE ("the save from within a chunk");
            expectSameMoment (loopOf (savedWithin), momentWithin);
        }

        // Parameters and loop of one moment: the engine's own with its level,
        // or the restored one with the restored level.
        const juce::MemoryBlock* const blocks[] = { &savedA, &savedB };

        // A block holding the engine's own 100000-sample loop must carry its 1.5 level; one
        // holding the restored 50000 samples must carry -6, so loop and parameters come from one
        // moment.
        for (const auto* block : blocks)
        {
            const auto length = loopOf (*block).length;
            EXPECT_EQ (savedOutput (*block), length == longerThanAChunk ? ownOutput : restoredOutput)
                << "a block of " << length << " samples";
        }
    }
}

//==============================================================================
TEST (SavedStateLoopSamples, NonFiniteReadAsZeroAndHugeAreLimited)
{
    constexpr float flt = std::numeric_limits<float>::max();
    const float stored[] = { std::numeric_limits<float>::quiet_NaN(), (float) inf, (float) -inf,
                             flt, -flt, 16777216.0f, 16777218.0f, -1.0e9f, 65537.0f, 0.5f };
    // 2^24: whole numbers up to it stay exact, and the tape path has room to spare above it.
    const float expected[] = { 0.0f, 0.0f, 0.0f, 16777216.0f, -16777216.0f, 16777216.0f, 16777216.0f,
                               -16777216.0f, 65537.0f, 0.5f };
    constexpr int count = (int) std::size (stored);

    StateBlocks::Block block;
    block.storedLength = 4800;
    block.sample = [&] (int, int i) { return i < count ? stored[i] : 0.0f; };

    EngineFixture f (48000.0);
    setState (f.engine(), block.bytes());

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < count; ++i)
            EXPECT_EQ (f.access().loopBuffer().getSample (channel, i), expected[i]) << channel << ", " << i;
}

TEST (SavedStateLoopSamples, ExtremeLoopGivesFiniteOutputAtEveryParameterExtreme)
{
    constexpr float flt = std::numeric_limits<float>::max();
    const float extremes[] = { std::numeric_limits<float>::quiet_NaN(), (float) inf, (float) -inf, flt, -flt };

    StateBlocks::Block block;
    block.storedLength = 4800;
    // Each channel cycles through the five extremes, offset by one from the other.
    block.sample = [&] (int channel, int i) { return extremes[(i + channel) % 5]; };
    const auto bytes = block.bytes();

    struct Case { const char* name; float normalised; const char* flipped; };
    const Case cases[] = {
        { "all at their minimum",           0.0f, nullptr },
        { "all at their maximum",           1.0f, nullptr },
        { "maximum, overdub off",           1.0f, "overdub" },
        { "maximum, forward",               1.0f, "reverse" },
        { "minimum, overdub on",            0.0f, "overdub" },
        { "minimum, full drive",            0.0f, "drive" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (48000.0);

        // Every ranged parameter goes to the case's end of its range, except the one named by
        // flipped, which goes to the other end.
        for (auto* parameter : f.engine().getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                ranged->setValueNotifyingHost (ranged->getParameterID() == juce::String (c.flipped) ? 1.0f - c.normalised
                                                                                                  : c.normalised);

        // Sync is switched off after the loop above, whichever end it was set to.
        f.setParameter ("sync", 0.0f);
        setState (f.engine(), bytes);
        ASSERT_EQ (f.engine().getLoopState(), LoopState::playing);

        // One second of the ramp through the extreme loop; every output sample must be finite.
        const auto out = f.run (48000, 512, EngineFixture::ramp);
        int nonFinite = 0;

        for (int channel = 0; channel < out.getNumChannels(); ++channel)
            for (int i = 0; i < out.getNumSamples(); ++i)
                nonFinite += ! std::isfinite (out.getSample (channel, i));

        EXPECT_EQ (nonFinite, 0);
    }
}

//==============================================================================
namespace
{
    /** A loop of one second of the ramp at 48 kHz, playing through a clean tape. */
    void playOneSecondLoop (EngineFixture& f)
    {
        f.cleanTape();
        f.recordLoop (48000, EngineFixture::ramp, 512);
    }
}

// Every strict prefix of a valid block lacks part of the audio, so reading one must leave the
// playing loop, its length and its samples exactly as they were.
TEST (DamagedStateBlocks, NoStrictPrefixOfASavedBlockLosesThePlayingLoop)
{
    EngineFixture f;
    playOneSecondLoop (f);

    juce::MemoryBlock saved;
    f.engine().getStateInformation (saved);

    const auto loopLength = f.access().loopLengthSamples();
    // A copy of the loop before any cut is read, compared byte for byte after each one.
    juce::AudioBuffer<float> loop (2, loopLength);
    loop.copyFrom (0, 0, f.access().loopBuffer(), 0, 0, loopLength);
    loop.copyFrom (1, 0, f.access().loopBuffer(), 1, 0, loopLength);

    // Cut points: every byte of the header and the loop fields, the ends of both
    // channels' audio, and a spread through the audio itself.
    std::vector<size_t> cuts;

    // Every cut point within the first 2048 bytes.
    for (size_t n = 0; n < juce::jmin<size_t> (saved.getSize(), 2048); ++n)
        cuts.push_back (n);

    // Past that, a cut every 997 bytes through the audio.
    for (size_t n = 2048; n < saved.getSize(); n += 997)
        cuts.push_back (n);

    for (size_t back = 1; back <= 8; ++back)
    {
        cuts.push_back (saved.getSize() - back);
        // The end of channel 0's audio lies loopLength * 4 bytes before the end of the block; cuts
        // one to eight bytes before it and before the block's end are added.
        cuts.push_back (saved.getSize() - (size_t) loopLength * 4 - back);
    }

    int changedLoops = 0;

    for (const auto n : cuts)
    {
        f.engine().setStateInformation (saved.getData(), (int) n);

        if (f.engine().getLoopState() != LoopState::playing
            || f.access().loopLengthSamples() != loopLength
            || f.access().publishedLoopLength().load() != loopLength)
        {
            ADD_FAILURE() << "a block cut to " << n << " of " << saved.getSize() << " bytes lost the loop";
            ++changedLoops;
        }
        else
        {
            for (int ch = 0; ch < 2; ++ch)
                if (std::memcmp (loop.getReadPointer (ch), f.access().loopBuffer().getReadPointer (ch),
                                 (size_t) loopLength * sizeof (float)) != 0)
                {
                    ADD_FAILURE() << "a block cut to " << n << " bytes changed channel " << ch << " of the loop";
                    ++changedLoops;
                }
        }

        // Stops after more than five failures to keep the report short.
        if (changedLoops > 5)
            break;
    }

    // The whole block, read back, gives the same loop.
    f.engine().setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (f.access().loopLengthSamples(), loopLength);
}

TEST (DamagedStateBlocks, BrokenLoopFieldsNeitherLoseTheLoopNorPoisonThePlayback)
{
    constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
    constexpr auto inf = std::numeric_limits<double>::infinity();
    constexpr auto intMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto intMin = std::numeric_limits<std::int32_t>::min();

    struct Case
    {
        const char* name;
        double rate;
        std::int32_t length;
        double fraction;
        // Lets a block claim more samples than it holds, e.g. intMax with only 1000 present.
        int audioSamples;       // per channel actually present; -1: as many as the length says
        bool replacesTheLoop;
    };

    // A block's loop fields as storage damage leaves them. A block whose audio
    // is not all there must leave the playing loop alone; one whose audio is
    // there but whose rate or position is unusable must still play finitely.
    const Case cases[] = {
        { "length 0",                          48000.0, 0,      0.5, 0,      false },
        { "negative length",                   48000.0, -1,     0.5, 0,      false },
        { "most negative length",              48000.0, intMin, 0.5, 0,      false },
        { "largest length, little audio",      48000.0, intMax, 0.5, 1000,   false },
        { "audio one sample short",            48000.0, 24000,  0.5, 23999,  false },
        { "rate not a number",                 nan,     2400,   0.5, -1,     true },
        { "infinite rate",                     inf,     2400,   0.5, -1,     true },
        { "negative infinite rate",            -inf,    2400,   0.5, -1,     true },
        { "position not a number",             48000.0, 24000,  nan, -1,     true },
        { "infinite position",                 48000.0, 24000,  inf, -1,     true },
        { "negative infinite position",        48000.0, 24000,  -inf, -1,    true },
        { "rate far above any device's",       1.0e300, 24000,  0.5, -1,     true },
        { "rate a hair above 1 Hz",            1.0000001, 100,  1.0, -1,     true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f;
        playOneSecondLoop (f);
        const auto loopBefore = f.access().loopLengthSamples();

        StateBlocks::Block block;
        block.sampleRate = c.rate;
        block.storedLength = c.length;
        block.fraction = c.fraction;
        block.audioSamples = c.audioSamples;
        const auto bytes = block.bytes();
        f.engine().setStateInformation (bytes.getData(), (int) bytes.getSize());

        EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);

        if (! c.replacesTheLoop)
        {
            EXPECT_EQ (f.access().loopLengthSamples(), loopBefore) << "the playing loop was lost";
        }

        const auto length = f.access().loopLengthSamples();
        EXPECT_GT (length, 0);
        // The taken length stays positive and at most four samples below the buffer's capacity,
        // even for the 1e300 rate.
        EXPECT_LE (length, f.access().maxLoopSamples() - 4);
        EXPECT_TRUE (std::isfinite (f.access().playPosition()));
        EXPECT_TRUE (std::isfinite (f.engine().getLoopProgress()));

        // A second of full-scale input through the restored loop: every output
        // sample finite, the playhead inside the loop.
        const auto output = f.run (48000, 512, EngineFixture::ramp);
        int nonFinite = 0;

        for (int ch = 0; ch < output.getNumChannels(); ++ch)
            for (int i = 0; i < output.getNumSamples(); ++i)
                nonFinite += std::isfinite (output.getSample (ch, i)) ? 0 : 1;

        EXPECT_EQ (nonFinite, 0);
        EXPECT_GE (f.access().playPosition(), 0.0);
        EXPECT_LE (f.access().playPosition(), (double) f.access().loopLengthSamples());
    }
}
