/*
 * Runs the engine from three kinds of thread at once and records what each saw in a shared
 * Figures. An AudioThread feeds blocks of random size under a changing host transport. Two
 * HostThreads save, restore valid and damaged state blocks, and prepare again. The test's own
 * thread acts as the message thread through MessageThread. Each audio block is checked, under the
 * loop lock, for finite output and consistent published state, while the message side checks the
 * values it reads without the lock. Two further tests check that the editor never waits on the
 * lock the audio thread holds, and that windows can open and close while every parameter is
 * automated on every block.
 */
#include "support/AllocationCounter.h"
#include "support/EditorFixture.h"
#include "support/StateBlocks.h"
#include "support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace
{
    using namespace ThreadSupport;

    /** How long each layout's run lasts: WENDLOW_STRESS_SECONDS, else 10 s in all. */
    double stressSecondsPerRun()
    {
        // The figure is the total for a whole suite of two layout runs, so it is halved per run.
        // WENDLOW_STRESS_SECONDS=30 gives 15 s per run, unset gives 5 s, 0.1 is raised to 0.2 and
        // gives 0.1 s, and 5000 is capped at 3600 and gives 1800 s.
        double total = 10.0;

        // atof yields 0 for text that is not a number, so the positive check lets such text fall
        // back to the default.
        if (const char* text = std::getenv ("WENDLOW_STRESS_SECONDS"))
            if (const auto value = std::atof (text); value > 0.0)
                total = value;

        // The automation test also uses this per-run figure, so it lasts as long as one layout's
        // run.
        return juce::jlimit (0.2, 3600.0, total) / 2.0;
    }

    /** The messages queued so far; a bounded number, since the editor's timer
        may queue more while they run. */
    void runQueuedMessages()
    {
        // A timer that queues a message for each one it runs would otherwise keep this loop from
        // ever returning.
        runPendingMessages (256);
    }

    //==============================================================================
    /** What the three threads did, and every broken promise they saw. */
    struct Figures
    {
        // Atomic because several threads add to these counters at once. blocks and editorReads are
        // also the counters the Watchdog is given.
        std::atomic<std::int64_t> blocks { 0 }, emptyBlocks { 0 }, samples { 0 }, callbackAllocations { 0 },
                                  blocksWithoutPosition { 0 };
        std::atomic<std::int64_t> requests { 0 }, parameterChanges { 0 }, editorsOpened { 0 }, timerTicks { 0 },
                                  gestures { 0 }, editorReads { 0 };
        std::atomic<std::int64_t> saves { 0 }, roundTrips { 0 }, damagedRestores { 0 }, prepares { 0 }, releases { 0 };
        std::atomic<std::int64_t> playingBlocks { 0 }, recordingBlocks { 0 }, armedBlocks { 0 };

        // Any thread may call this. Every failure is counted, but only the first 20 messages are
        // kept, so a failure that repeats on every block cannot grow the list without limit.
        void fail (const std::string& what)
        {
            const std::lock_guard<std::mutex> lock (failureLock);
            ++failureCount;

            if (failures.size() < 20)
                failures.push_back (what);
        }

        std::vector<std::string> takeFailures()
        {
            const std::lock_guard<std::mutex> lock (failureLock);
            // Returns a copy of the list made under the lock, so the caller may go through it
            // while other threads still report.
            return failures;
        }

        std::int64_t numFailures()
        {
            const std::lock_guard<std::mutex> lock (failureLock);
            return failureCount;
        }

    private:
        std::mutex failureLock;
        std::vector<std::string> failures;
        std::int64_t failureCount = 0;
    };

    //==============================================================================
    /** The audio thread: blocks of every size, a transport that starts and stops,
        and after each block a check of everything that must always hold. */
    class AudioThread
    {
    public:
        // storage is allocated once with two channels of maxBlock samples. Each block then only
        // points into it, whether the layout has one channel or two. The play head is installed
        // here and removed in the destructor, so the engine must outlive this object.
        AudioThread (CorvaleAudioProcessor& e, EngineAccess& a, int channels, Figures& f, std::uint32_t seed)
            : engine (e), access (a), numChannels (channels), figures (f), rng (seed), storage (2, maxBlock)
        {
            engine.setPlayHead (&playHead);
        }

        ~AudioThread()   { engine.setPlayHead (nullptr); }

        void run (const std::atomic<bool>& stop)
        {
            while (! stop.load())
            {
                const int numSamples = pickBlockSize();
                moveTransport (numSamples);
                fillInput (numSamples);

                // Built outside the counted scope, so only allocations made by processBlock itself
                // are charged to the callback.
                juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
                juce::MidiBuffer midi;

                {
                    // Only allocations made between this scope's start and count() are counted, so
                    // the checks and the transport below are not.
                    const AllocationCounter::Scope allocations;
                    engine.processBlock (block, midi);
                    figures.callbackAllocations += allocations.count();
                }

                checkOutput (block);
                checkPublishedState();

                figures.samples += numSamples;
                // Zero-sample blocks are counted apart so that the figures show they actually
                // occurred.
                figures.emptyBlocks += numSamples == 0 ? 1 : 0;
                ++figures.blocks;
            }
        }

    private:
        static constexpr int maxBlock = 4096;

        int pickBlockSize()
        {
            // Out of 100: 3 give an empty block, 22 give 1–64 samples, 30 give exactly 512, 30
            // give 65–2048, and 15 give 2049 up to maxBlock, which is the size of storage.
            const auto r = uniform (rng, 0, 99);

            if (r < 3)   return 0;
            if (r < 25)  return uniform (rng, 1, 64);
            if (r < 55)  return 512;
            if (r < 85)  return uniform (rng, 65, 2048);
            return uniform (rng, 2049, maxBlock);
        }

        /** A host transport: plays and stops, changes tempo and signature while
            stopped, sometimes reports no tempo, sometimes no position at all. */
        void moveTransport (int numSamples)
        {
            // About one block in 500 starts or stops the transport.
            if (chance (rng, 0.002))
                playing = ! playing;

            // Tempo, position and signature jump only while stopped. Tempo falls in 10–500 bpm and
            // the position in -2 to 64 quarter notes, so the position may be negative. Numerators
            // run 1–13 and denominators are 1, 2, 4, 8 or 16.
            if (! playing && chance (rng, 0.01))
            {
                bpm = (double) uniform (rng, 10.0f, 500.0f);
                ppq = (double) uniform (rng, -2.0f, 64.0f);
                numerator = uniform (rng, 1, 13);
                denominator = 1 << uniform (rng, 0, 4);
            }

            // One block in a hundred has no position at all. Of the rest, one in fifty has a
            // position but no tempo.
            if (chance (rng, 0.01))
            {
                playHead.position.reset();
                ++figures.blocksWithoutPosition;
            }
            else
            {
                auto info = FakePlayHead::playing (bpm, ppq, juce::AudioPlayHead::TimeSignature { numerator, denominator });
                info.setIsPlaying (playing);

                if (chance (rng, 0.02))
                    info.setBpm ({});

                playHead.position = info;
            }

            // The position advances by the block's length in beats. For example, 512 samples at 48
            // kHz and 120 bpm add 512 / 48000 × 2 ≈ 0.0213. The rate is read from the engine each
            // block because the host threads prepare it at other rates.
            if (playing)
                ppq += numSamples / engine.getSampleRate() * bpm / 60.0;
        }

        void fillInput (int numSamples)
        {
            // Finite input of every kind a host sends: silence, music-like
            // levels, and hot signals above full scale.
            const auto kind = uniform (rng, 0, 9);
            // Kind 0 (one block in ten) is silence. Kind 1 scales by 4, so peaks reach 4.0 because
            // the sine and noise weights sum to 1. Every other kind scales by 0.8.
            const float amplitude = kind == 0 ? 0.0f : (kind == 1 ? 4.0f : 0.8f);

            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* samples = storage.getWritePointer (ch);

                for (int i = 0; i < numSamples; ++i)
                {
                    // One phase runs on across channels and blocks. Channel ch is drawn at ch + 1
                    // times the phase, so the two stereo channels differ.
                    phase += 0.031f;
                    samples[i] = amplitude * (0.6f * std::sin (phase * (float) (ch + 1)) + 0.4f * uniform (rng, -1.0f, 1.0f));
                }
            }
        }

        // Stops at the first non-finite sample of a block, so one broken block yields one failure
        // message and not thousands.
        void checkOutput (const juce::AudioBuffer<float>& block)
        {
            for (int ch = 0; ch < block.getNumChannels(); ++ch)
            {
                const auto* samples = block.getReadPointer (ch);

                for (int i = 0; i < block.getNumSamples(); ++i)
                {
                    if (! std::isfinite (samples[i]))
                    {
                        figures.fail ("output channel " + std::to_string (ch) + " sample " + std::to_string (i)
                                      + " is not finite (" + std::to_string (samples[i]) + ") for finite input");
                        return;
                    }
                }
            }
        }

        /** Under the engine's lock the published values must agree with the loop
            they describe: no prepare, restore or request is half done. */
        void checkPublishedState()
        {
            // Holding the loop lock means no other holder is part-way through changing the loop
            // while these values are read together. The capacity checked against is four less than
            // maxLoopSamples.
            const juce::ScopedLock lock (access.loopLock());

            const auto state = access.loopState().load();
            const auto progress = access.publishedProgress().load();
            const auto length = access.publishedLoopLength().load();
            const auto capacity = access.maxLoopSamples() - 4;
            const auto loopLength = access.loopLengthSamples();

            auto fail = [&] (const std::string& what)
            {
                figures.fail (what + " (state " + std::to_string (state) + ", progress " + std::to_string (progress)
                              + ", published length " + std::to_string (length) + ", loop length " + std::to_string (loopLength)
                              + ", capacity " + std::to_string (capacity) + ", play position "
                              + std::to_string (access.playPosition()) + ")");
            };

            // Returns at once because the switch below only has cases for the four states. The
            // checks between still run for a valid state.
            if (state < 0 || state > 3)
                return fail ("the loop state is none of the four");

            // Written as the negation of a range test so that NaN fails as well.
            if (! (progress >= 0.0f && progress <= 1.0f))
                fail ("the progress lies outside [0, 1]");

            // The loop length is the engine's own figure, checked in every state, not only while
            // playing.
            if (loopLength < 0 || loopLength > capacity)
                fail ("the loop does not fit the buffer");

            switch (static_cast<LoopState> (state))
            {
                case LoopState::empty:
                    if (length != 0 || progress != 0.0f)
                        fail ("empty, but a length or progress is published");
                    break;

                case LoopState::armed:
                    ++figures.armedBlocks;
                    // While armed the published length may be 0 or the waiting loop's length, but
                    // no other value, and progress must stay 0.
                    if (progress != 0.0f || (length != 0 && length != loopLength))
                        fail ("armed, but the published values are not those of the waiting loop");
                    break;

                case LoopState::recording:
                    ++figures.recordingBlocks;
                    if (length != 0)
                        fail ("recording, but a loop length is published");
                    // The record position may reach but not pass the target, and the target itself
                    // must fit within the capacity.
                    if (access.recordPosition() < 0 || access.recordPosition() > access.recordTargetSamples()
                        || access.recordTargetSamples() > capacity)
                        fail ("the take runs outside the buffer");
                    break;

                case LoopState::playing:
                    ++figures.playingBlocks;
                    if (length <= 0 || length > capacity || length != loopLength)
                        fail ("playing, but the published length is not the loop's, within the buffer");
                    // The play position may equal the loop length, since the check includes both
                    // ends of the range.
                    if (! (access.playPosition() >= 0.0 && access.playPosition() <= (double) loopLength))
                        fail ("the playhead is outside the loop");
                    break;
            }
        }

        CorvaleAudioProcessor& engine;
        EngineAccess& access;
        const int numChannels;
        Figures& figures;
        Rng rng;
        juce::AudioBuffer<float> storage;
        FakePlayHead playHead;

        bool playing = false;
        double bpm = 120.0, ppq = 0.0;
        int numerator = 4, denominator = 4;
        float phase = 0.0f;
    };

    //==============================================================================
    /** Saved-state blocks broken the ways storage and transfer break them. The
        loop audio they carry stays finite and small, so finite input must still
        give finite output. */
    class DamagedBlocks
    {
    public:
        // Seeded, so one seed reproduces the same sequence of damaged blocks.
        explicit DamagedBlocks (std::uint32_t seed) : rng (seed) {}

        juce::MemoryBlock make (const juce::MemoryBlock& valid)
        {
            // Six kinds of damage, each chosen equally often. The last one builds a block of a
            // different form through StateBlocks::juceXmlForm, with a value from -18 to 6.
            switch (uniform (rng, 0, 5))
            {
                case 0:  return truncated (valid);
                case 1:  return withFlippedHeaderBytes (valid);
                case 2:  return withBrokenLoopFields (valid);
                case 3:  return garbage();
                case 4:  return builtBlock();
                default: return StateBlocks::juceXmlForm (StateBlocks::outputOnlyXml ((float) uniform (rng, -18, 6)));
            }
        }

    private:
        /** Where the loop fields start: after the magic, the version and the
            zero-terminated parameter text; 0 if the text has no end. */
        static size_t loopFieldsOffset (const juce::MemoryBlock& block)
        {
            // The scan starts at byte 8, past the magic and version. It returns the index just
            // after the first zero, so a text in bytes 8–107 with its zero at 108 gives 109. A
            // block of 8 bytes or fewer also gives 0.
            const auto* bytes = static_cast<const char*> (block.getData());

            for (size_t i = 8; i < block.getSize(); ++i)
                if (bytes[i] == 0)
                    return i + 1;

            return 0;
        }

        juce::MemoryBlock truncated (const juce::MemoryBlock& valid)
        {
            auto copy = valid;
            // The new size is drawn from 0 to one byte short of the original, so the result is
            // always shorter. An empty block, which lastSaved is until a host first saves, stays
            // empty.
            copy.setSize ((size_t) uniform (rng, 0, juce::jmax (0, (int) valid.getSize() - 1)));
            return copy;
        }

        juce::MemoryBlock withFlippedHeaderBytes (const juce::MemoryBlock& valid)
        {
            auto copy = valid;
            // The header covers everything up to the text's end plus the first 20 bytes of the
            // loop fields. When the text has no end, the offset is 0 and only the first 20 bytes
            // are exposed.
            const auto header = juce::jmin (copy.getSize(), loopFieldsOffset (copy) + 20);

            if (header == 0)
                return copy;

            // Flips one to eight single bits. The same bit may be drawn twice and so be restored.
            for (int n = uniform (rng, 1, 8); --n >= 0;)
                copy[(size_t) uniform (rng, 0, (int) header - 1)] ^= (char) (1 << uniform (rng, 0, 7));

            return copy;
        }

        juce::MemoryBlock withBrokenLoopFields (const juce::MemoryBlock& valid)
        {
            auto copy = valid;
            const auto offset = loopFieldsOffset (copy);

            // The loop fields are 20 bytes: a double rate at 0, a 32-bit length at 8 and a double
            // fraction at 12. A block too short to hold them is returned untouched.
            if (offset == 0 || offset + 20 > copy.getSize())
                return copy;

            constexpr auto nan = std::numeric_limits<double>::quiet_NaN();
            constexpr auto inf = std::numeric_limits<double>::infinity();
            const double rates[] = { nan, inf, -inf, 0.0, -48000.0, 1.0e-300, 1.0e300, 7.0, 384000.0 };
            const std::int32_t lengths[] = { 0, -1, std::numeric_limits<std::int32_t>::min(),
                                             std::numeric_limits<std::int32_t>::max(), 7000000, 1, 3 };
            const double fractions[] = { nan, inf, -inf, -0.5, 2.5, 1.0, 0.0 };

            auto* bytes = static_cast<char*> (copy.getData()) + offset;

            // Each field is replaced independently with probability one half, so one call in eight
            // changes none of them. Values are stored little-endian, as swapIfBigEndian makes them
            // on either host.
            if (chance (rng, 0.5))
            {
                const auto rate = juce::ByteOrder::swapIfBigEndian (rates[uniform (rng, 0, (int) std::size (rates) - 1)]);
                std::memcpy (bytes, &rate, 8);
            }

            if (chance (rng, 0.5))
            {
                // Swapped as an unsigned value and cast back, since the swap is applied to the
                // unsigned form.
                const auto length = (std::int32_t) juce::ByteOrder::swapIfBigEndian ((std::uint32_t) lengths[uniform (rng, 0, (int) std::size (lengths) - 1)]);
                std::memcpy (bytes + 8, &length, 4);
            }

            if (chance (rng, 0.5))
            {
                const auto fraction = juce::ByteOrder::swapIfBigEndian (fractions[uniform (rng, 0, (int) std::size (fractions) - 1)]);
                std::memcpy (bytes + 12, &fraction, 8);
            }

            return copy;
        }

        /** Random bytes, sometimes behind the right magic. Every byte stays below
            0x40, so any four of them read as a float below 4 in magnitude. */
        juce::MemoryBlock garbage()
        {
            // Up to 4096 bytes, each in 0–0x3f.
            juce::MemoryBlock block ((size_t) uniform (rng, 0, 4096));

            for (size_t i = 0; i < block.getSize(); ++i)
                block[i] = (char) uniform (rng, 0, 0x3f);

            // Half the blocks of at least 8 bytes get the real magic in their first four bytes,
            // little-endian, so that they reach the checks that follow the magic.
            if (block.getSize() >= 8 && chance (rng, 0.5))
            {
                const auto magic = juce::ByteOrder::swapIfBigEndian ((std::uint32_t) StateBlocks::magic);
                std::memcpy (block.getData(), &magic, 4);
            }

            return block;
        }

        juce::MemoryBlock builtBlock()
        {
            StateBlocks::Block b;
            // Versions run from -1 to 3. One text in five is not XML. Of the XML texts, one in
            // five uses the lowercase tag name.
            b.version = uniform (rng, -1, 3);
            b.text = chance (rng, 0.2) ? juce::String ("not xml at all")
                                       : StateBlocks::outputOnlyXml ((float) uniform (rng, -18, 6),
                                                                     chance (rng, 0.2) ? "parameters" : "PARAMETERS");
            b.sampleRate = (double) uniform (rng, 8000, 200000);
            // Stored lengths run from -10 to 60000 and fractions from -0.5 to 1.5. Three blocks in
            // ten carry 1–100 fewer audio samples than stored, never below 0, and the rest pass
            // -1. One in five has 1–9 bytes cut.
            b.storedLength = uniform (rng, -10, 60000);
            b.fraction = (double) uniform (rng, -0.5f, 1.5f);
            b.audioSamples = chance (rng, 0.3) ? juce::jmax (0, b.storedLength - uniform (rng, 1, 100)) : -1;
            b.cutBytes = chance (rng, 0.2) ? uniform (rng, 1, 9) : 0;
            return b.bytes();
        }

        Rng rng;
    };

    //==============================================================================
    /** The host: saves and restores state (valid and damaged blocks), and
        prepares again at changing rates, while the audio runs. */
    class HostThread
    {
    public:
        // The damage generator gets seed + 1, so its choices do not repeat this thread's own.
        HostThread (CorvaleAudioProcessor& e, Figures& f, std::uint32_t seed)
            : engine (e), figures (f), rng (seed), damaged (seed + 1)
        {
        }

        void run (const std::atomic<bool>& stop)
        {
            static constexpr double rates[] = { 44100.0, 48000.0, 96000.0 };

            while (! stop.load())
            {
                // Waits 1–25 ms between actions, so saves and restores land at varied points in
                // the audio stream.
                std::this_thread::sleep_for (std::chrono::milliseconds (uniform (rng, 1, 25)));
                // Out of 200: 80 plain saves, 50 round trips, 64 damaged restores, 4 prepares and
                // 2 releases.
                const auto r = uniform (rng, 0, 199);

                if (r < 80)
                {
                    // lastSaved is what the damage is applied to. Each host keeps its own copy,
                    // and it is empty until this host first saves.
                    engine.getStateInformation (lastSaved);
                    ++figures.saves;
                }
                else if (r < 130)
                {
                    // A round trip: the block just written, read straight back.
                    juce::MemoryBlock block;
                    engine.getStateInformation (block);
                    // Because two hosts run at once, the other may restore or prepare between this
                    // save and this restore.
                    engine.setStateInformation (block.getData(), (int) block.getSize());
                    ++figures.saves;
                    ++figures.roundTrips;
                    lastSaved = std::move (block);
                }
                else if (r < 194)
                {
                    const auto block = damaged.make (lastSaved);
                    engine.setStateInformation (block.getData(), (int) block.getSize());
                    ++figures.damagedRestores;
                }
                else if (r < 198)
                {
                    // Each prepare drops takes, holds and the undo copy, so it comes seldom.
                    engine.prepareToPlay (rates[uniform (rng, 0, 2)], uniform (rng, 1, 4096));
                    ++figures.prepares;
                }
                else
                {
                    engine.releaseResources();
                    ++figures.releases;
                }
            }
        }

    private:
        CorvaleAudioProcessor& engine;
        Figures& figures;
        Rng rng;
        DamagedBlocks damaged;
        juce::MemoryBlock lastSaved;
    };

    //==============================================================================
    /** The message thread: the editor's commands at random, parameters changed
        as knobs and hosts change them, and editors that come and go. */
    class MessageThread
    {
    public:
        MessageThread (CorvaleAudioProcessor& e, Figures& f, std::uint32_t seed)
            : engine (e), figures (f), rng (seed)
        {
        }

        // Closing here lets the editor go, and its queued messages run, while the engine still
        // exists.
        ~MessageThread()    { closeEditor(); }

        /** One turn of the message loop, about a thousand a second. */
        void step()
        {
            // Out of 500: 5 toggle recording, 1 clears, 3 undo the dub, 31 change a parameter, 30
            // make a tape gesture, 5 open or close the editor, and 45 work an open editor. The
            // remaining 380 do only the read and message run that every step does.
            const auto r = uniform (rng, 0, 499);

            // Takes start and stop often enough to overlap every other
            // operation, yet seldom enough that loops get to play a while.
            if (r < 5)          { engine.toggleRecord(); ++figures.requests; }
            else if (r < 6)     { engine.requestClear(); ++figures.requests; }
            else if (r < 9)     { engine.requestUndoDub(); ++figures.requests; }
            else if (r < 40)    changeParameter();
            else if (r < 70)    tapeGesture();
            else if (r < 75)    openOrCloseEditor();
            else if (r < 120)   workEditor();

            readAsTheEditorDoes();
            runQueuedMessages();
        }

        void closeEditor()
        {
            // Runs the queued messages once the editor is gone, so that what it queued while
            // closing runs before the next step.
            if (editor != nullptr)
            {
                editor.reset();
                runQueuedMessages();
            }
        }

    private:
        void changeParameter()
        {
            auto& list = engine.getParameters();
            // Any parameter may be picked, booleans included.
            auto* parameter = list[uniform (rng, 0, list.size() - 1)];

            // Toggles and the sync choice land on their own values; sync and
            // overdub often, so that synced takes and undo copies happen.
            float value = uniform (rng, 0.0f, 1.0f);

            // Booleans always get 0 or 1, and three in ten of the others are also pushed to an
            // end.
            if (parameter->isBoolean() || chance (rng, 0.3))
                value = chance (rng, 0.5) ? 1.0f : 0.0f;

            // Wrapped in a gesture, as a host or knob reports a change.
            parameter->beginChangeGesture();
            parameter->setValueNotifyingHost (value);
            parameter->endChangeGesture();
            ++figures.parameterChanges;
        }

        void tapeGesture()
        {
            ++figures.gestures;

            // Half the gestures go through the editor when one is open. Points may lie up to 10 px
            // beyond the tape area's sides. Press, drag and release are drawn independently, so
            // drags and releases often come without a press.
            if (editor != nullptr && chance (rng, 0.5))
            {
                // Through the editor's own mouse handlers, on the tape area.
                const auto area = editor->getTapeArea();
                const auto point = juce::Point<float> (uniform (rng, area.getX() - 10.0f, area.getRight() + 10.0f),
                                                       uniform (rng, area.getY(), area.getBottom()));
                const auto kind = uniform (rng, 0, 2);

                if (kind == 0)       editor->mouseDown (mouseEvent (point));
                else if (kind == 1)  editor->mouseDrag (mouseEvent (point));
                else                 editor->mouseUp (mouseEvent (point));

                return;
            }

            // Otherwise the engine's commands are called directly. Scrub positions of -2 to 3
            // reach beyond both ends of a 0–1 range.
            switch (uniform (rng, 0, 2))
            {
                case 0:  engine.beginTapeHold(); break;
                case 1:  engine.setScrubPosition (uniform (rng, -2.0f, 3.0f)); break;
                default: engine.endTapeHold(); break;
            }
        }

        void openOrCloseEditor()
        {
            if (editor != nullptr)
            {
                closeEditor();
                return;
            }

            // As a host asks for the plug-in's window; the host owns the editor.
            editor.reset (dynamic_cast<CorvaleAudioProcessorEditor*> (engine.createEditorIfNeeded()));

            // A failure is recorded when the created editor is not of this type.
            if (editor == nullptr)
                figures.fail ("createEditorIfNeeded made no editor of ours");
            else
                ++figures.editorsOpened;
        }

        void workEditor()
        {
            if (editor == nullptr)
                return;

            EditorAccess ui (*editor);

            // Two of the six choices tick the timer, one paints, one resizes and two click a
            // button.
            switch (uniform (rng, 0, 5))
            {
                case 0:
                case 1:
                    ui.timerCallback();
                    ++figures.timerTicks;
                    break;

                case 2:
                    // A paint, as the window would get one.
                    editor->createComponentSnapshot (editor->getLocalBounds());
                    break;

                case 3:
                    // Widths 660–1040 and heights 440–680.
                    editor->setSize (uniform (rng, 660, 1040), uniform (rng, 440, 680));
                    break;

                default:
                {
                    // The first three post requests, the toggles change parameters.
                    juce::Button* buttons[] = { &ui.recordButton(), &ui.undoDubButton(), &ui.clearButton(),
                                                &ui.overdubButton(), &ui.reverseButton(), &ui.syncButton() };
                    const auto which = uniform (rng, 0, 5);
                    buttons[which]->triggerClick();
                    // Adds one to the requests counter for the first three buttons and to the
                    // parameter-change counter for the toggles, by choosing which counter to
                    // increment.
                    ++(which < 3 ? figures.requests : figures.parameterChanges);
                    break;
                }
            }
        }

        void readAsTheEditorDoes()
        {
            // Without the engine's lock reads may mix blocks, but each one alone
            // must be a value the editor can show.
            const auto state = static_cast<int> (engine.getLoopState());
            const auto progress = engine.getLoopProgress();
            const auto seconds = engine.getLoopLengthSeconds();

            if (state < 0 || state > 3)
                figures.fail ("the editor read a loop state that is none of the four");

            if (! (progress >= 0.0f && progress <= 1.0f))
                figures.fail ("the editor read a progress outside [0, 1]: " + std::to_string (progress));

            // Written as a negated test so that NaN and infinite lengths also fail.
            if (! (std::isfinite (seconds) && seconds >= 0.0f))
                figures.fail ("the editor read a loop length that is not a finite length: " + std::to_string (seconds));

            juce::ignoreUnused (engine.canUndoDub(), engine.isTapeHeld());
            ++figures.editorReads;
        }

        // A left-button event with click count 1 at the given position, whose event and original
        // component are both the current editor.
        juce::MouseEvent mouseEvent (juce::Point<float> position)
        {
            const auto now = juce::Time::getCurrentTime();
            return { juce::Desktop::getInstance().getMainMouseSource(), position, juce::ModifierKeys::leftButtonModifier,
                     juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                     editor.get(), editor.get(), now, position, now, 1, false };
        }

        CorvaleAudioProcessor& engine;
        Figures& figures;
        Rng rng;
        std::unique_ptr<CorvaleAudioProcessorEditor> editor;
    };

    // One run's channel layout, with the name used in test names and the figures.
    struct Layout
    {
        const char* name;
        int channels;
    };

    // Names the layout in test listings and failures.
    [[maybe_unused]] void PrintTo (const Layout& layout, std::ostream* os)   { *os << layout.name; }

    // Prints the run's counts, so a passing run still shows how much of each kind of work took
    // place.
    void printFigures (const char* layout, double seconds, std::uint32_t seed, Figures& f)
    {
        std::printf ("[ stress   ] %s, %.1f s, seed %u:\n"
                     "[ stress   ]   audio:   %lld blocks (%lld of 0 samples, %lld without a position), %lld samples;"
                     " %lld blocks armed, %lld recording, %lld playing; %lld allocations in the callback\n"
                     "[ stress   ]   editor:  %lld requests, %lld parameter changes, %lld tape gestures, %lld editors opened,"
                     " %lld timer ticks, %lld reads\n"
                     "[ stress   ]   host:    %lld saves, %lld round trips, %lld damaged blocks restored, %lld prepares,"
                     " %lld releases\n",
                     layout, seconds, seed,
                     (long long) f.blocks.load(), (long long) f.emptyBlocks.load(), (long long) f.blocksWithoutPosition.load(),
                     (long long) f.samples.load(), (long long) f.armedBlocks.load(), (long long) f.recordingBlocks.load(),
                     (long long) f.playingBlocks.load(), (long long) f.callbackAllocations.load(),
                     (long long) f.requests.load(), (long long) f.parameterChanges.load(), (long long) f.gestures.load(),
                     (long long) f.editorsOpened.load(), (long long) f.timerTicks.load(), (long long) f.editorReads.load(),
                     (long long) f.saves.load(), (long long) f.roundTrips.load(), (long long) f.damagedRestores.load(),
                     (long long) f.prepares.load(), (long long) f.releases.load());
        // Flushed so that the figures appear before gtest's own output of the results.
        std::fflush (stdout);
    }
}

