#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include <cstdlib>
#include <cstring>
#include <new>

// A host that asks for a rate whose loop memory cannot be had gets an exception
// from prepareToPlay, as JUCE's buffers throw. After that the engine must not
// play from the buffer whose resize failed: it passes audio through untouched
// until a later prepareToPlay succeeds, which brings back a loop that was
// playing. A prepare that cannot copy the playing loop to carry it across goes
// on without it, as if there had been none.

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
 #define WENDLOW_NO_ADDRESS_LIMIT 1
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  #define WENDLOW_NO_ADDRESS_LIMIT 1
 #endif
#endif

namespace
{
    bool passesInputThrough (CorvaleAudioProcessor& engine)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (ch, i, EngineFixture::ramp (ch, i));

        juce::MidiBuffer midi;
        engine.processBlock (buffer, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 256; ++i)
                if (buffer.getSample (ch, i) != EngineFixture::ramp (ch, i))
                    return false;

        return true;
    }

    /** Caps the address space at what the process maps now plus the given
        headroom, and returns the limit it had. */
    rlimit capAddressSpace (rlim_t headroomBytes)
    {
        unsigned long pages = 0;
        if (auto* statm = std::fopen ("/proc/self/statm", "r"))
        {
            if (std::fscanf (statm, "%lu", &pages) != 1)
                pages = 0;
            std::fclose (statm);
        }

        rlimit previous {};
        getrlimit (RLIMIT_AS, &previous);
        rlimit limit = previous;
        limit.rlim_cur = (rlim_t) pages * (rlim_t) sysconf (_SC_PAGESIZE) + headroomBytes;
        setrlimit (RLIMIT_AS, &limit);
        return previous;
    }

    // Runs in a forked child: caps the address space so the second prepare's
    // allocation fails, then checks what the engine does next.
    [[noreturn]] void prepareWithFailingAllocation()
    {
        EngineFixture f (48000.0);
        f.run (4800 * 2, 512, EngineFixture::ramp);   // some audio through a prepared engine

        // Enough headroom for the test itself, too little for 32 s at the
        // fastest rate the engine runs at (197 MB per buffer at 768 kHz).
        capAddressSpace ((rlim_t) 128 << 20);

        bool threw = false;

        try
        {
            f.engine().prepareToPlay (768000.0, 512);
        }
        catch (const std::bad_alloc&)
        {
            threw = true;
        }

        if (! threw)
            std::_Exit (2);

        f.engine().toggleRecord();

        if (! passesInputThrough (f.engine()) || f.engine().getLoopState() != LoopState::empty)
            std::_Exit (3);

        // A later prepare at a sane rate makes the engine whole again.
        f.engine().prepareToPlay (48000.0, 512);
        EngineAccess access (f.engine());

        if (access.loopBuffer().getNumSamples() != 1536004 || ! access.loopMemoryReady())
            std::_Exit (4);

        std::_Exit (0);
    }

    void setState (CorvaleAudioProcessor& engine, const juce::MemoryBlock& block)
    {
        engine.setStateInformation (block.getData(), (int) block.getSize());
    }

    // Runs in a forked child: a loop plays when a prepare's own allocation
    // fails. The loop waits, as a restore would, for a prepare that succeeds.
    [[noreturn]] void failedPrepareWhileALoopPlays()
    {
        EngineFixture f (48000.0);
        EngineAccess a (f.engine());

        StateBlocks::Block block;
        block.text = {};
        block.storedLength = 4800;
        block.fraction = 0.5;
        const auto given = block.bytes();
        setState (f.engine(), given);

        capAddressSpace ((rlim_t) 128 << 20);

        try
        {
            f.engine().prepareToPlay (768000.0, 512);
            std::_Exit (2);
        }
        catch (const std::bad_alloc&) {}

        if (! passesInputThrough (f.engine()))
            std::_Exit (3);

        // A save in between still holds the loop, byte for byte as it came.
        juce::MemoryBlock saved;
        f.engine().getStateInformation (saved);
        const auto loopFieldBytes = (size_t) (20 + 4800 * 8);

        if (saved.getSize() < loopFieldBytes
            || std::memcmp (static_cast<const char*> (saved.getData()) + saved.getSize() - loopFieldBytes,
                            static_cast<const char*> (given.getData()) + given.getSize() - loopFieldBytes,
                            loopFieldBytes) != 0)
            std::_Exit (4);

        f.engine().prepareToPlay (48000.0, 512);

        if (f.engine().getLoopState() != LoopState::playing || a.loopLengthSamples() != 4800
            || a.playPosition() != 2400.0 || a.restorePending()
            || a.loopBuffer().getSample (1, 4799) != StateBlocks::distinctSample (1, 4799))
            std::_Exit (5);

        std::_Exit (0);
    }

    // Runs in a forked child: a 32 s loop plays, and the copy that would carry
    // it across a prepare cannot be had.
    [[noreturn]] void prepareWithoutRoomToKeepTheLoop()
    {
        constexpr int longest = 1536000;              // 32 s at 48 kHz: a 12 MB copy
        EngineFixture f (48000.0);
        EngineAccess a (f.engine());

        StateBlocks::Block block;
        block.text = StateBlocks::outputOnlyXml (0.0f);     // pass-through at unity gain
        block.storedLength = longest;
        setState (f.engine(), block.bytes());

        if (f.engine().getLoopState() != LoopState::playing || a.loopLengthSamples() != longest)
            std::_Exit (2);

        const auto previous = capAddressSpace ((rlim_t) 4 << 20);

        try
        {
            f.engine().prepareToPlay (48000.0, 512);
        }
        catch (...)
        {
            std::_Exit (3);
        }

        // The prepare went on as if there had been no loop.
        if (f.engine().getLoopState() != LoopState::empty || a.loopLengthSamples() != 0
            || a.restorePending() || a.restoredLoop().getNumSamples() != 0 || ! a.loopMemoryReady()
            || ! passesInputThrough (f.engine()))
            std::_Exit (4);

        // With memory again, a restore and the next prepare's copy work as ever.
        setrlimit (RLIMIT_AS, &previous);
        block.storedLength = 4800;
        setState (f.engine(), block.bytes());
        f.engine().prepareToPlay (48000.0, 512);

        if (f.engine().getLoopState() != LoopState::playing || a.loopLengthSamples() != 4800
            || a.loopBuffer().getSample (1, 4799) != StateBlocks::distinctSample (1, 4799))
            std::_Exit (5);

        std::_Exit (0);
    }

    // Runs in a forked child: a restore whose memory cannot be had, once for
    // the stored samples and once for the loop resampled from a short block.
    [[noreturn]] void restoreWithoutRoom()
    {
        struct Case { int storedLength; double storedRate; };
        const Case cases[] = { { 1536000, 48000.0 },     // 12 MB of stored samples
                               { 4800, 44100.0 } };      // 38 kB stored, 12 MB resampled

        for (const auto& c : cases)
        {
            EngineFixture f (48000.0);
            EngineAccess a (f.engine());
            f.setParameter ("output", -3.0f);

            StateBlocks::Block current;
            current.text = {};
            current.storedLength = 2400;
            current.fraction = 0.25;
            setState (f.engine(), current.bytes());

            StateBlocks::Block incoming;
            incoming.text = StateBlocks::outputOnlyXml (6.0f);
            incoming.storedLength = c.storedLength;
            incoming.sampleRate = c.storedRate;
            incoming.sample = [] (int, int) { return 0.5f; };
            const auto bytes = incoming.bytes();

            const auto previous = capAddressSpace ((rlim_t) 4 << 20);

            try
            {
                setState (f.engine(), bytes);
            }
            catch (...)
            {
                std::_Exit (2);
            }

            setrlimit (RLIMIT_AS, &previous);

            // Nothing of the block was taken: the loop and the parameters stay.
            if (f.rawParameter ("output") != -3.0f || a.loopLengthSamples() != 2400
                || a.playPosition() != 600.0 || a.restorePending()
                || a.loopBuffer().getSample (1, 2399) != StateBlocks::distinctSample (1, 2399))
                std::_Exit (3);
        }

        std::_Exit (0);
    }
}

TEST (AllocationFailure, RestoreWithoutRoomKeepsTheLoopAndTheParameters)
{
   #if WENDLOW_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
   #else
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (restoreWithoutRoom(), ::testing::ExitedWithCode (0), "");
   #endif
}

TEST (AllocationFailure, FailedPrepareLeavesTheCallbackPassingThrough)
{
   #if WENDLOW_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
   #else
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (prepareWithFailingAllocation(), ::testing::ExitedWithCode (0), "");
   #endif
}

TEST (AllocationFailure, LoopThatPlaysWaitsThroughAFailedPrepare)
{
   #if WENDLOW_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
   #else
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (failedPrepareWhileALoopPlays(), ::testing::ExitedWithCode (0), "");
   #endif
}

TEST (AllocationFailure, PrepareWithoutRoomToKeepTheLoopDropsIt)
{
   #if WENDLOW_NO_ADDRESS_LIMIT
    GTEST_SKIP() << "sanitizers reserve more address space than the limit allows";
   #else
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (prepareWithoutRoomToKeepTheLoop(), ::testing::ExitedWithCode (0), "");
   #endif
}
