/*
 * Loads the built bundle through JUCE's hosting side and checks what a scanning host records: one
 * VST3 description of a stereo effect, then an instance's MIDI, latency, tail and bus layout.
 * parameterCases lists the thirteen own parameters in host order. One test walks this table
 * against the hosted parameters and their hashed host ids and then checks the wrapper's bypass,
 * listed last; another indexes into the same table to read texts at the ends of the ranges. Each
 * test makes its own instance with createBuiltPlugin.
 */
#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

namespace
{
    // JUCE's VST3 wrapper names each parameter towards the host by the hash of
    // its string id (31 · h + c over the characters) with the top bit cleared,
    // so the string ids are what host projects store their automation under.
    std::string hostIdForStringId (const char* stringId)
    {
        // Unsigned 32-bit arithmetic, so each step wraps modulo 2^32.
        std::uint32_t hash = 0;

        for (auto* c = stringId; *c != 0; ++c)
            hash = 31u * hash + (std::uint32_t) (unsigned char) *c;

        // Clearing the top bit keeps the id within 0 to 2^31 - 1.
        return std::to_string (hash & 0x7fffffffu);
    }

    constexpr int continuous = 0x7fffffff;   // JUCE's step count for a parameter that is not discrete

    struct ParameterCase
    {
        const char* stringId;
        const char* name;
        float defaultValue;     // normalised, as the host sees it
        const char* defaultText;
        const char* label;
        int numSteps;
    };

    // The thirteen parameters in the order the host lists them.
    const ParameterCase parameterCases[] = {
        { "length",     "Loop Length",         4.0f / 9.0f, "5.0",    "s",  continuous },
        { "sync",       "DAW Sync",            1.0f,        "On",     "",   2 },
        { "syncLength", "Synchronized Length", 4.0f / 6.0f, "1 bar",  "",   7 },
        { "speed",      "Tape Speed",          0.5f,        "1.000",  "x",  continuous },
        { "feedback",   "Overdub Feedback",    0.92f,       "0.920",  "",   continuous },
        { "wow",        "Wow",                 0.12f,       "0.120",  "",   continuous },
        { "flutter",    "Flutter",             0.08f,       "0.080",  "",   continuous },
        { "age",        "Tape Age",            0.08f,       "0.080",  "",   continuous },
        { "drive",      "Tape Drive",          0.18f,       "0.180",  "",   continuous },
        { "mix",        "Mix",                 1.0f,        "1.000",  "",   continuous },
        { "output",     "Output",              0.75f,       "0.0",    "dB", continuous },
        { "reverse",    "Reverse",             0.0f,        "Off",    "",   2 },
        { "overdub",    "Overdub",             0.0f,        "Off",    "",   2 },
    };

    // Thirteen, and also the index where the wrapper's bypass is expected.
    constexpr auto numOwnParameters = (int) std::size (parameterCases);

    // The wrapper's own bypass keeps the id that VST3 hosts have always known it by.
    const auto bypassHostId = std::to_string (0x62797073u);   // 'byps'
}

TEST (PluginScan, ListsOneStereoEffectByHalvern)
{
    const auto found = scanBuiltBundle();
    // The bundle's path goes out with the failure, so a scan of the wrong file is easy to spot.
    ASSERT_EQ (found.size(), 1) << getBuiltBundle().getFullPathName();

    const auto& description = *found[0];
    EXPECT_EQ (description.pluginFormatName.toStdString(), "VST3");
    EXPECT_EQ (description.name.toStdString(), "Wendlow");
    EXPECT_EQ (description.descriptiveName.toStdString(), "Wendlow");
    EXPECT_EQ (description.manufacturerName.toStdString(), "Halvern");
    EXPECT_EQ (description.version.toStdString(), WENDLOW_VERSION);
    EXPECT_EQ (description.category.toStdString(), "Fx");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST (PluginScan, InstanceReportsNoMidiNoLatencyNoTailAndOneProgram)
{
    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName().toStdString(), "Wendlow");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->isMidiEffect());
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());

    EXPECT_EQ (plugin->getBusCount (true), 1);
    EXPECT_EQ (plugin->getBusCount (false), 1);
    // Both the single input bus and the single output bus must be exactly stereo.
    EXPECT_EQ (plugin->getChannelLayoutOfBus (true, 0), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getChannelLayoutOfBus (false, 0), juce::AudioChannelSet::stereo());
}

TEST (HostedParameters, ThirteenParametersInOrderThenTheWrappersBypass)
{
    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    // One slot more than the table, for the wrapper's bypass at the end.
    ASSERT_EQ (parameters.size(), numOwnParameters + 1);

    for (int index = 0; index < numOwnParameters; ++index)
    {
        const auto& c = parameterCases[index];
        SCOPED_TRACE (c.stringId);
        auto* parameter = parameters[index];

        EXPECT_EQ (parameter->getParameterIndex(), index);
        EXPECT_EQ (parameter->getName (100).toStdString(), c.name);
        EXPECT_EQ (parameter->getLabel().toStdString(), c.label);
        // Compared with a tolerance, because defaults such as 4/9 are not exact in float.
        EXPECT_NEAR (parameter->getDefaultValue(), c.defaultValue, 1.0e-6f);
        // A fresh instance's current value must equal its default.
        EXPECT_NEAR (parameter->getValue(), c.defaultValue, 1.0e-6f);
        EXPECT_EQ (parameter->getText (parameter->getDefaultValue(), 100).toStdString(), c.defaultText);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getNumSteps(), c.numSteps);
        // A parameter is discrete exactly when its step count differs from the continuous count.
        EXPECT_EQ (parameter->isDiscrete(), c.numSteps != continuous);

        // The id the host stores must match the hash recomputed here from the string id.
        EXPECT_EQ (plugin->getHostedParameter (index)->getParameterID().toStdString(), hostIdForStringId (c.stringId));
    }

    auto* bypass = parameters[numOwnParameters];
    // The last listed parameter must be the very object that the plugin reports as its bypass.
    EXPECT_EQ (plugin->getBypassParameter(), bypass);
    EXPECT_EQ (bypass->getName (100).toStdString(), "Bypass");
    EXPECT_EQ (bypass->getValue(), 0.0f);
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);
    EXPECT_EQ (bypass->getText (0.0f, 100).toStdString(), "Off");
    EXPECT_EQ (bypass->getNumSteps(), 2);

    EXPECT_EQ (plugin->getHostedParameter (numOwnParameters)->getParameterID().toStdString(), bypassHostId);
}

TEST (HostedParameters, ValueTextsAtTheEndsOfTheRanges)
{
    struct Case
    {
        int index;
        float normalised;
        const char* text;
    };

    // Text from the host's normalised value: the range's mapping, its grid
    // and JUCE's default formatting, read back through the edit controller.
    const Case cases[] = {
        { 0, 0.0f, "1.0" },   { 0, 1.0f, "10.0" },
        { 2, 0.0f, "1/4 beat" }, { 2, 1.0f, "4 bars" },
        { 3, 0.0f, "0.250" }, { 3, 1.0f, "2.000" },
        { 10, 0.0f, "-18.0" }, { 10, 1.0f, "6.0" },
        { 11, 1.0f, "On" },
    };

    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (parameterCases[c.index].stringId);
        // Both the parameter and the value are traced, since each parameter appears in several
        // cases.
        SCOPED_TRACE (c.normalised);
        EXPECT_EQ (plugin->getParameters()[c.index]->getText (c.normalised, 100).toStdString(), c.text);
    }
}
