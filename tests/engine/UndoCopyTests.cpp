#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

// The undo copy is taken when overdub switches on, but its pages are copied
// only just before the overdub first writes into them. Whatever the overdub
// does, an undo must bring back the loop exactly as it was at that instant.

namespace
{
    constexpr double rate = 48000.0;

    /** A playing loop of the given length, every sample distinct, the playhead at the fraction. */
    void restoreLoop (EngineFixture& f, int length, double fraction)
    {
        StateBlocks::Block block;
        block.sampleRate = rate;
        block.storedLength = length;
        block.fraction = fraction;
        const auto bytes = block.bytes();
        f.engine().setStateInformation (bytes.getData(), (int) bytes.getSize());
        ASSERT_EQ (f.engine().getLoopState(), LoopState::playing);
    }

    juce::AudioBuffer<float> copyOfLoop (EngineFixture& f)
    {
        auto& a = f.access();
        juce::AudioBuffer<float> copy (2, a.loopLengthSamples());

        for (int channel = 0; channel < 2; ++channel)
            copy.copyFrom (channel, 0, a.loopBuffer(), channel, 0, a.loopLengthSamples());

        return copy;
    }

    /** The first sample, counted over both channels, where the loop differs from the copy; -1 if none. */
    int firstDifference (EngineFixture& f, const juce::AudioBuffer<float>& copy)
    {
        auto& a = f.access();

        if (a.loopLengthSamples() != copy.getNumSamples())
            return 0;

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < copy.getNumSamples(); ++i)
                if (a.loopBuffer().getSample (channel, i) != copy.getSample (channel, i))
                    return channel * copy.getNumSamples() + i;

        return -1;
    }

    void overdubFor (EngineFixture& f, int numSamples)
    {
        f.setParameter ("overdub", 1.0f);
        f.run (numSamples, 512, EngineFixture::ramp);
    }

    /** Plays blocks of the given size until every page of an undo is back (a
        loop of 32 s must be whole within 2 s of audio, a short one sooner);
        returns how many samples that took. */
    int runUntilWhole (EngineFixture& f, int blockSize)
    {
        const int limit = (int) (2.0 * f.sampleRate());
        int samples = 0;

        for (; f.access().pagesAwaitingRestore() > 0 && samples <= limit; samples += blockSize)
            f.run (blockSize, blockSize, EngineFixture::ramp);

        EXPECT_EQ (f.access().pagesAwaitingRestore(), 0) << "not whole after 2 s of audio";
        return samples;
    }
}