//==============================================================================
class ConcurrencyStress  : public ::testing::TestWithParam<Layout> {};

TEST_P (ConcurrencyStress, AudioEditorAndHostThreadsKeepEveryPromise)
{
    const auto layout = GetParam();
    const auto seconds = stressSecondsPerRun();
    const auto seed = ThreadSupport::seed();
    // The seed appears with every failure of this test, so a failing run can be repeated.
    SCOPED_TRACE ("seed " + std::to_string (seed) + " (WENDLOW_STRESS_SEED reproduces the random choices)");

    // The engine is made before the threads' objects and so outlives them all.
    EngineFixture fixture (48000.0, layout.channels);
    auto& engine = fixture.engine();
    Figures figures;

    {
        // This thread is the message thread: JUCE's components live here.
        MessageThread messageThread (engine, figures, seed);
        // Each thread draws from its own seed, offset by 100 per thread.
        AudioThread audio (engine, fixture.access(), layout.channels, figures, seed + 100);
        // Two hosts' threads, as an autosave worker beside the window's own
        // save: their saves and restores overlap each other and the audio.
        HostThread host (engine, figures, seed + 200);
        HostThread secondHost (engine, figures, seed + 300);

        std::atomic<bool> stop { false };
        // Given the two counters that must keep rising, with a ten-second limit.
        const Watchdog watchdog ({ { "audio", &figures.blocks }, { "message", &figures.editorReads } },
                                 std::chrono::seconds (10));

        std::thread audioThread ([&] { audio.run (stop); });
        std::thread hostThread ([&] { host.run (stop); });
        std::thread secondHostThread ([&] { secondHost.run (stop); });

        const auto deadline = Clock::now() + std::chrono::duration<double> (seconds);

        // One message-loop step about every half millisecond plus the time the step itself takes.
        while (Clock::now() < deadline)
        {
            messageThread.step();
            std::this_thread::sleep_for (std::chrono::microseconds (500));
        }

        // All worker threads are stopped and joined before the editor is closed, so none of them
        // touches the engine while it closes.
        stop = true;
        audioThread.join();
        hostThread.join();
        secondHostThread.join();
        messageThread.closeEditor();
    }

    printFigures (layout.name, seconds, seed, figures);

    // Each stored message is reported as its own failure, at most 20. The count check below still
    // covers the ones not kept.
    for (const auto& failure : figures.takeFailures())
        ADD_FAILURE() << failure;

    EXPECT_EQ (figures.numFailures(), 0);
    EXPECT_EQ (figures.callbackAllocations.load(), 0) << "the audio callback allocated memory";

    // The run must have exercised what it claims to: many blocks, requests,
    // loops that played and states that went both ways.
    EXPECT_GT (figures.blocks.load(), 1000);
    EXPECT_GT (figures.requests.load(), 0);
    EXPECT_GT (figures.roundTrips.load(), 0);
    EXPECT_GT (figures.damagedRestores.load(), 0);
    EXPECT_GT (figures.editorsOpened.load(), 0);
    EXPECT_GT (figures.playingBlocks.load(), 0);
}

