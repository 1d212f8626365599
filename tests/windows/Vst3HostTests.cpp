// Loads the Windows VST3 module through JUCE's VST3 host code, as a JUCE-based
// host would: scan, instantiate, read the parameters, process audio and round
// trip the state.
//
// The module's path (the DLL itself) comes from WENDLOW_VST3_MODULE.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
// Reads the module path from the environment on each call; an unset variable gives an empty
// string, which SetUp rejects before any scan.
juce::String modulePath()
{
    const char* path = std::getenv ("WENDLOW_VST3_MODULE");
    return path != nullptr ? juce::String (path) : juce::String();
}

// Each test gets a fresh format object and a fresh scan, so no state carries from one test to the
// next.
class Vst3Host : public ::testing::Test
{
protected:
    // A failed ASSERT returns only from SetUp, and gtest then skips the test body, so
    // descriptions[0] is never read after an empty or failed scan.
    void SetUp() override
    {
        ASSERT_TRUE (modulePath().isNotEmpty()) << "set WENDLOW_VST3_MODULE to the module's DLL";
        format.findAllTypesForFile (descriptions, modulePath());
        // A module that exposes more or fewer than one plug-in class stops every test here.
        ASSERT_EQ (descriptions.size(), 1);
    }

    // Creates the instance at 48 kHz with 512-sample blocks. On failure EXPECT_NE records the
    // host's error text but the null pointer is still returned, so each caller asserts on the
    // result itself.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        EXPECT_NE (instance, nullptr) << error;
        return instance;
    }

    // Linear search by name, truncated to 100 characters; returns the first match, or nullptr when
    // no parameter has that name.
    static juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& instance,
                                                          const juce::String& name)
    {
        for (auto* parameter : instance.getParameters())
            if (parameter->getName (100) == name)
                return parameter;

        return nullptr;
    }

    // Writes a 0.5-amplitude sine whose phase step is 0.01 rad times channel + 1, so the second
    // channel runs at twice the first's frequency. Offset continues the phase across blocks:
    // offset 512 starts where a 512-sample block at offset 0 ended.
    static void fillWithSine (juce::AudioBuffer<float>& buffer, int offset)
    {
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample (channel, i, 0.5f * std::sin (0.01f * (float) (offset + i) * (float) (channel + 1)));
    }

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

// Checks only the scanned description; no instance is created.
TEST_F (Vst3Host, ScanDescribesOneStereoEffect)
{
    const auto& description = *descriptions[0];
    EXPECT_EQ (description.name, "Wendlow");
    EXPECT_EQ (description.descriptiveName, "Wendlow");
    EXPECT_EQ (description.manufacturerName, "Halvern");
    EXPECT_EQ (description.version, "0.2.0");
    EXPECT_EQ (description.category, "Fx");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_FALSE (description.isInstrument);
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
}

TEST_F (Vst3Host, InstanceHasTheEffectsIdentity)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    EXPECT_EQ (instance->getName(), "Wendlow");
    EXPECT_FALSE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());
    EXPECT_EQ (instance->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (instance->getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (instance->getLatencySamples(), 0);
    EXPECT_EQ (instance->getTailLengthSeconds(), 0.0);
}

// Fourteen entries: the effect's thirteen, then the bypass parameter added by the VST3 wrapper.
// Defaults are normalised values, e.g. Output at 0 dB on the -18..+6 dB range is 18/24 = 0.75.
TEST_F (Vst3Host, ThirteenParametersInOrderThenTheWrappersBypass)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    struct Case { const char* name; double defaultNormalised; };
    const Case cases[] {
        { "Loop Length",         (5.0 - 1.0) / 9.0 },
        { "DAW Sync",            1.0 },
        { "Synchronized Length", 4.0 / 6.0 },
        { "Tape Speed",          0.5 },   // the skew puts 1.0x at the centre
        { "Overdub Feedback",    0.92 },
        { "Wow",                 0.12 },
        { "Flutter",             0.08 },
        { "Tape Age",            0.08 },
        { "Tape Drive",          0.18 },
        { "Mix",                 1.0 },
        { "Output",              18.0 / 24.0 },
        { "Reverse",             0.0 },
        { "Overdub",             0.0 },
        { "Bypass",              0.0 },
    };

    const auto& parameters = instance->getParameters();
    // Checking the count first keeps cases[index] inside the array in the loop below.
    ASSERT_EQ (parameters.size(), (int) std::size (cases));

    for (int index = 0; index < parameters.size(); ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.name);
        EXPECT_EQ (parameters[index]->getName (100), c.name);
        // The 1e-4 tolerance covers float rounding of values such as 4/6.
        EXPECT_NEAR (parameters[index]->getValue(), c.defaultNormalised, 1.0e-4);
        EXPECT_TRUE (parameters[index]->isAutomatable());
    }
}

