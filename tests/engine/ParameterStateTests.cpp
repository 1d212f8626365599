#include "support/AllocationCounter.h"
#include "support/EngineFixture.h"
#include "support/StateBlocks.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// The parameter text of a saved state, damaged in every way a host, a file or
// a fuzzer has brought it: nothing of the damage may crash the engine, reach
// the parameters, or be saved and read differently next time.

namespace
{
    using Values = std::map<juce::String, float>;

    Values rawValuesOf (CorvaleAudioProcessor& engine)
    {
        Values values;

        for (auto* p : engine.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                values[ranged->paramID] = engine.parameters.getRawParameterValue (ranged->paramID)->load();

        return values;
    }

    Values defaults()
    {
        CorvaleAudioProcessor fresh;
        return rawValuesOf (fresh);
    }

    juce::MemoryBlock stateOf (CorvaleAudioProcessor& engine)
    {
        juce::MemoryBlock block;
        engine.getStateInformation (block);
        return block;
    }

    void setState (CorvaleAudioProcessor& engine, const juce::MemoryBlock& block)
    {
        engine.setStateInformation (block.getData(), (int) block.getSize());
    }

    juce::MemoryBlock bytesOf (const std::string& text)
    {
        return { text.data(), text.size() };
    }

    /** The ways a parameter text reaches the engine: in its own block, where
        the text ends at a zero byte or with the block, and in the framework's
        form, where it ends with the block. None holds a loop. */
    struct Form
    {
        const char* name;
        juce::MemoryBlock (*wrap) (const std::string& text);
    };

    const Form forms[] = {
        { "engine block", [] (const std::string& text)
                          {
                              StateBlocks::Block block;
                              block.textBytes = bytesOf (text);
                              return block.bytes();
                          } },
        { "engine block ending in the text", [] (const std::string& text)
                                             {
                                                 juce::MemoryOutputStream out;
                                                 out.writeInt (StateBlocks::magic);
                                                 out.writeInt (2);
                                                 out.write (text.data(), text.size());
                                                 return out.getMemoryBlock();
                                             } },
        { "framework form", [] (const std::string& text) { return StateBlocks::juceXmlFormOfBytes (bytesOf (text)); } },
    };

    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n";

    std::string param (const std::string& id, const std::string& value)
    {
        return "  <PARAM id=\"" + id + "\" value=\"" + value + "\"/>\r\n";
    }

    std::string parameterState (const std::string& body)
    {
        return declaration + "<PARAMETERS>\r\n" + body + "</PARAMETERS>\r\n";
    }

    std::string repeated (const std::string& s, int times)
    {
        std::string result;

        for (int i = 0; i < times; ++i)
            result += s;

        return result;
    }

    /** An engine whose parameters all differ from their defaults and from
        what the texts below set. */
    void setNonDefaults (EngineFixture& f)
    {
        f.setParameter ("output", -6.0f);
        f.setParameter ("mix", 0.5f);
        f.setParameter ("drive", 0.25f);
        f.setParameter ("length", 7.0f);
        f.setParameter ("reverse", 1.0f);
        f.setParameter ("syncLength", 2.0f);
    }

    /** Writing a state, reading it into a fresh engine and writing again gives
        the same values and the same bytes. */
    void expectReadsBackTheSame (CorvaleAudioProcessor& engine)
    {
        const auto written = stateOf (engine);
        EngineFixture reader (48000.0);
        setState (reader.engine(), written);

        EXPECT_EQ (rawValuesOf (reader.engine()), rawValuesOf (engine));
        EXPECT_EQ (stateOf (reader.engine()), written);
    }

    struct Case
    {
        const char* name;
        std::string text;
        bool refused;                                   // the parameters stay as they were
        std::vector<std::pair<const char*, float>> set; // else: these values, every other parameter its default
    };

    std::vector<Case> damagedTexts()
    {
        const auto mix = param ("mix", "0.25");
        const std::pair<const char*, float> mixSet { "mix", 0.25f };

        return {
            // What the engine itself writes, give or take the parts a reader may leave out.
            { "every parameter",                   parameterState (param ("output", "1.5") + param ("length", "2.5") + mix), false,
                                                   { { "output", 1.5f }, { "length", 2.5f }, mixSet } },
            { "no declaration",                    "<PARAMETERS>" + param ("output", "1.5") + "</PARAMETERS>", false, { { "output", 1.5f } } },
            { "single quotes, spaces around =",    parameterState ("<PARAM id = 'output' value = '1.5' />"), false, { { "output", 1.5f } } },
            { "exponent as the writer makes one",  parameterState (param ("output", "15.0e-1")), false, { { "output", 1.5f } } },
            { "lower-case root tag",               "<parameters>" + param ("output", "1.5") + "</parameters>", false, { { "output", 1.5f } } },
            { "empty root: every default",         "<PARAMETERS/>", false, {} },

            // A reference that does not end: JUCE's parser read past its buffer.
            { "text ends inside a reference in a tag",   declaration + "<PARAMETERS>\r\n" + param ("output", "1.5") + "<P&#x10", true, {} },
            { "text ends inside a reference in content", declaration + "<PARAMETERS>\r\n" + param ("output", "1.5") + "&#x10", true, {} },
            { "reference without its semicolon",         parameterState (param ("output", "1.5&#x10") + mix), true, {} },
            { "reference of too many digits",            parameterState ("&#x0000000000041;" + param ("output", "1.5")), true, {} },
            { "named reference that XML does not have",  parameterState ("&nbsp;" + param ("output", "1.5")), true, {} },
            { "complete references in content",          parameterState ("&#x41;&#65;&amp;" + param ("output", "1.5")), false, { { "output", 1.5f } } },

            // An attribute that JUCE's value reader would decode as a block of 2^64 - 4 bytes.
            { "base64 value",                      parameterState ("<PARAM id=\"output\" base64:value=\"-4.AAAA\"/>" + mix), false, { mixSet } },
            { "value starting with base64:",       parameterState (param ("output", "base64:-4.AAAA") + mix), false, { mixSet } },

            // Elements the state does not know, under the element limit: dropped,
            // so the next save holds the parameters and nothing else.
            { "249 nested unknown elements",       parameterState (param ("drive", "0.5") + repeated ("<a>", 249) + repeated ("</a>", 249)),
                                                   false, { { "drive", 0.5f } } },
            { "PARAM inside another element",      parameterState ("<group>" + param ("output", "1.5") + "</group>" + mix), false, { mixSet } },
            { "PARAM holding a PARAM",             parameterState ("<PARAM id=\"output\" value=\"1.5\">" + param ("mix", "0.75") + "</PARAM>"),
                                                   false, { { "output", 1.5f } } },
            { "lower-case PARAM",                  parameterState ("<param id=\"output\" value=\"1.5\"/>" + mix), false, { mixSet } },
            { "attribute on the root",             "<PARAMETERS version=\"2\">" + param ("output", "1.5") + "</PARAMETERS>", false, { { "output", 1.5f } } },
            { "text and a comment in the root",    parameterState ("loose text <!-- a comment -->" + param ("output", "1.5")), false, { { "output", 1.5f } } },
            { "256 elements",                      parameterState (param ("output", "1.5") + repeated ("<a/>", 254)), false, { { "output", 1.5f } } },
            { "257 elements",                      parameterState (param ("output", "1.5") + repeated ("<a/>", 255)), true, {} },

            // A PARAM that does not say one thing is dropped; the rest applies.
            { "value given twice",                 parameterState ("<PARAM id=\"length\" value=\"2.5\" value=\"nan\"/>" + mix), false, { mixSet } },
            { "same value given twice",            parameterState ("<PARAM id=\"length\" value=\"2.5\" value=\"2.5\"/>" + mix), false, { mixSet } },
            { "id given twice",                    parameterState ("<PARAM id=\"length\" id=\"output\" value=\"2.5\"/>" + mix), false, { mixSet } },
            { "no value",                          parameterState ("<PARAM id=\"length\"/>" + mix), false, { mixSet } },
            { "unknown id",                        parameterState (param ("loudness", "3.0") + mix), false, { mixSet } },
            { "id in another case",                parameterState (param ("Output", "1.5") + mix), false, { mixSet } },
            { "other attribute beside id and value", parameterState ("<PARAM id=\"output\" value=\"1.5\" unit=\"dB\"/>"), false, { { "output", 1.5f } } },
            { "later PARAM for the same id wins",  parameterState (param ("output", "-3.0") + param ("output", "1.5")), false, { { "output", 1.5f } } },
            { "broken later PARAM is dropped",     parameterState (param ("output", "1.5") + param ("output", "nan")), false, { { "output", 1.5f } } },

            // Values that are not plain decimal numbers: the parameter's default.
            { "value nan",                         parameterState (param ("output", "nan") + mix), false, { mixSet } },
            { "value inf",                         parameterState (param ("output", "inf") + mix), false, { mixSet } },
            { "value -inf",                        parameterState (param ("output", "-inf") + mix), false, { mixSet } },
            { "value beyond double's range",       parameterState (param ("output", "1e999") + mix), false, { mixSet } },
            { "value with a plus sign",            parameterState (param ("output", "+1.5") + mix), false, { mixSet } },
            { "value with a bare point",           parameterState (param ("output", ".5") + mix), false, { mixSet } },
            { "value with a space",                parameterState (param ("output", " 1.5") + mix), false, { mixSet } },
            { "value with a comma",                parameterState (param ("output", "1,5") + mix), false, { mixSet } },
            { "value with a unit",                 parameterState (param ("output", "1.5dB") + mix), false, { mixSet } },
            { "hexadecimal value",                 parameterState (param ("output", "0x1p0") + mix), false, { mixSet } },
            { "value spelled with a reference",    parameterState (param ("output", "1&#46;5") + mix), false, { mixSet } },
            { "empty value",                       parameterState (param ("output", "") + mix), false, { mixSet } },

            // Numbers outside a parameter's range are clamped, as any restored value is.
            { "value above the range",             parameterState (param ("length", "12")), false, { { "length", 10.0f } } },
            { "value beyond float's range",        parameterState (param ("output", "-1e300")), false, { { "output", -18.0f } } },

            // Not a parameter state: refused whole.
            { "document type with an entity",      "<!DOCTYPE PARAMETERS [<!ENTITY v \"1.5\">]><PARAMETERS>" + param ("output", "&v;") + "</PARAMETERS>", true, {} },
            { "CDATA in the root",                 parameterState ("<![CDATA[x]]>" + param ("output", "1.5")), true, {} },
            { "processing instruction in the root", parameterState ("<?app x?>" + param ("output", "1.5")), true, {} },
            { "comment never closed",              parameterState (param ("output", "1.5") + "<!-- open"), true, {} },
            { "end tag of another element",        parameterState ("<a></b>" + param ("output", "1.5")), true, {} },
            { "root never closed",                 declaration + "<PARAMETERS>" + param ("output", "1.5"), true, {} },
            { "attribute without quotes",          parameterState ("<PARAM id=\"output\" value=1.5/>"), true, {} },
            { "'<' inside a value",                parameterState ("<PARAM id=\"output\" value=\"<1.5\"/>"), true, {} },
            { "value never closed",                declaration + "<PARAMETERS><PARAM id=\"output\" value=\"1.5", true, {} },
            { "attributes without space between",  parameterState ("<PARAM id=\"output\"value=\"1.5\"/>"), true, {} },
            { "other root",                        "<STATE>" + param ("output", "1.5") + "</STATE>", true, {} },
            { "byte order mark",                   "\xEF\xBB\xBF<PARAMETERS>" + param ("output", "1.5") + "</PARAMETERS>", true, {} },

            // What follows the root is never read.
            { "damage after the root",             parameterState (param ("output", "1.5")) + "<P&#x10", false, { { "output", 1.5f } } },
        };
    }
}

TEST (ParameterStateReading, DamagedTextsChangeOnlyWhatTheyValidlySet)
{
    const auto defaultValues = defaults();

    for (const auto& c : damagedTexts())
    {
        for (const auto& form : forms)
        {
            SCOPED_TRACE (std::string (c.name) + ", " + form.name);
            EngineFixture f (48000.0);
            setNonDefaults (f);
            const auto before = rawValuesOf (f.engine());

            EXPECT_NO_THROW (setState (f.engine(), form.wrap (c.text)));

            auto expected = c.refused ? before : defaultValues;

            if (! c.refused)
                for (const auto& [id, value] : c.set)
                    expected[id] = value;

            EXPECT_EQ (rawValuesOf (f.engine()), expected);
            expectReadsBackTheSame (f.engine());
        }
    }
}

TEST (ParameterStateReading, WrittenStatesReadBackToTheSameValues)
{
    // Any values a host or the editor can set, the ends of each range among them.
    juce::Random random (1607);

    for (int round = 0; round < 200; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        EngineFixture f (48000.0);

        for (auto* p : f.engine().getParameters())
        {
            const auto pick = random.nextInt (4);
            p->setValueNotifyingHost (pick == 0 ? 0.0f : pick == 1 ? 1.0f : random.nextFloat());
        }

        expectReadsBackTheSame (f.engine());
    }
}

TEST (ParameterStateReading, RestoredStateIsWrittenAsOneSetByHand)
{
    // Parameters in another order, some missing, one dropped: the next save
    // lists all of them in the usual order, as if the values had been set by hand.
    EngineFixture restored (48000.0);
    StateBlocks::Block block;
    block.version = 1;
    block.text = "<PARAMETERS><PARAM id=\"wow\" value=\"0.5\"/><junk/><PARAM id=\"output\" value=\"1.5\"/>"
                 "<PARAM id=\"age\" value=\"base64:AAAA\"/></PARAMETERS>";
    setState (restored.engine(), block.bytes());

    EngineFixture byHand (48000.0);
    byHand.setParameter ("output", 1.5f);
    byHand.setParameter ("wow", 0.5f);

    EXPECT_EQ (stateOf (restored.engine()), stateOf (byHand.engine()));
}

TEST (ParameterStateReading, ValueOffTheGridIsSavedAsThePlayedValueWhateverCameBefore)
{
    // "output" moves in steps of 0.1 dB: 1.54 plays as 1.5, and is saved as
    // 1.5 both when the parameter held another value and when it held 1.5.
    EngineFixture byHand (48000.0);
    byHand.setParameter ("output", 1.5f);

    for (const float before : { 0.0f, 1.5f })
    {
        SCOPED_TRACE ("output before: " + std::to_string (before));
        EngineFixture f (48000.0);
        f.setParameter ("output", before);
        stateOf (f.engine());   // a save since: the parameter state holds what the parameter does

        StateBlocks::Block block;
        block.text = parameterState (param ("output", "1.54"));
        setState (f.engine(), block.bytes());

        EXPECT_EQ (f.rawParameter ("output"), 1.5f);
        EXPECT_EQ (stateOf (f.engine()), stateOf (byHand.engine()));
    }
}

TEST (ParameterStateReading, NoMemoryForTheNewStateLeavesTheParametersAsTheyWere)
{
    // Every allocation of a restore, failed in turn: nothing is thrown, and
    // the parameters are either all as they were or all as the state says.
    StateBlocks::Block block;
    block.version = 1;
    block.text = parameterState (param ("output", "1.5") + param ("mix", "0.25") + param ("drive", "0.5"));
    const auto bytes = block.bytes();

    auto restoredValues = defaults();
    restoredValues["output"] = 1.5f;
    restoredValues["mix"] = 0.25f;
    restoredValues["drive"] = 0.5f;

    bool reachedTheEnd = false;
    int allocationsThatSucceed = 0;

    for (; ! reachedTheEnd && allocationsThatSucceed < 100000; ++allocationsThatSucceed)
    {
        SCOPED_TRACE ("failing allocation " + std::to_string (allocationsThatSucceed));
        EngineFixture f (48000.0);
        setNonDefaults (f);
        const auto before = rawValuesOf (f.engine());
        bool threw = false;

        {
            AllocationCounter::FailureScope failing (allocationsThatSucceed);

            try
            {
                setState (f.engine(), bytes);
            }
            catch (...)
            {
                threw = true;
            }

            reachedTheEnd = ! failing.failed();
        }

        EXPECT_FALSE (threw);
        const auto after = rawValuesOf (f.engine());

        if (reachedTheEnd)
            EXPECT_EQ (after, restoredValues);
        else
            EXPECT_TRUE (after == before || after == restoredValues);
    }

    EXPECT_TRUE (reachedTheEnd);
    EXPECT_GT (allocationsThatSucceed, 1);   // a restore allocates: failures were tried
}
