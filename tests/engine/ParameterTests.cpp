/*
 * Checks the engine's parameter layout as a host sees it, comparing each of the thirteen
 * parameters against a fixed table indexed in host order: id, name, label, range, default, default
 * text and JUCE parameter class. Further tests cover the sync length choices, the skewed speed
 * range, snapping and clamping of values set by a host or restored from state, and the
 * ParameterReads helpers for gain, choice index and on/off. Every test builds its own
 * CorvaleAudioProcessor, so no value set in one test reaches another.
 */
#include "engine/CorvaleAudioProcessor.h"
#include "engine/Parameters.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Selects which JUCE parameter subclass a table row expects and which step count and
    // discreteness checks apply to it in the switch below.
    enum class Kind { floating, boolean, choice };

    // One row of the expected layout; start, end and interval are the raw range, and the other
    // fields are what the host reads back at the default.
    struct ParameterCase
    {
        const char* id;
        const char* name;
        Kind kind;
        float start, end, interval;
        // The default in raw units; for floating rows the engine holds the nearest grid point,
        // which may differ from this float in the last bits.
        float defaultRaw;
        // The default mapped to 0..1, e.g. length 5 in 1..10 gives (5 - 1) / 9 = 0.4444444, and
        // output 0 dB in -18..6 gives 18 / 24 = 0.75; speed's 0.5 comes from its skew, not from a
        // linear map.
        float defaultNormalised;
        const char* label;
        // Compared with getCurrentValueAsText, so it fixes the decimals shown: three for the 0.001
        // grids, one for the 0.1 grids.
        const char* defaultText;
    };

    // The thirteen parameters as a host lists them, in index order.
    const ParameterCase parameterTable[] = {
        { "length",     "Loop Length",         Kind::floating, 1.0f,   10.0f, 0.1f,   5.0f,  0.4444444f, "s",  "5.0" },
        { "sync",       "DAW Sync",            Kind::boolean,  0.0f,   1.0f,  1.0f,   1.0f,  1.0f,       "",   "On" },
        { "syncLength", "Synchronized Length", Kind::choice,   0.0f,   6.0f,  1.0f,   4.0f,  0.6666667f, "",   "1 bar" },
        { "speed",      "Tape Speed",          Kind::floating, 0.25f,  2.0f,  0.001f, 1.0f,  0.5f,       "x",  "1.000" },
        { "feedback",   "Overdub Feedback",    Kind::floating, 0.0f,   1.0f,  0.001f, 0.92f, 0.92f,      "",   "0.920" },
        { "wow",        "Wow",                 Kind::floating, 0.0f,   1.0f,  0.001f, 0.12f, 0.12f,      "",   "0.120" },
        { "flutter",    "Flutter",             Kind::floating, 0.0f,   1.0f,  0.001f, 0.08f, 0.08f,      "",   "0.080" },
        { "age",        "Tape Age",            Kind::floating, 0.0f,   1.0f,  0.001f, 0.08f, 0.08f,      "",   "0.080" },
        { "drive",      "Tape Drive",          Kind::floating, 0.0f,   1.0f,  0.001f, 0.18f, 0.18f,      "",   "0.180" },
        { "mix",        "Mix",                 Kind::floating, 0.0f,   1.0f,  0.001f, 1.0f,  1.0f,       "",   "1.000" },
        { "output",     "Output",              Kind::floating, -18.0f, 6.0f,  0.1f,   0.0f,  0.75f,      "dB", "0.0" },
        { "reverse",    "Reverse",             Kind::boolean,  0.0f,   1.0f,  1.0f,   0.0f,  0.0f,       "",   "Off" },
        { "overdub",    "Overdub",             Kind::boolean,  0.0f,   1.0f,  1.0f,   0.0f,  0.0f,       "",   "Off" },
    };
}

