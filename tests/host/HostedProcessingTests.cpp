#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;

    // Indices in the host's parameter list.
    constexpr int outputIndex = 10;
    constexpr int reverseIndex = 11;
    constexpr int bypassIndex = 13;

    // decibelsToGain (-18.0f), the "Output" parameter at the bottom of its range.
    constexpr float minus18dB = 0.12589253f;

    juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (in);
        layout.outputBuses.add (out);
        return layout;
    }

    /** Runs `numBlocks` blocks of the test signal and checks the last one's
        output against the input times `expectedGain`, sample for sample.
    */
    void expectOutputIsInputTimes (juce::AudioPluginInstance& plugin, int numChannels, int numBlocks, float expectedGain)
    {
        juce::MidiBuffer midi;

        for (int block = 0; block < numBlocks; ++block)
        {
            const auto input = makeTestSignal (numChannels, blockSize, block);
            auto buffer = input;
            plugin.processBlock (buffer, midi);

            EXPECT_TRUE (midi.isEmpty());

            // Only the settled output is compared, after any gain ramp.
            if (block + 1 < numBlocks)
                continue;

            for (int ch = 0; ch < numChannels; ++ch)
            {
                SCOPED_TRACE ("channel " + std::to_string (ch));
                int mismatches = 0;

                for (int i = 0; i < blockSize; ++i)
                    if (buffer.getSample (ch, i) != input.getSample (ch, i) * expectedGain)
                        ++mismatches;

                EXPECT_EQ (mismatches, 0);
                EXPECT_NE (buffer.getMagnitude (ch, 0, blockSize), 0.0f);
            }
        }
    }
}

TEST (HostedLayouts, AcceptsMatchingMonoOrStereoOnly)
{
    using Set = juce::AudioChannelSet;

    struct Case
    {
        const char* name;
        Set in, out;
        bool supported;
    };

    const Case cases[] = {
        { "stereo to stereo", Set::stereo(), Set::stereo(), true },
        { "mono to mono",     Set::mono(),   Set::mono(),   true },
        { "mono to stereo",   Set::mono(),   Set::stereo(), false },
        { "stereo to mono",   Set::stereo(), Set::mono(),   false },
        { "5.1 to 5.1",       Set::create5point1(), Set::create5point1(), false },
    };

    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (plugin->checkBusesLayoutSupported (layoutOf (c.in, c.out)), c.supported);
    }

    // Asking changes nothing: the plug-in keeps its stereo buses.
    EXPECT_EQ (plugin->getBusesLayout(), layoutOf (Set::stereo(), Set::stereo()));
}

TEST (HostedProcessing, PassesInputThroughWhileNoLoopExists)
{
    struct Case
    {
        const char* name;
        juce::AudioChannelSet layout;
    };

    const Case cases[] = {
        { "stereo", juce::AudioChannelSet::stereo() },
        { "mono",   juce::AudioChannelSet::mono() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);

        ASSERT_TRUE (plugin->setBusesLayout (layoutOf (c.layout, c.layout)));
        plugin->prepareToPlay (sampleRate, blockSize);

        // At the defaults the output gain is exactly 1, so pass-through is exact.
        expectOutputIsInputTimes (*plugin, c.layout.size(), 4, 1.0f);

        plugin->releaseResources();
    }
}

TEST (HostedProcessing, AutomatedOutputLevelReachesTheAudioUnlessBypassed)
{
    struct Case { const char* name; bool bypassed; float gain; };

    // Enough blocks for the gain ramp to settle on -18 dB. The engine would
    // attenuate; bypassed, it is not called at all.
    const Case cases[] = {
        { "output automated to its lowest", false, minus18dB },
        { "and bypassed",                   true,  1.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (sampleRate, blockSize);

        plugin->getParameters()[outputIndex]->setValueNotifyingHost (0.0f);

        if (c.bypassed)
            plugin->getParameters()[bypassIndex]->setValueNotifyingHost (1.0f);

        expectOutputIsInputTimes (*plugin, 2, 8, c.gain);
        plugin->releaseResources();
    }
}

TEST (HostedProcessing, TwoInstancesHaveTheirOwnEngines)
{
    auto first = createBuiltPlugin();
    auto second = createBuiltPlugin();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    first->prepareToPlay (sampleRate, blockSize);
    second->prepareToPlay (sampleRate, blockSize);

    first->getParameters()[outputIndex]->setValueNotifyingHost (0.0f);

    {
        SCOPED_TRACE ("first, turned down");
        expectOutputIsInputTimes (*first, 2, 8, minus18dB);
    }
    {
        SCOPED_TRACE ("second, at its defaults");
        EXPECT_NEAR (second->getParameters()[outputIndex]->getValue(), 0.75f, 1.0e-6f);
        expectOutputIsInputTimes (*second, 2, 8, 1.0f);
    }

    first->releaseResources();
    second->releaseResources();
}

TEST (HostedState, ProjectStateCarriesTheEngineBlockAndRestoresIntoANewInstance)
{
    auto first = createBuiltPlugin();
    ASSERT_NE (first, nullptr);
    first->prepareToPlay (sampleRate, blockSize);

    // Changes reach the engine with the next processed block, as in a DAW.
    first->getParameters()[outputIndex]->setValueNotifyingHost (0.0f);
    first->getParameters()[reverseIndex]->setValueNotifyingHost (1.0f);
    expectOutputIsInputTimes (*first, 2, 8, minus18dB);

    juce::MemoryBlock project;
    first->getStateInformation (project);
    first->releaseResources();

    // JUCE's host keeps the component's own state as base64 in its XML.
    const auto hostXml = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize());
    ASSERT_NE (hostXml, nullptr);
    const auto* componentXml = hostXml->getChildByName ("IComponent");
    ASSERT_NE (componentXml, nullptr);

    juce::MemoryBlock component;
    ASSERT_TRUE (component.fromBase64Encoding (componentXml->getAllSubText()));

    const std::string privateTag = "JUCEPrivateData";
    ASSERT_GT (component.getSize(), 8 + privateTag.size());
    const auto* bytes = static_cast<const unsigned char*> (component.getData());
    const auto word = [bytes] (size_t offset)
    {
        return (std::uint32_t) bytes[offset] | ((std::uint32_t) bytes[offset + 1] << 8)
             | ((std::uint32_t) bytes[offset + 2] << 16) | ((std::uint32_t) bytes[offset + 3] << 24);
    };

    // The engine's block first (magic "WLW2", version 2), the wrapper's own
    // section last.
    EXPECT_EQ (word (0), 0x574C5732u);
    EXPECT_EQ (word (4), 2u);
    EXPECT_EQ (std::string (reinterpret_cast<const char*> (bytes) + component.getSize() - privateTag.size(), privateTag.size()),
               privateTag);

    auto second = createBuiltPlugin();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (project.getData(), (int) project.getSize());

    EXPECT_NEAR (second->getParameters()[outputIndex]->getValue(), 0.0f, 1.0e-6f);
    EXPECT_NEAR (second->getParameters()[reverseIndex]->getValue(), 1.0f, 1.0e-6f);

    // Prepared after the restore, the engine starts at the restored level.
    second->prepareToPlay (sampleRate, blockSize);
    expectOutputIsInputTimes (*second, 2, 1, minus18dB);
    second->releaseResources();
}
