/*
 * Each case wraps a component state in a host project and loads it into a prepared instance. The
 * test then checks the host's normalised Mix, Output and Tape Drive and processes one block.
 * Finally it saves the project and reopens it in a fresh instance, which must show the same three
 * values. Damaged text reaches the plug-in either as the engine block's raw text bytes or in the
 * framework's XML form.
 */
#include "HostedPlugin.h"
#include "tests/support/StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

// A project whose parameter text is damaged, opened by a host through JUCE's
// VST3 hosting code: the host process lives on, and the parameters the host
// then shows are the ones the text validly sets.

namespace
{
    // Matches on the name cut to 100 characters. With no match it records a failure that does not
    // stop the test and returns -1, which no normalised value equals, so the caller's check fails
    // as well.
    float hostValueOf (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        for (auto* p : plugin.getParameters())
            if (p->getName (100) == name)
                return p->getValue();

        ADD_FAILURE() << "no parameter named " << name;
        return -1.0f;
    }

    juce::MemoryBlock engineBlockWithText (const std::string& text)
    {
        // Only the text is set; every other field of the block keeps its default.
        StateBlocks::Block block;
        block.textBytes = juce::MemoryBlock (text.data(), text.size());
        return block.bytes();
    }

    juce::MemoryBlock frameworkFormOf (const std::string& text)
    {
        return StateBlocks::juceXmlFormOfBytes (juce::MemoryBlock (text.data(), text.size()));
    }

    std::string withMix (const std::string& body)
    {
        // Mix is set validly before the damaged part, so each case shows whether a good earlier
        // setting outlives what follows it.
        return "<PARAMETERS><PARAM id=\"mix\" value=\"0.25\"/>" + body + "</PARAMETERS>";
    }

    struct Case
    {
        const char* name;
        juce::MemoryBlock componentState;
        float mix, output, drive;    // normalised, as the host sees them
    };
}

TEST (HostedParameterState, DamagedParameterTextsLeaveTheHostRunning)
{
    // Defaults, normalised: mix 1, output 0 dB at 0.75, drive 0.18.
    const std::vector<Case> cases {
        { "base64 attribute asking for 2^64 - 4 bytes",
          engineBlockWithText (withMix ("<PARAM id=\"output\" base64:value=\"-4.AAAA\"/>")), 0.25f, 0.75f, 0.18f },
        { "text ending inside a character reference",
          frameworkFormOf ("<PARAMETERS><PARAM id=\"mix\" value=\"0.25\"/><P&#x10"), 1.0f, 0.75f, 0.18f },
        { "249 unknown elements nested",
          engineBlockWithText ("<PARAMETERS><PARAM id=\"drive\" value=\"0.5\"/>" + StateBlocks::nestedElements (249) + "</PARAMETERS>"),
          1.0f, 0.75f, 0.5f },
        { "value given twice",
          engineBlockWithText (withMix ("<PARAM id=\"output\" value=\"1.5\" value=\"nan\"/>")), 0.25f, 0.75f, 0.18f },
    };

    // In the truncated character-reference case even the valid mix is dropped and every value
    // stays at its default. The other cases keep the settings that came before or around the
    // damage.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto plugin = createBuiltPlugin();
        ASSERT_NE (plugin, nullptr);
        plugin->prepareToPlay (48000.0, 512);

        const auto project = hostProjectFor (c.componentState);
        EXPECT_NO_THROW (plugin->setStateInformation (project.getData(), (int) project.getSize()));

        EXPECT_NEAR (hostValueOf (*plugin, "Mix"), c.mix, 1.0e-6f);
        EXPECT_NEAR (hostValueOf (*plugin, "Output"), c.output, 1.0e-6f);
        EXPECT_NEAR (hostValueOf (*plugin, "Tape Drive"), c.drive, 1.0e-6f);

        // It plays on, and its own project reopens with the same values.
        auto buffer = makeTestSignal (2, 512, 0);
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        EXPECT_TRUE (std::isfinite (buffer.getMagnitude (0, 512)));

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        auto reopened = createBuiltPlugin();
        ASSERT_NE (reopened, nullptr);
        reopened->setStateInformation (saved.getData(), (int) saved.getSize());

        // The reopened instance is never prepared, and its values must match exactly, not just
        // within the tolerance used above.
        for (auto* name : { "Mix", "Output", "Tape Drive" })
            EXPECT_EQ (hostValueOf (*reopened, name), hostValueOf (*plugin, name)) << name;

        plugin->releaseResources();
    }
}