namespace
{
    std::string layoutName (const ::testing::TestParamInfo<Layout>& layout)   { return layout.param.name; }
}

// Runs the test once in stereo and once in mono, named after each layout.
INSTANTIATE_TEST_SUITE_P (Layouts, ConcurrencyStress,
                          ::testing::Values (Layout { "stereo", 2 }, Layout { "mono", 1 }),
                          layoutName);

//==============================================================================
TEST (EditorAndLoopLock, EditorNeverWaitsWhileTheAudioThreadHoldsTheLock)
{
    // A loop playing with an undo copy, so that every editor command has
    // something to act on; the window opens once the lock is held.
    EditorFixture t;
    // Closed first so that the window opens only after the other thread holds the lock.
    t.closeEditor();
    t.fixture.cleanTape();
    t.fixture.recordLoop (48000, EngineFixture::ramp, 512);
    // The undo copy makes canUndoDub true, so the undo command below has something to undo.
    t.fixture.takeUndoCopy();
    ASSERT_EQ (t.engine().getLoopState(), LoopState::playing);
    ASSERT_TRUE (t.engine().canUndoDub());

    // Another thread holds loopLock as a long audio block would. If anything the
    // editor does took the lock, this thread would stall until the holder gives
    // up after its limit, and the work would be reported late.
    constexpr auto limit = std::chrono::seconds (10);
    std::atomic<bool> locked { false }, editorDone { false }, holderGaveUp { false };

    std::thread holder ([&]
    {
        // Holds the lock until the editor's work is done or the limit passes, whichever comes
        // first.
        const juce::ScopedLock lock (t.access().loopLock());
        locked = true;
        const auto start = Clock::now();

        while (! editorDone.load())
        {
            if (Clock::now() - start > limit)
            {
                holderGaveUp = true;
                break;
            }

            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    });

    // Waits until the lock is actually held, so that every editor call below runs against it.
    while (! locked.load())
        std::this_thread::yield();

    {
        // Opening, ticking, painting, resizing and the mouse all happen while the lock is held
        // elsewhere.
        t.openEditor();
        auto& editor = t.editor();
        auto& ui = t.ui();

        for (int i = 0; i < 4; ++i)
            ui.timerCallback();

        editor.createComponentSnapshot (editor.getLocalBounds());
        editor.setSize (1040, 680);

        // Grab and scrub the tape, then let go.
        const auto area = editor.getTapeArea();
        t.press (area.getCentreX(), area.getCentreY());
        t.drag (area.getCentreX() + 40.0f, area.getCentreY());
        t.release (area.getCentreX() + 40.0f, area.getCentreY());

        // Every command and read of the editor's interface, and the knobs' path.
        t.engine().beginTapeHold();
        t.engine().setScrubPosition (-0.25f);
        t.engine().endTapeHold();
        t.engine().requestUndoDub();
        t.engine().toggleRecord();
        t.engine().requestClear();
        juce::ignoreUnused (t.engine().getLoopState(), t.engine().getLoopProgress(), t.engine().getLoopLengthSeconds(),
                            t.engine().canUndoDub(), t.engine().isTapeHeld());

        for (auto* parameter : t.engine().getParameters())
            parameter->setValueNotifyingHost (1.0f - parameter->getValue());

        ui.recordButton().triggerClick();
        ui.clearButton().triggerClick();
        ui.overdubButton().triggerClick();
        // Messages queued by the clicks run here, still under the held lock.
        runQueuedMessages();

        for (int i = 0; i < 4; ++i)
            ui.timerCallback();

        t.closeEditor();
        runQueuedMessages();
    }

    // Releases the holder only now. If an editor call had blocked on the lock, the holder would
    // first have hit its limit and recorded that it gave up.
    editorDone = true;
    holder.join();

    // A true value means some call above waited for the lock for the full ten seconds.
    EXPECT_FALSE (holderGaveUp.load()) << "the editor's work waited for the audio thread's lock";
}


//==============================================================================
TEST (EditorAndAutomation, WindowComesAndGoesWhileTheHostAutomatesEveryParameterEveryBlock)
{
    // The host's automation as JUCE's VST3 wrapper hands it to the engine: on
    // the audio thread every parameter notifies its listeners, the window's
    // among them, every block. Meanwhile the message thread opens and closes
    // the window, drags a knob, and runs the timers through which the
    // controls follow the automation.
    const auto seconds = stressSecondsPerRun();
    // The same seed variable reproduces the message thread's choices, though not when the audio
    // thread's blocks land.
    const auto seed = ThreadSupport::seed();
    SCOPED_TRACE ("seed " + std::to_string (seed) + " (WENDLOW_STRESS_SEED reproduces the random choices)");

    EditorFixture t;
    Rng rng (seed);
    // The parameter list is taken once here and shared with the audio thread, which only reads it.
    const auto parameters = t.engine().getParameters();

    std::atomic<bool> stop { false };
    // These three are atomic because the audio thread or the Watchdog reads them. windowsOpened
    // and knobMoves are used only on this thread.
    std::atomic<std::int64_t> blocks { 0 }, callbackAllocations { 0 }, messageTurns { 0 };
    std::int64_t windowsOpened = 0, knobMoves = 0;

    {
        const Watchdog watchdog ({ { "audio", &blocks }, { "message", &messageTurns } }, std::chrono::seconds (10));

        std::thread audio ([&]
        {
            // Allocated once before the loop, so no allocation inside the counted scope comes from
            // the test's own buffer.
            juce::AudioBuffer<float> block (2, 64);
            juce::MidiBuffer midi;

            for (std::int64_t n = 0; ! stop.load(); ++n)
            {
                {
                    // The scope covers the parameter changes as well, so listener callbacks the
                    // changes trigger are counted as the callback's allocations.
                    const AllocationCounter::Scope allocations;

                    // Each value stays within 0.05–0.95. Parameter i is offset by i radians, and
                    // the wave moves by 1/40 radian per block.
                    for (int i = 0; i < parameters.size(); ++i)
                        parameters[i]->setValueNotifyingHost ((float) (0.5 + 0.45 * std::sin ((double) n / 40.0 + i)));

                    t.engine().processBlock (block, midi);
                    callbackAllocations += allocations.count();
                }

                ++blocks;
                // A 700 µs pause keeps blocks coming at roughly the rate of 64-sample blocks at a
                // common sample rate.
                std::this_thread::sleep_for (std::chrono::microseconds (700));
            }
        });

        // The knob under the mouse stays pressed across turns, as a hand's does.
        bool knobPressed = false;
        const auto deadline = Clock::now() + std::chrono::duration<double> (seconds);

        while (Clock::now() < deadline)
        {
            const auto r = uniform (rng, 0, 99);

            // Four turns in a hundred open or close the window. Closing forgets the press, since
            // that knob goes with the window.
            if (r < 4)
            {
                if (t.isEditorOpen())
                {
                    t.closeEditor();
                    knobPressed = false;
                }
                else
                {
                    t.openEditor();
                    ++windowsOpened;
                }
            }
            else if (r < 30 && t.isEditorOpen())
            {
                auto& knob = t.ui().speedSlider();
                const auto centre = knob.getLocalBounds().getCentre().toFloat();
                // Drags move up to 60 px above or below the knob's centre.
                const auto where = centre.translated (0.0f, (float) uniform (rng, -60, 60));

                // A press comes first. After that, four moves in five are drags and one in five
                // releases.
                if (! knobPressed)
                {
                    knob.mouseDown (t.mouseEvent (knob, centre));
                    knobPressed = true;
                }
                else if (chance (rng, 0.8))
                {
                    knob.mouseDrag (t.mouseEvent (knob, where));
                }
                else
                {
                    knob.mouseUp (t.mouseEvent (knob, where));
                    knobPressed = false;
                }

                ++knobMoves;
            }

            runQueuedMessages();
            ++messageTurns;
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        // The audio thread is stopped and joined before the last close, so no notification reaches
        // a window while it closes.
        stop = true;
        audio.join();
    }

    t.closeEditor();
    runQueuedMessages();

    std::printf ("[ stress   ] window and automation, %.1f s, seed %u: %lld blocks, %lld windows opened, %lld knob moves\n",
                 seconds, seed, (long long) blocks.load(), (long long) windowsOpened, (long long) knobMoves);
    std::fflush (stdout);

    EXPECT_EQ (callbackAllocations.load(), 0) << "the audio thread allocated memory";
    // Minimums that show the window did come and go, the knob was worked, and blocks ran
    // throughout.
    EXPECT_GT (windowsOpened, 2);
    EXPECT_GT (knobMoves, 10);
    EXPECT_GT (blocks.load(), 1000);
}
