#include "HostedPlugin.h"
#include "tests/support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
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
    juce::AudioBuffer<float> playSilence (juce::AudioPluginInstance& plugin, int numBlocks, int samplesPerBlock = blockSize)
    {
        juce::AudioBuffer<float> output (2, numBlocks * samplesPerBlock);
        juce::AudioBuffer<float> buffer (2, samplesPerBlock);
        juce::MidiBuffer midi;

        for (int b = 0; b < numBlocks; ++b)
        {
            buffer.clear();
            plugin.processBlock (buffer, midi);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, b * samplesPerBlock, buffer, ch, 0, samplesPerBlock);
        }

        return output;
    }

    std::unique_ptr<juce::AudioPluginInstance> preparedPlugin (double rate = sampleRate, int maximumBlockSize = blockSize)
    {
        auto plugin = createBuiltPlugin();

        if (plugin != nullptr)
            plugin->prepareToPlay (rate, maximumBlockSize);

        return plugin;
    }

    void giveProject (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& componentState)
    {
        const auto project = hostProjectFor (componentState);
        plugin.setStateInformation (project.getData(), (int) project.getSize());
    }

    LoopFields savedLoopOf (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock project;
        plugin.getStateInformation (project);
        return readLoopFields (componentStateOf (project));
    }

    /** A loop on a tape without age or flutter: what it plays depends on the
        loop and its position alone, not on the tape's noise. */
    StateBlocks::Block cleanTapeLoopBlock (double fraction)
    {
        auto block = loopBlock (fraction);
        block.text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PARAMETERS>\r\n"
                     "  <PARAM id=\"age\" value=\"0.0\"/>\r\n"
                     "  <PARAM id=\"flutter\" value=\"0.0\"/>\r\n"
                     "</PARAMETERS>\r\n";
        return block;
    }

    bool sameSamples (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel)
    {
        return a.getNumSamples() == b.getNumSamples()
            && std::memcmp (a.getReadPointer (channel), b.getReadPointer (channel),
                            sizeof (float) * (size_t) a.getNumSamples()) == 0;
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

TEST (HostedLoopState, LoopPlaysOnThroughTheHostsReactivation)
{
    // What a host does at the end of an export, when the plug-in is switched
    // off and on, when its transport stops plug-ins, or when the audio settings
    // change. JUCE's host turns each into the component's setActive off and on.
    struct Case
    {
        const char* name;
        std::function<void (juce::AudioPluginInstance&)> reactivate;
        double rate;
        int blockSize;
    };

    const Case cases[] = {
        { "release, then prepare",
          [] (auto& p) { p.releaseResources(); p.prepareToPlay (sampleRate, blockSize); }, sampleRate, blockSize },
        { "prepare with another block size",
          [] (auto& p) { p.prepareToPlay (sampleRate, 256); }, sampleRate, 256 },
        { "reset: setActive off and on",
          [] (auto& p) { p.reset(); }, sampleRate, blockSize },
        { "release, then prepare at 96 kHz",
          [] (auto& p) { p.releaseResources(); p.prepareToPlay (96000.0, blockSize); }, 96000.0, blockSize },
        { "release, then prepare at 768 kHz with blocks of 16",
          [] (auto& p) { p.releaseResources(); p.prepareToPlay (768000.0, 16); }, 768000.0, 16 },
    };

    const auto originalAudio = readLoopFields (cleanTapeLoopBlock (0.25).bytes()).audio;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // A project's loop plays.
        auto plugin = preparedPlugin();
        ASSERT_NE (plugin, nullptr);
        giveProject (*plugin, cleanTapeLoopBlock (0.25).bytes());
        const auto before = playSilence (*plugin, 3);
        EXPECT_GT (before.getMagnitude (0, 0, before.getNumSamples()), 0.05f);
        const auto atReactivation = savedLoopOf (*plugin);
        ASSERT_EQ (atReactivation.audio, originalAudio);

        c.reactivate (*plugin);
        const auto after = playSilence (*plugin, 4, c.blockSize);

        // It goes on exactly as a fresh instance at the new settings plays the
        // same loop from where the reactivation found it.
        auto reference = preparedPlugin (c.rate, c.blockSize);
        ASSERT_NE (reference, nullptr);
        giveProject (*reference, cleanTapeLoopBlock (atReactivation.fraction).bytes());
        const auto expected = playSilence (*reference, 4, c.blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            SCOPED_TRACE ("channel " + std::to_string (ch));
            EXPECT_GT (after.getMagnitude (ch, 0, after.getNumSamples()), 0.05f);
            EXPECT_TRUE (sameSamples (after, expected, ch));
        }

        // And the next project holds it: as given at an unchanged rate, else
        // as the reference resampled it (at a whole multiple k of the stored
        // rate, every k-th sample is a stored one).
        const auto saved = savedLoopOf (*plugin);
        const auto savedByReference = savedLoopOf (*reference);
        EXPECT_EQ (saved.sampleRate, c.rate);
        EXPECT_EQ (saved.length, (int) std::lround (loopLength * c.rate / sampleRate));
        EXPECT_EQ (saved.fraction, savedByReference.fraction);
        EXPECT_EQ (saved.audio, savedByReference.audio);

        if (c.rate == sampleRate)
        {
            EXPECT_EQ (saved.audio, originalAudio);
        }
        else
        {
            const auto k = (int) (c.rate / sampleRate);
            const auto* stored = static_cast<const float*> (originalAudio.getData());
            const auto* resampled = static_cast<const float*> (saved.audio.getData());
            ASSERT_EQ (saved.audio.getSize(), originalAudio.getSize() * (size_t) k);

            for (int i = 0; i < loopLength; ++i)
                ASSERT_EQ (resampled[k * i], stored[i]) << "sample " << i;
        }

        plugin->releaseResources();
        reference->releaseResources();
    }
}

TEST (HostedLoopState, NonNumberAutomationNeverMakesTheOutputNonFinite)
{
    // A host may send NaN as a normalised value; the loop must play on with
    // finite samples, and on once the host sends numbers again.
    struct Case { const char* name; int index; };
    const Case cases[] = { { "speed", 3 }, { "feedback", 4 }, { "wow", 5 }, { "flutter", 6 },
                           { "age", 7 }, { "drive", 8 }, { "mix", 9 }, { "output", 10 } };
    constexpr int overdubIndex = 12;

    const auto allFinite = [] (const juce::AudioBuffer<float>& buffer)
    {
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    return false;

        return true;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        auto plugin = preparedPlugin();
        ASSERT_NE (plugin, nullptr);
        giveProject (*plugin, loopBlock (0.0).bytes());

        auto* parameter = plugin->getParameters()[c.index];
        plugin->getParameters()[overdubIndex]->setValueNotifyingHost (1.0f);
        parameter->setValueNotifyingHost (std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE (allFinite (playSilence (*plugin, 40)));

        parameter->setValueNotifyingHost (0.5f);
        const auto after = playSilence (*plugin, 40);
        EXPECT_TRUE (allFinite (after));
        EXPECT_GT (after.getMagnitude (0, after.getNumSamples()), 0.0f);

        plugin->releaseResources();
    }
}
