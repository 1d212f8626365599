#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** The parameters' string ids: their lasting identity in saved states and hosts. */
namespace ParameterIds
{
    inline constexpr const char* length     = "length";
    inline constexpr const char* sync       = "sync";
    inline constexpr const char* syncLength = "syncLength";
    inline constexpr const char* speed      = "speed";
    inline constexpr const char* feedback   = "feedback";
    inline constexpr const char* wow        = "wow";
    inline constexpr const char* flutter    = "flutter";
    inline constexpr const char* age        = "age";
    inline constexpr const char* drive      = "drive";
    inline constexpr const char* mix        = "mix";
    inline constexpr const char* output     = "output";
    inline constexpr const char* reverse    = "reverse";
    inline constexpr const char* overdub    = "overdub";
}

/** The one way the system reads a parameter: look it up by id and load its raw
    value once, at the moment of use. No pointer is cached, no lock is taken and
    nothing allocates, so this is safe on the audio thread.
*/
namespace ParameterReads
{
    inline float raw (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return state.getRawParameterValue (id)->load();
    }

    /** A bool is on from one half up; a NaN reads as off. */
    inline bool isOn (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return raw (state, id) >= 0.5f;
    }

    inline int choiceIndex (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return juce::roundToInt (raw (state, id));
    }

    /** Decibels to a linear gain, with JUCE's -100 dB floor. */
    inline float gain (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return juce::Decibels::decibelsToGain (raw (state, id));
    }
}
