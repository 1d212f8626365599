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

/** The one way the system reads a parameter: load its raw value once, at the
    moment of use, either looked up by id or through the value's atomic (which
    lives as long as the engine, so the audio callback looks it up only once).
    No lock is taken and nothing allocates, so this is safe on the audio thread.
*/
namespace ParameterReads
{
    inline float raw (const std::atomic<float>& value) noexcept
    {
        return value.load();
    }

    /** A bool is on from one half up; a NaN reads as off. */
    inline bool isOn (const std::atomic<float>& value) noexcept
    {
        return raw (value) >= 0.5f;
    }

    /** Decibels to a linear gain, with JUCE's -100 dB floor. */
    inline float gain (const std::atomic<float>& value) noexcept
    {
        return juce::Decibels::decibelsToGain (raw (value));
    }

    inline float raw (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return raw (*state.getRawParameterValue (id));
    }

    inline bool isOn (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return isOn (*state.getRawParameterValue (id));
    }

    inline int choiceIndex (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return juce::roundToInt (raw (state, id));
    }

    inline float gain (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return gain (*state.getRawParameterValue (id));
    }
}
