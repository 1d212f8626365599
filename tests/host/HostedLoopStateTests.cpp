#include "HostedPlugin.h"
#include "tests/support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 512;
    constexpr int loopLength = 4800;

    juce::MemoryBlock componentStateOf (const juce::MemoryBlock& project)
    {
        juce::MemoryBlock component;

        if (auto xml = juce::AudioProcessor::getXmlFromBinary (project.getData(), (int) project.getSize()))
            if (auto* componentXml = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (componentXml->getAllSubText());

        return component;
    }

    /** The engine's loop fields, read from the front of a component state. */
    struct LoopFields
    {
        double sampleRate = 0.0;
        int length = 0;
        double fraction = 0.0;
        juce::MemoryBlock audio;     // channel 0, then channel 1
        size_t endOfBlock = 0;       // where the engine's block ends
    };

    LoopFields readLoopFields (const juce::MemoryBlock& component)
    {
        juce::MemoryInputStream in (component, false);
        LoopFields fields;
        in.readInt();
        in.readInt();
        in.readString();
        fields.sampleRate = in.readDouble();
        fields.length = in.readInt();
        fields.fraction = in.readDouble();

        if (fields.length > 0 && in.getNumBytesRemaining() >= (juce::int64) fields.length * 8)
            in.readIntoMemoryBlock (fields.audio, (ssize_t) fields.length * 8);

        fields.endOfBlock = (size_t) in.getPosition();
        return fields;
    }

    StateBlocks::Block loopBlock (double fraction)
    {
        StateBlocks::Block block;
        block.text = StateBlocks::outputOnlyXml (0.0f);
        block.sampleRate = sampleRate;
        block.storedLength = loopLength;
        block.fraction = fraction;
        return block;
    }

    /** Runs blocks of silence: whatever comes out is the loop playing. */
    juce::AudioBuffer<float> playSilence (juce::AudioPluginInstance& plugin, int numBlocks)
    {
        juce::AudioBuffer<float> output (2, numBlocks * blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * blockSize, buffer, ch, 0, blockSize);
        }

        return output;
    }

    std::unique_ptr<juce::AudioPluginInstance> preparedPlugin()
    {
        auto plugin = createBuiltPlugin();

        if (plugin != nullptr)
            plugin->prepareToPlay (sampleRate, blockSize);

        return plugin;
    }
}

TEST (HostedLoopState, LoopSurvivesAProjectSavedAndReopenedInANewInstance)
{
    const auto original = loopBlock (0.25).bytes();
    const auto originalFields = readLoopFields (original);
    ASSERT_EQ (originalFields.audio.getSize(), (size_t) loopLength * 8);

    // The first instance is given a project with a loop, and plays it.
    auto first = preparedPlugin();
    ASSERT_NE (first, nullptr);
    const auto given = hostProjectFor (original);
    first->setStateInformation (given.getData(), (int) given.getSize());

    const auto firstOutput = playSilence (*first, 4);
    EXPECT_GT (firstOutput.getMagnitude (0, 0, firstOutput.getNumSamples()), 0.05f);
    EXPECT_GT (firstOutput.getMagnitude (1, 0, firstOutput.getNumSamples()), 0.05f);

    juce::MemoryBlock project;
    first->getStateInformation (project);
    const auto component = componentStateOf (project);
    const auto saved = readLoopFields (component);

    // The engine's block, holding the loop as given and where the playhead is now...
    EXPECT_EQ (saved.sampleRate, sampleRate);
    EXPECT_EQ (saved.length, loopLength);
    EXPECT_GT (saved.fraction, 0.25);
    EXPECT_LE (saved.fraction, 1.0);
    EXPECT_EQ (saved.audio, originalFields.audio);

    // ...and right after it the wrapper's own section: eight zero bytes, its
    // data, the data's size and the name "JUCEPrivateData".
    const std::string privateTag = "JUCEPrivateData";
    ASSERT_GT (component.getSize(), saved.endOfBlock + 16 + privateTag.size());
    const auto* bytes = static_cast<const char*> (component.getData());
    EXPECT_EQ (std::string (bytes + component.getSize() - privateTag.size(), privateTag.size()), privateTag);

    juce::int64 privateSize = 0;
    std::memcpy (&privateSize, bytes + component.getSize() - privateTag.size() - 8, 8);
    EXPECT_EQ ((juce::int64) component.getSize(),
               (juce::int64) saved.endOfBlock + 8 + privateSize + 8 + (juce::int64) privateTag.size());
    EXPECT_EQ (juce::ByteOrder::littleEndianInt64 (bytes + saved.endOfBlock), 0);

    // A second instance opens the project and plays the same loop from the
    // same place: exactly what an instance given the original loop at the
    // saved position plays.
    auto second = preparedPlugin();
    ASSERT_NE (second, nullptr);
    second->setStateInformation (project.getData(), (int) project.getSize());

    auto reference = preparedPlugin();
    ASSERT_NE (reference, nullptr);
    const auto atSavedPosition = hostProjectFor (loopBlock (saved.fraction).bytes());
    reference->setStateInformation (atSavedPosition.getData(), (int) atSavedPosition.getSize());

    const auto secondOutput = playSilence (*second, 4);
    const auto referenceOutput = playSilence (*reference, 4);

    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE ("channel " + std::to_string (ch));
        EXPECT_GT (secondOutput.getMagnitude (ch, 0, secondOutput.getNumSamples()), 0.05f);
        EXPECT_EQ (std::memcmp (secondOutput.getReadPointer (ch), referenceOutput.getReadPointer (ch),
                                sizeof (float) * (size_t) secondOutput.getNumSamples()), 0);
    }

    // And the second instance's own project holds the same loop again.
    juce::MemoryBlock secondProject;
    second->getStateInformation (secondProject);
    const auto again = readLoopFields (componentStateOf (secondProject));
    EXPECT_EQ (again.length, loopLength);
    EXPECT_EQ (again.audio, originalFields.audio);

    for (auto* plugin : { first.get(), second.get(), reference.get() })
        plugin->releaseResources();
}

TEST (HostedLoopState, ProjectReadBeforeTheFirstPrepareStartsWithTheAudio)
{
    // A host that restores a project before it activates the plug-in.
    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    const auto project = hostProjectFor (loopBlock (0.0).bytes());
    plugin->setStateInformation (project.getData(), (int) project.getSize());

    // Saved again before any audio, the loop is still in the project.
    juce::MemoryBlock savedEarly;
    plugin->getStateInformation (savedEarly);
    const auto early = readLoopFields (componentStateOf (savedEarly));
    EXPECT_EQ (early.length, loopLength);
    EXPECT_EQ (early.audio, readLoopFields (loopBlock (0.0).bytes()).audio);

    plugin->prepareToPlay (sampleRate, blockSize);
    const auto output = playSilence (*plugin, 2);
    EXPECT_GT (output.getMagnitude (0, 0, output.getNumSamples()), 0.05f);
    plugin->releaseResources();
}
