#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

// A take start or a clear erases what earlier loops wrote a chunk per block,
// not all at once. Nothing may ever play or save a sample that a whole erase
// would have zeroed, and once the erase is through, the buffer beyond the loop
// is silent again.

namespace
{
    constexpr double rate = 48000.0;
    constexpr int longTake = 300000;

    /** What the loop must hold: its length and its samples, and how far the
        buffer holds them (a take too short to play stays in it, unplayed). */
    struct ExpectedLoop
    {
        int length = 0, kept = 0;
        StateBlocks::SampleSource sample;
    };

    /** A free take of n samples of the ramp, from the current input position. */
    ExpectedLoop recordTake (EngineFixture& f, int n)
    {
        const int first = f.samplesRun();
        f.recordTake (n);
        return { n >= 4800 ? n : 0, n, [first] (int channel, int i) { return EngineFixture::ramp (channel, first + i); } };
    }

    ExpectedLoop restoreLoop (EngineFixture& f, int length)
    {
        StateBlocks::Block block;
        block.sampleRate = rate;
        block.storedLength = length;
        const auto bytes = block.bytes();
        f.engine().setStateInformation (bytes.getData(), (int) bytes.getSize());
        return { length, length, StateBlocks::distinctSample };
    }

    /** The first index in [start, end) where the channel differs from the expected samples; -1 if none. */
    int firstDifference (const float* samples, int start, int end, int channel, const StateBlocks::SampleSource& expected)
    {
        for (int i = start; i < end; ++i)
            if (samples[i] != (expected ? expected (channel, i) : 0.0f))
                return i;

        return -1;
    }

    /** What the loop plays and what a save writes are the expected loop, and
        nothing at or beyond the mark is anything but 0. */
    void expectLoopAsAfterAWholeErase (EngineFixture& f, const ExpectedLoop& expected)
    {
        auto& a = f.access();
        ASSERT_EQ (a.loopLengthSamples(), expected.length);

        juce::MemoryBlock saved;
        f.engine().getStateInformation (saved);
        const auto audioBytes = (size_t) expected.length * 2 * sizeof (float);
        ASSERT_GE (saved.getSize(), audioBytes + 12);

        std::int32_t savedLength = 0;
        std::memcpy (&savedLength, static_cast<const char*> (saved.getData()) + saved.getSize() - audioBytes - 12, 4);
        EXPECT_EQ (savedLength, expected.length);

        // Copied out: the samples follow the parameter text, so they need not be float-aligned.
        std::vector<float> savedAudio ((size_t) expected.length * 2);

        if (audioBytes > 0)
            std::memcpy (savedAudio.data(), static_cast<const char*> (saved.getData()) + saved.getSize() - audioBytes,
                         audioBytes);

        for (int channel = 0; channel < 2; ++channel)
        {
            SCOPED_TRACE (channel);
            const auto* loop = a.loopBuffer().getReadPointer (channel);
            EXPECT_EQ (firstDifference (loop, 0, expected.length, channel, expected.sample), -1) << "played";
            EXPECT_EQ (firstDifference (savedAudio.data() + channel * expected.length, 0, expected.length, channel,
                                        expected.sample), -1) << "saved";
            EXPECT_EQ (firstDifference (loop, juce::jmax (a.loopHighWater(), expected.length),
                                        a.loopBuffer().getNumSamples(), channel, {}), -1) << "beyond the mark";
        }
    }

    /** After enough blocks the erase is through: silence beyond what the buffer keeps. */
    void expectSilenceBeyondTheLoopSoon (EngineFixture& f, const ExpectedLoop& expected)
    {
        auto& a = f.access();
        f.run (100 * 512);

        EXPECT_EQ (a.staleEnd(), 0);

        for (int channel = 0; channel < 2; ++channel)
        {
            const auto* loop = a.loopBuffer().getReadPointer (channel);
            EXPECT_EQ (firstDifference (loop, 0, expected.kept, channel, expected.sample), -1) << channel;
            EXPECT_EQ (firstDifference (loop, expected.kept, a.loopBuffer().getNumSamples(), channel, {}), -1) << channel;
        }
    }
}

TEST (LoopErase, NothingPlaysOrSavesWhatAWholeEraseWouldHaveZeroed)
{
    struct Case
    {
        const char* name;
        std::function<ExpectedLoop (EngineFixture&)> act;
    };

    const Case cases[] = {
        { "long take, short take, playing", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              auto loop = recordTake (f, 20000);    // long enough for the erase to reach the take
              f.run (5000);
              return loop;
          } },
        { "take, clear, take", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              f.engine().requestClear();
              f.run (512);
              return recordTake (f, 6000);
          } },
        { "long take, then a take stopped below the minimum", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              auto loop = recordTake (f, 1000);
              EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
              return loop;
          } },
        { "long take, a take stopped early, a take", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              recordTake (f, 1000);
              return recordTake (f, 5000);
          } },
        { "restore while the erase runs", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              f.engine().toggleRecord();
              f.run (5000, 1000, EngineFixture::ramp);
              EXPECT_GT (f.access().staleEnd(), 0);
              return restoreLoop (f, 24000);
          } },
        { "prepare while the erase runs", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              auto loop = recordTake (f, 6000);
              EXPECT_GT (f.access().staleEnd(), 0);
              f.prepare (rate);
              return loop;
          } },
        { "undo while the erase runs", [] (EngineFixture& f)
          {
              recordTake (f, longTake);
              auto loop = recordTake (f, 6000);
              f.setParameter ("overdub", 1.0f);
              f.run (3000, 512, EngineFixture::ramp);
              f.engine().requestUndoDub();
              f.run (64);
              EXPECT_GT (f.access().staleEnd(), 0);
              return loop;
          } },
        { "undo of whole passes over a long loop and a short one", [] (EngineFixture& f)
          {
              // Undoing a whole pass swaps the loop and undo buffers: the second
              // one comes back holding the long loop's snapshot beyond the short loop.
              recordTake (f, longTake);
              f.setParameter ("overdub", 1.0f);
              f.run (longTake + 1000, 4096, EngineFixture::ramp);
              f.engine().requestUndoDub();
              f.run (64);
              auto loop = recordTake (f, 6000);
              f.setParameter ("overdub", 1.0f);
              f.run (7000, 512, EngineFixture::ramp);
              f.engine().requestUndoDub();
              f.run (64);
              return loop;
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (rate);
        f.setParameter ("length", 10.0f);

        const auto expected = c.act (f);
        expectLoopAsAfterAWholeErase (f, expected);
        expectSilenceBeyondTheLoopSoon (f, expected);
        expectLoopAsAfterAWholeErase (f, expected);
    }
}

TEST (LoopErase, TheLongestLoopIsErasedWithinTwoSecondsOfAudioAtAnyBlockSize)
{
    // The erase is spread by the length of the blocks, not their number: tiny
    // blocks each do a little, and even 32 s of old loop are gone soon.
    const int twoSeconds = (int) (2.0 * rate);

    for (int blockSize : { 1, 16, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        EngineFixture f (rate, 2, blockSize);
        f.setParameter ("length", 10.0f);
        restoreLoop (f, (int) (32 * rate));
        f.startFreeTake();
        f.takeRequest();
        ASSERT_GT (f.access().staleEnd(), 0);

        int samples = 0;

        for (; f.access().staleEnd() > 0 && samples <= twoSeconds; samples += blockSize)
            f.run (blockSize, blockSize, EngineFixture::ramp);

        EXPECT_EQ (f.access().staleEnd(), 0);
        EXPECT_LE (samples, twoSeconds);
    }
}