// Reads every parameter through the host-facing list, in index order, so a reordering of the
// layout fails here even when ids still match.
TEST (Parameters, TableAsTheHostSeesIt)
{
    CorvaleAudioProcessor engine;
    const auto& list = engine.getParameters();
    // ASSERT rather than EXPECT because the loop below indexes list[0..12] and would read past a
    // shorter list.
    ASSERT_EQ (list.size(), 13);

    for (int index = 0; index < 13; ++index)
    {
        const auto& c = parameterTable[index];
        SCOPED_TRACE (c.id);

        // dynamic_cast yields null for a parameter that is not a RangedAudioParameter; the ASSERT
        // ends this iteration before it is dereferenced.
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (list[index]);
        ASSERT_NE (parameter, nullptr);

        EXPECT_EQ (parameter->getParameterID(), c.id);
        EXPECT_EQ (parameter->getVersionHint(), 1);
        // The 100-character limit is longer than any name in the table, so the full name is
        // compared.
        EXPECT_EQ (parameter->getName (100), c.name);
        EXPECT_EQ (parameter->getLabel(), c.label);
        EXPECT_TRUE (parameter->isAutomatable());
        EXPECT_FALSE (parameter->isMetaParameter());
        EXPECT_EQ (parameter->getCategory(), juce::AudioProcessorParameter::genericParameter);

        // On a fresh engine the current value must equal the default; both are compared in
        // normalised form with a small tolerance.
        EXPECT_NEAR (parameter->getDefaultValue(), c.defaultNormalised, 1.0e-6f);
        EXPECT_NEAR (parameter->getValue(), c.defaultNormalised, 1.0e-6f);
        // A raw float value is always a point of its grid, start + k * interval in float.
        const float expectedRaw = c.kind == Kind::floating
                                    ? c.start + c.interval * std::floor ((c.defaultRaw - c.start) / c.interval + 0.5f)
                                    : c.defaultRaw;
        // Exact comparison against the grid point, e.g. feedback 0.92: floor(0.92 / 0.001 + 0.5) =
        // 920, then 0 + 0.001f * 920 in float; the next check bounds that point's distance from
        // the table's 0.92.
        EXPECT_EQ (engine.parameters.getRawParameterValue (c.id)->load(), expectedRaw);
        EXPECT_NEAR (expectedRaw, c.defaultRaw, 1.0e-6f);
        EXPECT_EQ (parameter->getCurrentValueAsText(), c.defaultText);

        // Start and end are compared for every kind; the interval only for floating rows, where it
        // defines the snapping grid.
        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, c.start);
        EXPECT_EQ (range.end, c.end);

        switch (c.kind)
        {
            case Kind::floating:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_EQ (range.interval, c.interval);
                EXPECT_FALSE (parameter->isDiscrete());
                // A float parameter reports the host's default step count rather than one derived
                // from its interval.
                EXPECT_EQ (parameter->getNumSteps(), juce::AudioProcessor::getDefaultNumParameterSteps());
                break;

            case Kind::boolean:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                EXPECT_TRUE (parameter->isBoolean());
                EXPECT_TRUE (parameter->isDiscrete());
                // A bool has exactly two steps, off and on.
                EXPECT_EQ (parameter->getNumSteps(), 2);
                break;

            case Kind::choice:
                EXPECT_NE (dynamic_cast<juce::AudioParameterChoice*> (parameter), nullptr);
                EXPECT_TRUE (parameter->isDiscrete());
                // Seven steps, one per entry of the sync length choice list.
                EXPECT_EQ (parameter->getNumSteps(), 7);
                break;
        }
    }
}

// Pins the order of the sync length choices, since a saved index means whichever text sits at that
// position.
TEST (Parameters, SyncLengthChoices)
{
    CorvaleAudioProcessor engine;
    auto* choice = dynamic_cast<juce::AudioParameterChoice*> (engine.parameters.getParameter ("syncLength"));
    ASSERT_NE (choice, nullptr);

    const juce::StringArray expected { "1/4 beat", "1/2 beat", "1 beat", "2 beats", "1 bar", "2 bars", "4 bars" };
    EXPECT_EQ (choice->choices, expected);
    // The default index 4 is "1 bar", matching the table's raw default of 4 and its text.
    EXPECT_EQ (ParameterReads::choiceIndex (engine.parameters, ParameterIds::syncLength), 4);
}

// The skew puts 1.0x at the middle of the range: JUCE maps x to start + (end - start) * x^(1 /
// skew), so with x = 0.5 the proportion (1 - 0.25) / 1.75 = 0.4286 needs skew = log 0.5 / log
// 0.4286 = 0.8181.
TEST (Parameters, SpeedIsSkewedAroundOne)
{
    CorvaleAudioProcessor engine;
    const auto& range = engine.parameters.getParameter ("speed")->getNormalisableRange();

    const float expectedSkew = std::log (0.5f) / std::log ((1.0f - 0.25f) / (2.0f - 0.25f));
    // Exact equality, so the range must compute its skew with this same float expression.
    EXPECT_EQ (range.skew, expectedSkew);
    EXPECT_NEAR (range.skew, 0.8180679f, 1.0e-6f);
    // A non-symmetric skew applies one curve over the whole range rather than mirroring it about
    // the centre.
    EXPECT_FALSE (range.symmetricSkew);

    struct Case { float normalised, value; float tolerance; };
    const Case cases[] = {
        { 0.0f,    0.25f,  0.0f },
        { 0.5f,    1.0f,   0.0f },
        { 1.0f,    2.0f,   0.0f },
        { 0.25f,   0.5714f, 1.0e-4f },
        { 0.75f,   1.4812f, 1.0e-4f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.normalised);
        // Worked case: x = 0.25 gives 0.25^(1 / 0.8181) = 0.1837, times 1.75 is 0.3215, plus 0.25
        // is about 0.5714; the ends and the middle must be exact.
        EXPECT_NEAR (range.convertFrom0to1 (c.normalised), c.value, c.tolerance);
    }

    // The inverse map: (0.5 - 0.25) / 1.75 = 0.1429, raised to 0.8181, is about 0.2035.
    EXPECT_NEAR (range.convertTo0to1 (0.5f), 0.2035f, 1.0e-4f);
    EXPECT_NEAR (range.convertTo0to1 (1.5f), 0.7594f, 1.0e-4f);
}