TEST (UndoCopy, UndoBringsBackTheLoopAsItWasWhenOverdubSwitchedOn)
{
    using Remember = std::function<void()>;

    struct Case
    {
        const char* name;
        int length;
        double fraction;
        std::function<void (EngineFixture&, const Remember&)> act;   // Remember: the loop an undo brings back is this one
        bool undoAvailable;
    };

    const Case cases[] = {
        { "part of the loop", 48000, 0.3, [] (EngineFixture& f, const Remember&) { overdubFor (f, 5000); }, true },
        { "several whole cycles", 10000, 0.5, [] (EngineFixture& f, const Remember&) { overdubFor (f, 35000); }, true },
        { "reverse, through the seam", 20000, 0.1,
          [] (EngineFixture& f, const Remember&) { f.setParameter ("reverse", 1.0f); overdubFor (f, 15000); }, true },
        { "scrubbed while overdubbing", 30000, 0.0,
          [] (EngineFixture& f, const Remember&)
          {
              overdubFor (f, 2000);
              f.engine().beginTapeHold();
              f.engine().setScrubPosition (0.75f);
              overdubFor (f, 20000);
              f.engine().setScrubPosition (0.1f);
              overdubFor (f, 10000);
              f.engine().endTapeHold();
              overdubFor (f, 1000);
          }, true },
        { "off and on again: a new snapshot", 24000, 0.0,
          [] (EngineFixture& f, const Remember& remember)
          {
              overdubFor (f, 6000);
              f.setParameter ("overdub", 0.0f);
              f.run (512);
              remember();
              overdubFor (f, 9000);
          }, true },
        { "a second overdub after an undo", 24000, 0.2,
          [] (EngineFixture& f, const Remember& remember)
          {
              overdubFor (f, 6000);
              f.engine().requestUndoDub();
              f.run (64);
              runUntilWhole (f, 64);
              remember();
              overdubFor (f, 12000);
          }, true },
        { "a whole pass, an undo, a whole pass again", 24000, 0.4,
          [] (EngineFixture& f, const Remember& remember)
          {
              overdubFor (f, 25000);
              f.engine().requestUndoDub();
              f.run (64);
              runUntilWhole (f, 64);
              remember();
              overdubFor (f, 30000);
          }, true },
        { "odd length, into the one-sample last page", 3 * 4096 + 1, 0.9999,
          [] (EngineFixture& f, const Remember&) { overdubFor (f, 200); }, true },
        { "shorter than a page", 3000, 0.5, [] (EngineFixture& f, const Remember&) { overdubFor (f, 4000); }, true },
        { "whole pages", 4 * 4096, 0.2, [] (EngineFixture& f, const Remember&) { overdubFor (f, 20000); }, true },
        { "a take after the overdub", 24000, 0.0,
          [] (EngineFixture& f, const Remember& remember)
          {
              overdubFor (f, 6000);
              f.setParameter ("overdub", 0.0f);
              f.recordLoop (6000);
              remember();
          }, false },
        { "a restore after the overdub", 24000, 0.0,
          [] (EngineFixture& f, const Remember& remember)
          {
              overdubFor (f, 6000);
              f.setParameter ("overdub", 0.0f);
              restoreLoop (f, 9000, 0.5);
              remember();
          }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture f (rate);
        restoreLoop (f, c.length, c.fraction);

        auto expected = copyOfLoop (f);
        c.act (f, [&] { expected = copyOfLoop (f); });

        ASSERT_EQ (f.engine().canUndoDub(), c.undoAvailable);

        if (c.undoAvailable)
            ASSERT_NE (firstDifference (f, expected), -1) << "the overdub changed nothing";

        f.engine().requestUndoDub();
        f.setParameter ("overdub", 0.0f);
        f.run (64);
        EXPECT_FALSE (f.engine().canUndoDub());

        // The pages come back over the blocks that follow.
        runUntilWhole (f, 64);
        EXPECT_EQ (firstDifference (f, expected), -1);
    }
}

TEST (UndoCopy, OnlyThePagesTheOverdubWroteAreCopied)
{
    EngineFixture f (rate);
    auto& a = f.access();
    f.setParameter ("wow", 0.0f);
    f.setParameter ("flutter", 0.0f);
    restoreLoop (f, 48000, 0.0);

    // 5,000 samples at the tape's own speed: pages 0 and 1 of the loop's twelve.
    overdubFor (f, 5000);
    ASSERT_TRUE (f.engine().canUndoDub());

    for (int page = 0; page < 12; ++page)
        EXPECT_EQ (a.undoPageCopied (page), page < 2) << page;

    // Overdub while no snapshot is kept (it was on when the take started) copies nothing.
    f.engine().requestUndoDub();
    f.run (64);
    f.setParameter ("sync", 0.0f);
    f.setParameter ("overdub", 1.0f);
    f.recordLoop (6000);
    f.run (6000);
    ASSERT_FALSE (f.engine().canUndoDub());

    for (int page = 0; page < a.undoBuffer().getNumSamples() / 4096; ++page)
        ASSERT_TRUE (a.undoPageCopied (page)) << page;

    // The pages copied for the first snapshot are as they were.
    for (int i = 0; i < 2 * 4096; ++i)
        ASSERT_EQ (a.undoBuffer().getSample (0, i), StateBlocks::distinctSample (0, i)) << i;
}

namespace
{
    /** A 32 s loop, the longest there is, overdubbed over just under half its
        pages and undone: the most pages an undo leaves waiting (from half of
        them on, the buffers swap and the pages not overdubbed wait instead). */
    void undoOverHalfOfTheLongestLoop (EngineFixture& f)
    {
        constexpr int length = (int) (32 * rate);
        restoreLoop (f, length, 0.0);
        overdubFor (f, length / 4096 / 2 * 4096 - 1000);
        f.engine().requestUndoDub();
        f.takeRequest();
        ASSERT_GT (f.access().pagesAwaitingRestore(), length / 4096 * 2 / 5);
    }
}

TEST (UndoCopy, TheLongestLoopIsWholeAgainWithinTwoSecondsOfAudioAtAnyBlockSize)
{
    for (int blockSize : { 1, 16, 64, 512, 4096 })
    {
        SCOPED_TRACE (blockSize);
        EngineFixture f (rate, 2, blockSize);
        undoOverHalfOfTheLongestLoop (f);

        EXPECT_LE (runUntilWhole (f, blockSize), (int) (2.0 * rate));
    }
}

TEST (UndoCopy, BlocksOfNoSamplesStillBringPagesBack)
{
    EngineFixture f (rate);
    undoOverHalfOfTheLongestLoop (f);
    const int waiting = f.access().pagesAwaitingRestore();

    for (int block = 0; block < 64; ++block)
        f.takeRequest();

    EXPECT_LT (f.access().pagesAwaitingRestore(), waiting);
}

TEST (UndoCopy, AnUndoPutBackOverLaterBlocksPlaysAndSavesAsOnePutBackAtOnce)
{
    // Two engines alike in everything but this: one puts the whole snapshot
    // back at once, the other as the engine does, a few pages a block. Any
    // page played, overdubbed, saved or kept before it is back shows as a
    // difference in the output, the saved state or the loop.
    struct Case
    {
        const char* name;
        int length;
        double startFraction;                   // where the overdub starts
        int overdubbed;                         // samples; the head ends this far on
        int blockSize;
        std::function<void (EngineFixture&, int block)> eachBlock;   // done alike to both engines
        bool saveWhilePagesWait = false;
    };

    const auto nothing = [] (EngineFixture&, int) {};
    constexpr int tenSeconds = 480000;          // many more pages than a block puts back

    // 100 pages and 500 samples. The seam fade (960 samples at 48 kHz) reads
    // the loop's first samples while the head is in its last ones, and its
    // last ones while the head, in reverse, is in its first: 300 samples from
    // the seam, the head's own reach stays short of the pages the fade reads.
    constexpr int seamLength = 100 * 4096 + 500;

    const Case cases[] = {
        { "a quarter overdubbed, 64-sample blocks", tenSeconds, 0.0, tenSeconds / 4, 64, nothing },
        { "three quarters overdubbed (the buffers swap), 16-sample blocks", tenSeconds, 0.0, tenSeconds * 3 / 4, 16,
          nothing },
        { "reverse, 4096-sample blocks", tenSeconds, 0.0, tenSeconds * 2 / 5, 4096,
          [] (EngineFixture& f, int block) { if (block == 0) f.setParameter ("reverse", 1.0f); } },
        { "reverse, 16-sample blocks, the head just past the loop's start: the fade reads the last pages, which wait",
          seamLength, 0.85, seamLength * 3 / 20 + 300, 16,
          [] (EngineFixture& f, int block)
          {
              if (block != 0)
                  return;

              EXPECT_NEAR (f.access().playPosition(), 300.0, 100.0);
              f.setParameter ("reverse", 1.0f);
          } },
        { "forward, 16-sample blocks, the head just before the loop's end: the fade reads the first page, which waits",
          seamLength, 0.3, seamLength * 7 / 10 - 300, 16,
          [] (EngineFixture& f, int block)
          {
              if (block == 0)
              {
                  EXPECT_NEAR (f.access().playPosition(), seamLength - 300.0, 100.0);
              }
          } },
        { "scrubbed at full speed round the loop", tenSeconds, 0.0, tenSeconds * 2 / 5, 64,
          [] (EngineFixture& f, int block)
          {
              if (block == 0)
                  f.engine().beginTapeHold();

              f.engine().setScrubPosition ((float) (block % 4) * 0.25f + 0.5f);
          } },
        { "overdub on again at once, then a second undo", tenSeconds, 0.0, tenSeconds * 2 / 5, 64,
          [] (EngineFixture& f, int block)
          {
              if (block == 0)
                  f.setParameter ("overdub", 1.0f);

              if (block == 20)
                  f.engine().requestUndoDub();
          } },
        { "saved while pages wait", tenSeconds, 0.0, tenSeconds * 2 / 5, 64, nothing, true },
        { "prepared again while pages wait", tenSeconds, 0.0, tenSeconds * 2 / 5, 64,
          [] (EngineFixture& f, int block) { if (block == 1) f.prepare (rate, 4096); } },
        { "a project restored while pages wait", tenSeconds, 0.0, tenSeconds * 2 / 5, 64,
          [] (EngineFixture& f, int block)
          {
              if (block != 1)
                  return;

              // Samples of its own, so a page of the old loop put back over it would show.
              StateBlocks::Block project;
              project.sampleRate = rate;
              project.storedLength = 96000;
              project.sample = [] (int channel, int i) { return 0.5f - StateBlocks::distinctSample (channel, i); };
              const auto bytes = project.bytes();
              f.engine().setStateInformation (bytes.getData(), (int) bytes.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineFixture spread (rate, 2, 4096), whole (rate, 2, 4096);

        for (auto* f : { &spread, &whole })
        {
            restoreLoop (*f, c.length, c.startFraction);
            overdubFor (*f, c.overdubbed);
            f->engine().requestUndoDub();
            f->takeRequest();
        }

        whole.access().finishUndoRestore();
        EXPECT_GT (spread.access().pagesAwaitingRestore(), 10);

        const auto expectSameState = [&]
        {
            juce::MemoryBlock stateA, stateB;
            spread.engine().getStateInformation (stateA);
            whole.engine().getStateInformation (stateB);
            return stateA == stateB;
        };

        // At least 200 blocks, and on until every page is back, which must not
        // take more than 2 s of audio.
        const int mostBlocks = (int) (2.0 * rate) / c.blockSize;

        for (int block = 0; block < 200 || spread.access().pagesAwaitingRestore() > 0; ++block)
        {
            if (spread.access().pagesAwaitingRestore() > 0)
            {
                ASSERT_LE (block, mostBlocks) << "pages still wait";
            }

            // What happens next meets pages still waiting.
            if (block == 1)
            {
                ASSERT_GT (spread.access().pagesAwaitingRestore(), 0);

                if (c.saveWhilePagesWait)
                    ASSERT_TRUE (expectSameState());
            }

            c.eachBlock (spread, block);
            c.eachBlock (whole, block);

            const auto a = spread.run (c.blockSize, c.blockSize, EngineFixture::ramp);
            const auto b = whole.run (c.blockSize, c.blockSize, EngineFixture::ramp);

            for (int channel = 0; channel < 2; ++channel)
                ASSERT_EQ (std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                                        sizeof (float) * (size_t) c.blockSize), 0) << "block " << block;

        }

        EXPECT_TRUE (expectSameState());

        EXPECT_EQ (spread.access().pagesAwaitingRestore(), 0);
        EXPECT_EQ (firstDifference (spread, copyOfLoop (whole)), -1);
    }
}