TEST_F (Vst3Host, WithoutALoopTheInputPassesThroughAtTheOutputLevel)
{
    auto instance = createInstance();
    ASSERT_NE (instance, nullptr);

    // Sets a two-in, two-out layout at the same rate and block size used at creation before
    // preparing.
    instance->setPlayConfigDetails (2, 2, 48000.0, 512);
    instance->prepareToPlay (48000.0, 512);

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer (2, 512), input (2, 512);

    fillWithSine (input, 0);
    buffer.makeCopyOf (input);
    // The first block runs with every parameter at its default, where the output must match the
    // input to within ASSERT_FLOAT_EQ's four-ULP margin.
    instance->processBlock (buffer, midi);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_FLOAT_EQ (buffer.getSample (channel, i), input.getSample (channel, i))
                << "channel " << channel << ", sample " << i;

    // -6 dB: the host's normalised value 12/24 on the -18..+6 dB range.
    auto* output = parameterNamed (*instance, "Output");
    ASSERT_NE (output, nullptr);
    // Normalised 0.5 maps to -18 + 0.5 × 24 = -6 dB.
    output->setValueNotifyingHost (0.5f);

    // -6 dB as a linear gain: 10^(-6/20) ≈ 0.501.
    const float gain = std::pow (10.0f, -6.0f * 0.05f);
    int offset = 512;

    // Only the final block is compared, after 200 × 512 samples, about 2.13 s at 48 kHz.
    for (int block = 0; block < 200; ++block, offset += 512)   // a little over 2 s
    {
        fillWithSine (input, offset);
        buffer.makeCopyOf (input);
        instance->processBlock (buffer, midi);
    }

    // input still holds the last block's source samples, so each output sample is compared with
    // its own input times the gain.
    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < 512; ++i)
            ASSERT_NEAR (buffer.getSample (channel, i), input.getSample (channel, i) * gain, 1.0e-6f)
                << "channel " << channel << ", sample " << i;

    instance->releaseResources();
}

TEST_F (Vst3Host, StateRoundTripsThroughTheHost)
{
    auto source = createInstance();
    ASSERT_NE (source, nullptr);

    struct Change { const char* name; float normalised; };
    // Each value differs from its default (0.08, 0.0, 1.0, 0.75), so a restore that lost the state
    // would fail below.
    const Change changes[] {
        { "Tape Age", 0.5f },
        { "Reverse",  1.0f },
        { "DAW Sync", 0.0f },
        { "Output",   0.25f },
    };

    for (const auto& change : changes)
    {
        auto* parameter = parameterNamed (*source, change.name);
        ASSERT_NE (parameter, nullptr) << change.name;
        parameter->setValueNotifyingHost (change.normalised);
    }

    juce::MemoryBlock state;
    // The host's block is JUCE's wrapper XML in binary form; the effect's own bytes sit
    // base64-encoded inside its IComponent child, unpacked here.
    source->getStateInformation (state);

    // The host keeps the component's own block; it starts with the engine's
    // little-endian magic "WLW2".
    auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
    ASSERT_NE (xml, nullptr);
    auto* component = xml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    juce::MemoryBlock componentState;
    ASSERT_TRUE (componentState.fromBase64Encoding (component->getAllSubText()));
    ASSERT_GE (componentState.getSize(), 8u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (componentState.getData()), 0x574C5732u);

    auto restored = createInstance();
    ASSERT_NE (restored, nullptr);
    // The whole host block, not just the component's part, goes into a fresh instance.
    restored->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& change : changes)
    {
        SCOPED_TRACE (change.name);
        auto* parameter = parameterNamed (*restored, change.name);
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (parameter->getValue(), change.normalised, 1.0e-4);
    }

    // What was not changed keeps its default.
    auto* wow = parameterNamed (*restored, "Wow");
    ASSERT_NE (wow, nullptr);
    EXPECT_NEAR (wow->getValue(), 0.12, 1.0e-4);
}

// Changing Wow on one instance must leave the other's value at its default of 0.12.
TEST_F (Vst3Host, TwoInstancesAreIndependent)
{
    auto first = createInstance();
    auto second = createInstance();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    parameterNamed (*first, "Wow")->setValueNotifyingHost (0.75f);
    EXPECT_NEAR (parameterNamed (*first, "Wow")->getValue(), 0.75, 1.0e-4);
    EXPECT_NEAR (parameterNamed (*second, "Wow")->getValue(), 0.12, 1.0e-4);
}
} // namespace

int main (int argc, char** argv)
{
    // VST3 modules are loaded, created and asked for their state on the
    // message thread: this one.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    ::testing::InitGoogleTest (&argc, argv);
    // The tests run while juceInitialiser is alive, so every instance they create is destroyed
    // before JUCE shuts down.
    return RUN_ALL_TESTS();
}
