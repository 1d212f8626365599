#include "HostedPlugin.h"
#include "tests/support/StateBlocks.h"
#include "tests/support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace
{
    using namespace ThreadSupport;

    juce::AudioProcessor::BusesLayout layoutOf (int numChannels)
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    }

    //==============================================================================
    /** A two-second loop of two tones at 48 kHz, as a saved state carries it,
        starting a quarter of the way in. */
    juce::MemoryBlock engineBlockWithLoop()
    {
        StateBlocks::Block block;
        block.sampleRate = 48000.0;
        block.storedLength = 96000;
        block.fraction = 0.25;
        block.text = StateBlocks::outputOnlyXml (0.0f);
        block.sample = [] (int channel, int i)
        {
            return 0.5f * (float) std::sin (juce::MathConstants<double>::twoPi * (220.0 * (channel + 1)) * i / 48000.0);
        };
        return block.bytes();
    }

    /** The host's state for this instance, with the engine's own block in place
        of what the component wrote: how a project that holds a loop comes back. */
    juce::MemoryBlock hostStateWithEngineBlock (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& engineBlock)
    {
        juce::MemoryBlock current;
        plugin.getStateInformation (current);
        auto xml = juce::AudioProcessor::getXmlFromBinary (current.getData(), (int) current.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
        {
            ADD_FAILURE() << "the host's state has no component section";
            return {};
        }

        auto* component = xml->getChildByName ("IComponent");
        component->deleteAllTextElements();
        component->addTextElement (engineBlock.toBase64Encoding());

        juce::MemoryBlock result;
        juce::AudioProcessor::copyXmlToBinary (*xml, result);
        return result;
    }

    /** The loop length that the engine wrote into the host's state, or -1 when
        the state cannot be read that far. */
    int loopLengthInHostState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock state;
        plugin.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());

        if (xml == nullptr || xml->getChildByName ("IComponent") == nullptr)
            return -1;

        juce::MemoryBlock component;

        if (! component.fromBase64Encoding (xml->getChildByName ("IComponent")->getAllSubText()))
            return -1;

        juce::MemoryInputStream in (component, false);

        if (in.readInt() != StateBlocks::magic || in.readInt() < 2)
            return -1;

        in.readString();
        in.readDouble();
        return in.readInt();
    }

    bool restoreLoop (juce::AudioPluginInstance& plugin)
    {
        const auto state = hostStateWithEngineBlock (plugin, engineBlockWithLoop());
        plugin.setStateInformation (state.getData(), (int) state.getSize());
        return loopLengthInHostState (plugin) > 0;
    }

    //==============================================================================
    /** Processes blocks as a host's audio thread would: block sizes that vary up
        to the prepared maximum, 0 included, with finite input, and counts any
        output sample that is not finite. */
    class BlockRunner
    {
    public:
        BlockRunner (juce::AudioPluginInstance& p, int channels, int maximumBlock, std::uint32_t seed)
            : plugin (p), numChannels (channels), maxBlock (maximumBlock), rng (seed),
              storage (channels, juce::jmax (1, maximumBlock))
        {
        }

        /** One block; `automate` may change parameters first, as host automation does. */
        void processOne (int numSamples)
        {
            for (int ch = 0; ch < numChannels; ++ch)
            {
                auto* data = storage.getWritePointer (ch);

                for (int i = 0; i < numSamples; ++i)
                {
                    phase += 0.043;
                    data[i] = (float) (0.7 * std::sin (phase * (ch + 1)));
                }
            }

            juce::AudioBuffer<float> block (storage.getArrayOfWritePointers(), numChannels, numSamples);
            juce::MidiBuffer midi;
            plugin.processBlock (block, midi);

            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    if (! std::isfinite (block.getSample (ch, i)))
                        ++nonFiniteSamples;

            ++blocks;
            samples += numSamples;
        }

        int randomBlockSize()
        {
            const auto r = uniform (rng, 0, 19);

            if (r == 0)  return 0;
            if (r == 1)  return 1;
            if (r == 2)  return maxBlock;
            return uniform (rng, 0, maxBlock);
        }

        /** Moves a random parameter, bypass included, to a random value. */
        void automateAtRandom (bool includeBypass)
        {
            auto& parameters = plugin.getParameters();
            auto* bypass = plugin.getBypassParameter();
            auto* parameter = parameters[uniform (rng, 0, parameters.size() - 1)];

            if (parameter == bypass && ! includeBypass)
                return;

            // The bypass is mostly off so that the engine itself keeps working.
            const auto value = parameter == bypass ? (chance (rng, 0.3) ? 1.0f : 0.0f)
                                                   : std::uniform_real_distribution<float> (0.0f, 1.0f) (rng);
            parameter->setValueNotifyingHost (value);
            ++automations;
        }

        juce::AudioPluginInstance& plugin;
        const int numChannels, maxBlock;
        Rng rng;
        juce::AudioBuffer<float> storage;
        double phase = 0.0;

        std::atomic<std::int64_t> blocks { 0 }, samples { 0 }, nonFiniteSamples { 0 }, automations { 0 };
    };

    /** Every X11 host installs an error handler: Xlib's default one ends the
        process on any error, and JUCE installs its own only inside a JUCE
        application, which this console host is not. Without a window manager
        JUCE's window code asks for atoms that do not exist yet, which X reports
        as errors that a host ignores. Xlib is already loaded by JUCE. */
    std::atomic<int> xErrors { 0 };

    void installHostXErrorHandler()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        if (auto* xlib = dlopen ("libX11.so.6", RTLD_LAZY))
            if (auto* setHandler = reinterpret_cast<SetHandler> (dlsym (xlib, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { ++xErrors; return 0; });
    }

    /** Opens the plug-in's window as a host does (on screen, so that the plug-in
        builds its editor), lets it run, and closes it. */
    void openEditorFor (juce::AudioPluginInstance& plugin, std::chrono::milliseconds howLong)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);

        editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        editor->setVisible (true);
        runMessagesFor (howLong);

        // JUCE's X11 embedding posts callbacks that point at the embedding
        // component; they must run before it is deleted, as a host's message
        // loop would have run them.
        runPendingMessages();
        editor.reset();
        runMessagesFor (std::chrono::milliseconds (5));
    }
}

