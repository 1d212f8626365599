#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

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
    moment of use, either looked up by id or through a source found once (the
    value's atomic lives as long as the engine, so the audio callback looks it
    up only once). No lock is taken and nothing allocates, so this is safe on
    the audio thread.

    A host can automate a value that is not a number, and JUCE passes it on
    as the raw value. It reads as the parameter's default instead, so nothing
    downstream (the tape's filter states above all) is poisoned, and the next
    number the host sends takes over again.
*/
namespace ParameterReads
{
    /** A parameter's raw value and the default it stands in for a non-number. */
    struct Source
    {
        const std::atomic<float>* value = nullptr;
        float defaultValue = 0.0f;
    };

    inline Source find (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        const auto* parameter = state.getParameter (id);
        return { state.getRawParameterValue (id), parameter->convertFrom0to1 (parameter->getDefaultValue()) };
    }

    inline float raw (const Source& source) noexcept
    {
        const auto value = source.value->load();
        return std::isfinite (value) ? value : source.defaultValue;
    }

    /** A bool is on from one half up. */
    inline bool isOn (const Source& source) noexcept
    {
        return raw (source) >= 0.5f;
    }

    /** Decibels to a linear gain, with JUCE's -100 dB floor. */
    inline float gain (const Source& source) noexcept
    {
        return juce::Decibels::decibelsToGain (raw (source));
    }

    inline float raw (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return raw (find (state, id));
    }

    inline bool isOn (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return isOn (find (state, id));
    }

    inline int choiceIndex (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return juce::roundToInt (raw (state, id));
    }

    inline float gain (const juce::AudioProcessorValueTreeState& state, juce::StringRef id) noexcept
    {
        return gain (find (state, id));
    }
}
