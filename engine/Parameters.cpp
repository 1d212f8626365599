/*
 * Builds the engine's parameter set and the audio callback's handles to it. Small helpers give
 * each id a version-1 ParameterID and build float, bool and choice parameters with fixed ranges
 * and defaults. createParameterLayout adds them in a fixed order. The BlockParameterValues
 * constructor looks up ten of them once, as ParameterReads sources, so later reads need no lookup
 * by id.
 */
#include "CorvaleAudioProcessor.h"
#include "Parameters.h"

namespace
{
    juce::ParameterID idOf (const char* id)
    {
        // Every parameter is made through this helper, so all of them carry version hint 1.
        return { id, 1 };
    }

    std::unique_ptr<juce::RangedAudioParameter> makeFloat (const char* id, const char* name,
                                                           juce::NormalisableRange<float> range,
                                                           float defaultValue, const char* label = "")
    {
        return std::make_unique<juce::AudioParameterFloat> (idOf (id), name, range, defaultValue,
                                                            juce::AudioParameterFloatAttributes().withLabel (label));
    }

    std::unique_ptr<juce::RangedAudioParameter> makeAmount (const char* id, const char* name, float defaultValue)
    {
        // Amounts are linear from 0 to 1 in steps of 0.001; only the default differs between them.
        return makeFloat (id, name, { 0.0f, 1.0f, 0.001f }, defaultValue);
    }

    std::unique_ptr<juce::RangedAudioParameter> makeBool (const char* id, const char* name, bool defaultValue)
    {
        return std::make_unique<juce::AudioParameterBool> (idOf (id), name, defaultValue);
    }
}

juce::AudioProcessorValueTreeState::ParameterLayout CorvaleAudioProcessor::createParameterLayout()
{
    // The speed knob puts 1x in the middle of its travel.
    juce::NormalisableRange<float> speedRange (0.25f, 2.0f, 0.001f);
    // The skew puts 1.0 at normalised 0.5, though 1.0 is not the arithmetic midpoint of 0.25 and
    // 2.0.
    speedRange.setSkewForCentre (1.0f);

    const juce::StringArray syncLengths { "1/4 beat", "1/2 beat", "1 beat", "2 beats",
                                          "1 bar", "2 bars", "4 bars" };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> list;
    list.push_back (makeFloat (ParameterIds::length, "Loop Length", { 1.0f, 10.0f, 0.1f }, 5.0f, "s"));
    list.push_back (makeBool (ParameterIds::sync, "DAW Sync", true));
    // Default index 4 picks "1 bar" from syncLengths.
    list.push_back (std::make_unique<juce::AudioParameterChoice> (idOf (ParameterIds::syncLength),
                                                                  "Synchronized Length", syncLengths, 4));
    list.push_back (makeFloat (ParameterIds::speed, "Tape Speed", speedRange, 1.0f, "x"));
    list.push_back (makeAmount (ParameterIds::feedback, "Overdub Feedback", 0.92f));
    list.push_back (makeAmount (ParameterIds::wow, "Wow", 0.12f));
    list.push_back (makeAmount (ParameterIds::flutter, "Flutter", 0.08f));
    list.push_back (makeAmount (ParameterIds::age, "Tape Age", 0.08f));
    list.push_back (makeAmount (ParameterIds::drive, "Tape Drive", 0.18f));
    list.push_back (makeAmount (ParameterIds::mix, "Mix", 1.0f));
    // Output is in decibels: ParameterReads::gain turns 0 dB into a gain of 1.
    list.push_back (makeFloat (ParameterIds::output, "Output", { -18.0f, 6.0f, 0.1f }, 0.0f, "dB"));
    list.push_back (makeBool (ParameterIds::reverse, "Reverse", false));
    list.push_back (makeBool (ParameterIds::overdub, "Overdub", false));

    return { list.begin(), list.end() };
}

// ParameterReads::find dereferences the parameter it looks up without a check, so each id here
// must be in createParameterLayout. Length, sync and syncLength are not held here.
CorvaleAudioProcessor::BlockParameterValues::BlockParameterValues (juce::AudioProcessorValueTreeState& state)
    : speed    (ParameterReads::find (state, ParameterIds::speed)),
      mix      (ParameterReads::find (state, ParameterIds::mix)),
      output   (ParameterReads::find (state, ParameterIds::output)),
      reverse  (ParameterReads::find (state, ParameterIds::reverse)),
      overdub  (ParameterReads::find (state, ParameterIds::overdub)),
      feedback (ParameterReads::find (state, ParameterIds::feedback)),
      wow      (ParameterReads::find (state, ParameterIds::wow)),
      flutter  (ParameterReads::find (state, ParameterIds::flutter)),
      age      (ParameterReads::find (state, ParameterIds::age)),
      drive    (ParameterReads::find (state, ParameterIds::drive))
{
}