//==============================================================================
TEST (HostBattery, InstancesComeAndGoOneAfterAnother)
{
    Rng rng (ThreadSupport::seed());

    for (int cycle = 0; cycle < 8; ++cycle)
    {
        SCOPED_TRACE ("cycle " + std::to_string (cycle));
        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);

        // Some instances are deleted untouched, some prepared and never
        // released, some run with a loop: all must go cleanly.
        const auto kind = cycle % 4;

        if (kind == 0)
            continue;

        plugin->prepareToPlay (48000.0, 256);

        if (kind >= 2)
        {
            EXPECT_TRUE (restoreLoop (*plugin));
        }

        BlockRunner runner (*plugin, 2, 256, rng());

        for (int b = 0; b < 16; ++b)
            runner.processOne (runner.randomBlockSize());

        EXPECT_EQ (runner.nonFiniteSamples.load(), 0);

        if (kind == 3)
            plugin->releaseResources();
    }
}

TEST (HostBattery, SeveralInstancesProcessAtOnceOnTheirOwnThreads)
{
    struct Case
    {
        double rate;
        int channels, maxBlock;
    };

    const Case cases[] = { { 44100.0, 2, 512 }, { 48000.0, 1, 64 }, { 96000.0, 2, 1024 }, { 22050.0, 1, 4096 } };

    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    std::vector<std::unique_ptr<BlockRunner>> runners;
    Rng rng (ThreadSupport::seed());

    for (const auto& c : cases)
    {
        plugins.push_back (createBuiltPlugin());
        ASSERT_NE (plugins.back(), nullptr);

        auto& plugin = *plugins.back();
        ASSERT_TRUE (plugin.setBusesLayout (layoutOf (c.channels)));
        plugin.prepareToPlay (c.rate, c.maxBlock);
        EXPECT_TRUE (restoreLoop (plugin));
        runners.push_back (std::make_unique<BlockRunner> (plugin, c.channels, c.maxBlock, rng()));
    }

    // Each instance's audio thread must keep finishing blocks: a hang ends the run.
    std::vector<Watchdog::Watched> counters;
    for (auto& r : runners)
        counters.push_back ({ "audio", &r->blocks });

    std::atomic<bool> stop { false };

    {
        const Watchdog watchdog (counters, std::chrono::seconds (10));
        std::vector<std::thread> threads;

        for (auto& r : runners)
            threads.emplace_back ([&stop, runner = r.get()]
            {
                while (! stop.load())
                {
                    if (chance (runner->rng, 0.1))
                        runner->automateAtRandom (true);

                    runner->processOne (runner->randomBlockSize());
                }
            });

        // Meanwhile the message thread saves every instance's state, as a host
        // does on autosave.
        const auto end = Clock::now() + std::chrono::milliseconds (1500);

        while (Clock::now() < end)
        {
            for (auto& p : plugins)
            {
                juce::MemoryBlock state;
                p->getStateInformation (state);
                EXPECT_GT (state.getSize(), 0u);
            }

            runMessagesFor (std::chrono::milliseconds (20));
        }

        stop = true;

        for (auto& t : threads)
            t.join();
    }

    for (size_t i = 0; i < runners.size(); ++i)
    {
        SCOPED_TRACE ("instance " + std::to_string (i));
        EXPECT_GT (runners[i]->blocks.load(), 10);
        EXPECT_EQ (runners[i]->nonFiniteSamples.load(), 0);
    }

    // Deleted in an order other than their creation's.
    runners.clear();
    plugins.erase (plugins.begin() + 1);
    plugins.pop_back();
    plugins.clear();
}

