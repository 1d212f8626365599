// Writes the state fuzzer's seed corpus: valid blocks of both forms, so the
// fuzzer starts from inputs that reach every field.

#include "support/EngineAccess.h"
#include "support/StateBlocks.h"

#include <juce_events/juce_events.h>

#include <cstdint>
#include <cstdio>
#include <limits>

namespace
{
    // The fuzzer's first byte: even hands the rest over as a block, odd
    // decodes the rest into the block's fields.
    constexpr std::uint8_t rawBlock = 0, structuredBlock = 1;

    // Writes the state fuzzer's seed corpus into the folder named on the command line, one file
    // per seed, each a kind byte followed by a state block. The blocks come from three sources:
    // real engines given a loop written straight into their fields, blocks assembled field by
    // field through StateBlocks (version, parameter text, rate, stored length and position), and
    // JUCE's binary XML form. Random byte strings tagged as structured are added so that the
    // fuzzer's field decoding also has starting points. writeSeed adds the kind byte and writes
    // the file, while engineBlock and handMade build the blocks. main sets up JUCE before it
    // builds any engine.
    void writeSeed (const juce::File& folder, const juce::String& name, const juce::MemoryBlock& block,
                    std::uint8_t kind = rawBlock)
    {
        // The kind byte comes first, so with kind 0 the fuzzer hands everything after it to the
        // engine unchanged.
        juce::MemoryBlock input (&kind, 1);
        input.append (block.getData(), block.getSize());

        // A failed write is reported but does not stop the remaining seeds.
        if (! folder.getChildFile (name).replaceWithData (input.getData(), input.getSize()))
            std::fprintf (stderr, "could not write seed %s\n", name.toRawUTF8());
    }

    juce::MemoryBlock engineBlock (double rate, int loopLength, double position)
    {
        CorvaleAudioProcessor engine;
        EngineAccess a (engine);
        // The loop fields are set directly after preparing, without recording, so the saved block
        // holds exactly these samples, this length and this position.
        engine.prepareToPlay (rate, 512);

        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < loopLength; ++i)
                a.loopBuffer().setSample (channel, i, StateBlocks::distinctSample (channel, i));

        // A length of 0 leaves the engine with no playing loop, which gives the no-loop seed.
        if (loopLength > 0)
        {
            a.loopLengthSamples() = loopLength;
            a.playPosition() = position;
            a.loopState().store ((int) LoopState::playing);
        }

        juce::MemoryBlock block;
        engine.getStateInformation (block);
        return block;
    }

    juce::MemoryBlock handMade (std::int32_t version, const juce::String& text, double rate,
                                std::int32_t length, double fraction)
    {
        StateBlocks::Block b;
        b.version = version;
        b.text = text;
        b.sampleRate = rate;
        b.storedLength = length;
        b.fraction = fraction;
        return b.bytes();
    }
}

int main (int argc, char** argv)
{
    // Exactly one argument is accepted, the seed folder; anything else ends with status 2.
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));

    if (! folder.createDirectory())
        return 1;

    const auto parameterText = StateBlocks::outputOnlyXml (1.5f);

    writeSeed (folder, "engine-no-loop", engineBlock (48000.0, 0, 0.0));
    writeSeed (folder, "engine-loop-48k", engineBlock (48000.0, 64, 16.0));
    // Position 99.5 in a 100-sample loop sits half a sample before the end.
    writeSeed (folder, "engine-loop-2k", engineBlock (2000.0, 100, 99.5));
    writeSeed (folder, "short-text-loop", handMade (2, parameterText, 44100.0, 48, 0.5));
    writeSeed (folder, "lower-case-tag", handMade (2, StateBlocks::outputOnlyXml (-6.0f, "parameters"), 96000.0, 16, 1.0));
    writeSeed (folder, "version-1", handMade (1, parameterText, 48000.0, 16, 0.25));
    writeSeed (folder, "version-3", handMade (3, {}, 1000.0, 8, 0.0));
    writeSeed (folder, "rate-not-a-number", handMade (2, {}, std::numeric_limits<double>::quiet_NaN(), 4, 0.5));
    writeSeed (folder, "rate-infinite", handMade (2, {}, std::numeric_limits<double>::infinity(), 4, 0.5));
    writeSeed (folder, "position-not-a-number", handMade (2, {}, 2000.0, 4, std::numeric_limits<double>::quiet_NaN()));
    writeSeed (folder, "framework-xml", StateBlocks::juceXmlForm (parameterText));

    CorvaleAudioProcessor engine;
    juce::MemoryBlock frameworkForm;

    // If no XML is produced, the block stays empty and the seed holds only its kind byte.
    if (auto xml = engine.parameters.copyState().createXml())
        juce::AudioProcessor::copyXmlToBinary (*xml, frameworkForm);

    writeSeed (folder, "framework-xml-all-parameters", frameworkForm);

    // Field decodings start from any bytes at all.
    for (int seed = 1; seed <= 4; ++seed)
    {
        juce::Random random (seed);
        // Seeds 1 to 4 give 64, 128, 192 and 256 bytes, and the fixed seeds make the corpus the
        // same on every run.
        juce::MemoryBlock bytes ((size_t) (64 * seed));
        random.fillBitsRandomly (bytes.getData(), bytes.getSize());
        writeSeed (folder, "structured-" + juce::String (seed), bytes, structuredBlock);
    }
    return 0;
}
