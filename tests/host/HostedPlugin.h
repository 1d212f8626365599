#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** The Wendlow.vst3 bundle that this build produced, as a host finds it on disk. */
juce::File getBuiltBundle();

/** What a host's scan of the built bundle lists, through JUCE's VST3 hosting code. */
juce::OwnedArray<juce::PluginDescription> scanBuiltBundle();

/** An instance of the bundle's one plug-in, as a host makes one when the user inserts it.
    Fails the current test (and returns null) when the scan or the creation fails.
*/
std::unique_ptr<juce::AudioPluginInstance> createBuiltPlugin();

/** A project as JUCE's VST3 host keeps it: the component's state as base64
    inside the host's own XML. */
juce::MemoryBlock hostProjectFor (const juce::MemoryBlock& componentState);

/** A block of `numChannels` channels with distinct, known content on every channel. */
juce::AudioBuffer<float> makeTestSignal (int numChannels, int numSamples, int blockIndex);