TEST (HostBattery, EveryRateAndBlockSizeInBothLayoutsKeepsTheLoopAndStaysFinite)
{
    struct Case
    {
        double rate;
        int maxBlock;
    };

    const Case cases[] = {
        { 22050.0, 1 },   { 32000.0, 17 },  { 44100.0, 64 },    { 48000.0, 480 },
        { 88200.0, 1024 }, { 96000.0, 4096 }, { 176400.0, 2048 }, { 192000.0, 4096 },
    };

    Rng rng (ThreadSupport::seed());

    for (const int channels : { 2, 1 })
    {
        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (channels)));

        for (const auto& c : cases)
        {
            SCOPED_TRACE (std::to_string (channels) + " channel(s) at " + std::to_string ((int) c.rate)
                          + " Hz, blocks up to " + std::to_string (c.maxBlock));

            plugin->releaseResources();
            plugin->prepareToPlay (c.rate, c.maxBlock);
            ASSERT_TRUE (restoreLoop (*plugin));

            BlockRunner runner (*plugin, channels, c.maxBlock, rng());

            // About a fifth of a second of audio, or 1,500 blocks at the least size.
            const auto target = (std::int64_t) (c.rate * 0.2);

            for (int b = 0; b < 1500 && runner.samples.load() < target; ++b)
            {
                if (chance (runner.rng, 0.05))
                    runner.automateAtRandom (false);

                runner.processOne (runner.randomBlockSize());
            }

            EXPECT_EQ (runner.nonFiniteSamples.load(), 0);
            EXPECT_GT (loopLengthInHostState (*plugin), 0) << "the loop was lost while processing";
        }

        plugin->releaseResources();
    }
}