// Normalised values outside 0..1 must land on the range ends, and the ends themselves must be
// reachable exactly.
TEST (Parameters, ValuesSnapToTheGridAndClampToTheRange)
{
    CorvaleAudioProcessor engine;

    struct Case { const char* id; float normalised; float expectedRaw; };
    const Case cases[] = {
        { "length", -0.5f, 1.0f },
        { "length", 1.5f,  10.0f },
        { "speed",  0.0f,  0.25f },
        { "speed",  1.0f,  2.0f },
        { "output", 0.0f,  -18.0f },
        { "output", 1.0f,  6.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + " " + juce::String (c.normalised));
        // setValueNotifyingHost takes a normalised value; -0.5 and 1.5 fall outside 0..1, and the
        // raw read must give the clamped end, e.g. length 1 and 10.
        engine.parameters.getParameter (c.id)->setValueNotifyingHost (c.normalised);
        EXPECT_EQ (ParameterReads::raw (engine.parameters, c.id), c.expectedRaw);
    }

    // Grid sizes: every raw value is start + k * interval.
    struct Grid { const char* id; int points; };
    // Grid point counts: length (10 - 1) / 0.1 = 90 steps, 91 points; output 24 / 0.1 gives 241;
    // speed 1.75 / 0.001 gives 1751.
    for (const auto& g : { Grid { "length", 91 }, Grid { "output", 241 }, Grid { "speed", 1751 } })
    {
        SCOPED_TRACE (g.id);
        const auto& range = engine.parameters.getParameter (g.id)->getNormalisableRange();
        // roundToInt absorbs the float error of the division, which for these intervals is not a
        // whole number exactly.
        EXPECT_EQ (juce::roundToInt ((range.end - range.start) / range.interval) + 1, g.points);
    }
}

// Values from a saved state that fall outside a range must be clamped to its nearest end when the
// state is replaced.
TEST (Parameters, RestoredValuesOutsideTheRangeAreClamped)
{
    CorvaleAudioProcessor engine;

    // copyState returns the tree whose children carry the "id" and "value" properties; writing raw
    // values there bypasses the normalised clamp a host call would apply.
    auto state = engine.parameters.copyState();
    for (auto [id, value] : { std::pair { "length", 12.0f }, std::pair { "speed", 0.1f }, std::pair { "output", -30.0f } })
        for (auto child : state)
            if (child.getProperty ("id").toString() == id)
                child.setProperty ("value", value, nullptr);

    // replaceState pushes every child's value back into its parameter; 12 s, 0.1x and -30 dB must
    // come back as 10, 0.25 and -18.
    engine.parameters.replaceState (state);

    EXPECT_EQ (ParameterReads::raw (engine.parameters, "length"), 10.0f);
    EXPECT_EQ (ParameterReads::raw (engine.parameters, "speed"), 0.25f);
    EXPECT_EQ (ParameterReads::raw (engine.parameters, "output"), -18.0f);
}

// Checks the typed reads: decibels to a linear gain, and a bool parameter as on or off.
TEST (Parameters, ReadsByKind)
{
    CorvaleAudioProcessor engine;
    auto& state = engine.parameters;

    struct GainCase { float dB; float gain; };
    // Gain is 10^(dB / 20): -18 dB gives 0.12589, 6 dB gives 1.99526.
    for (const auto& c : { GainCase { -18.0f, 0.12589253f }, GainCase { 0.0f, 1.0f }, GainCase { 6.0f, 1.9952624f } })
    {
        SCOPED_TRACE (c.dB);
        auto* output = state.getParameter ("output");
        output->setValueNotifyingHost (output->convertTo0to1 (c.dB));
        EXPECT_FLOAT_EQ (ParameterReads::gain (state, ParameterIds::output), c.gain);
    }

    // Exact equality with pow (10, dB * 0.05) at 6 dB, so the gain read must use that float
    // formula and not another equivalent one.
    EXPECT_EQ (ParameterReads::gain (state, ParameterIds::output) , std::pow (10.0f, 6.0f * 0.05f));

    // The table's defaults: sync on and reverse off, before reverse is switched on with a
    // normalised 1.
    EXPECT_TRUE (ParameterReads::isOn (state, ParameterIds::sync));
    EXPECT_FALSE (ParameterReads::isOn (state, ParameterIds::reverse));
    state.getParameter ("reverse")->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (ParameterReads::isOn (state, ParameterIds::reverse));
}
