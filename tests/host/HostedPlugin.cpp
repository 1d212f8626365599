#include "HostedPlugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

juce::File getBuiltBundle()
{
    // A module named in the environment is given to the host as it is: the
    // Windows build's Wendlow.vst3 is the DLL itself.
    if (const auto* path = std::getenv ("WENDLOW_VST3_MODULE"))
        return juce::File (path);

   #ifdef WENDLOW_VST3_MODULE
    // The build names the module's library; a host is given the bundle that
    // holds it, Wendlow.vst3/Contents/x86_64-linux/Wendlow.so.
    return juce::File (WENDLOW_VST3_MODULE).getParentDirectory()
                                           .getParentDirectory()
                                           .getParentDirectory();
   #else
    return {};   // nothing to scan: the tests fail and say so
   #endif
}

juce::OwnedArray<juce::PluginDescription> scanBuiltBundle()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, getBuiltBundle().getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> createBuiltPlugin()
{
    auto found = scanBuiltBundle();

    if (found.size() != 1)
    {
        ADD_FAILURE() << "the scan of " << getBuiltBundle().getFullPathName() << " listed " << found.size() << " plug-ins";
        return nullptr;
    }

    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);

    if (instance == nullptr)
        ADD_FAILURE() << "creating the plug-in failed: " << error;

    return instance;
}

juce::MemoryBlock hostProjectFor (const juce::MemoryBlock& componentState)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());

    juce::MemoryBlock project;
    juce::AudioProcessor::copyXmlToBinary (state, project);
    return project;
}

juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, int blockIndex)
{
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* samples = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            const auto n = (double) (blockIndex * numSamples + i);
            const auto frequency = 440.0 * (ch + 1);
            samples[i] = (float) (0.5 * std::sin (juce::MathConstants<double>::twoPi * frequency * n / 48000.0));
        }
    }

    return buffer;
}