TEST (HostBattery, ReleaseAndPrepareCyclesAtChangingRatesAndLayouts)
{
    static constexpr double rates[] = { 22050.0, 44100.0, 48000.0, 96000.0, 192000.0 };
    static constexpr int blockSizes[] = { 1, 32, 512, 4096 };

    Rng rng (ThreadSupport::seed());
    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    for (int cycle = 0; cycle < 16; ++cycle)
    {
        const auto rate = rates[uniform (rng, 0, 4)];
        const auto maxBlock = blockSizes[uniform (rng, 0, 3)];
        const auto channels = uniform (rng, 1, 2);
        SCOPED_TRACE ("cycle " + std::to_string (cycle) + ": " + std::to_string (channels) + " channel(s) at "
                      + std::to_string ((int) rate) + " Hz, blocks up to " + std::to_string (maxBlock));

        // A host changes the layout only while the plug-in is released;
        // sometimes it prepares twice without a release between.
        if (chance (rng, 0.8))
        {
            plugin->releaseResources();
            ASSERT_TRUE (plugin->setBusesLayout (layoutOf (channels)));
        }

        const auto activeChannels = plugin->getTotalNumInputChannels();
        plugin->prepareToPlay (rate, maxBlock);

        if (chance (rng, 0.5))
        {
            EXPECT_TRUE (restoreLoop (*plugin));
        }

        BlockRunner runner (*plugin, activeChannels, maxBlock, rng());

        for (int b = 0; b < 24; ++b)
            runner.processOne (runner.randomBlockSize());

        EXPECT_EQ (runner.nonFiniteSamples.load(), 0);
    }

    plugin->releaseResources();
}

TEST (HostBattery, AutomationStateAndEditorWhileProcessing)
{
    installHostXErrorHandler();

    for (const int channels : { 2, 1 })
    {
        SCOPED_TRACE (std::to_string (channels) + " channel(s)");

        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);
        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (channels)));
        plugin->prepareToPlay (48000.0, 512);
        ASSERT_TRUE (restoreLoop (*plugin));

        const auto seed = ThreadSupport::seed();
        BlockRunner runner (*plugin, channels, 512, seed);
        std::atomic<bool> stop { false };
        std::atomic<std::int64_t> saves { 0 }, restores { 0 }, editorsOpened { 0 };

        {
            const Watchdog watchdog ({ { "audio", &runner.blocks } }, std::chrono::seconds (10));

            // The audio thread, with the host's automation of every parameter.
            std::thread audio ([&]
            {
                while (! stop.load())
                {
                    if (chance (runner.rng, 0.2))
                        runner.automateAtRandom (true);

                    runner.processOne (runner.randomBlockSize());
                }
            });

            // A host thread that saves and restores the project while it plays.
            std::thread host ([&]
            {
                Rng rng (seed + 1);

                while (! stop.load())
                {
                    std::this_thread::sleep_for (std::chrono::milliseconds (uniform (rng, 5, 40)));

                    juce::MemoryBlock state;
                    plugin->getStateInformation (state);
                    ++saves;

                    if (chance (rng, 0.5))
                    {
                        plugin->setStateInformation (state.getData(), (int) state.getSize());
                        ++restores;
                    }
                }
            });

            // The message thread opens and closes the plug-in's window.
            const auto end = Clock::now() + std::chrono::seconds (channels == 2 ? 6 : 3);

            while (Clock::now() < end)
            {
                openEditorFor (*plugin, std::chrono::milliseconds (150));
                ++editorsOpened;
                runMessagesFor (std::chrono::milliseconds (30));
            }

            stop = true;

            // The host thread may be waiting for this thread's message lock, so
            // this thread keeps running messages until both threads are done.
            std::atomic<bool> joined { false };
            std::thread joiner ([&] { host.join(); audio.join(); joined = true; });

            while (! joined.load())
                runMessagesFor (std::chrono::milliseconds (5));

            joiner.join();
        }

        std::printf ("[ battery  ] %d channel(s): %lld blocks, %lld samples, %lld automations, %lld saves, %lld restores,"
                     " %lld editors opened (%d X errors ignored)\n",
                     channels, (long long) runner.blocks.load(), (long long) runner.samples.load(),
                     (long long) runner.automations.load(), (long long) saves.load(), (long long) restores.load(),
                     (long long) editorsOpened.load(), xErrors.load());
        std::fflush (stdout);

        EXPECT_EQ (runner.nonFiniteSamples.load(), 0);
        EXPECT_GT (runner.blocks.load(), 100);
        EXPECT_GT (saves.load(), 0);
        EXPECT_GT (editorsOpened.load(), 0);
        EXPECT_GT (loopLengthInHostState (*plugin), 0) << "the loop was lost";

        plugin->releaseResources();
    }
}
