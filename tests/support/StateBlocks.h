#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

/** Builds saved-state blocks byte by byte, independently of the engine's own
    writer, so tests and the fuzzer's seeds can describe any block, broken or not. */
namespace StateBlocks
{
    inline constexpr std::int32_t magic = 0x574C5732;          // "WLW2", little-endian on disk
    inline constexpr std::int32_t juceXmlMagic = 0x21324356;   // copyXmlToBinary's header

    using SampleSource = std::function<float (int channel, int index)>;

    /** A distinct, exactly representable value for every sample of both channels. */
    inline float distinctSample (int channel, int index)
    {
        return (float) ((index % 4093) + 1) / 4096.0f * (channel == 0 ? 1.0f : -0.75f);
    }

    /** A parameter state text that sets only "output" (in dB; whole and half
        decibels land exactly on its grid): any other parameter keeps its value. */
    inline juce::String outputOnlyXml (float decibels, const char* rootTag = "PARAMETERS")
    {
        return juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<") + rootTag + ">\r\n"
             + "  <PARAM id=\"output\" value=\"" + juce::String (decibels) + "\"/>\r\n"
             + "</" + rootTag + ">\r\n";
    }

    struct Block
    {
        std::int32_t version = 2;
        juce::String text = outputOnlyXml (1.5f);
        juce::MemoryBlock textBytes;    // written instead of text when not empty: any bytes at all
        double sampleRate = 48000.0;
        std::int32_t storedLength = 0;
        double fraction = 0.0;
        int audioSamples = -1;      // samples per channel actually written; -1 = storedLength
        int cutBytes = 0;           // bytes removed from the end after writing
        SampleSource sample = distinctSample;

        juce::MemoryBlock bytes() const
        {
            juce::MemoryBlock block;

            {
                juce::MemoryOutputStream out (block, false);
                const int written = audioSamples < 0 ? storedLength : audioSamples;
                out.preallocate ((size_t) text.getNumBytesAsUTF8() + 40 + (size_t) juce::jmax (0, written) * 8);

                out.writeInt (magic);
                out.writeInt (version);
                if (textBytes.isEmpty())
                {
                    out.writeString (text);
                }
                else
                {
                    out.write (textBytes.getData(), textBytes.getSize());
                    out.writeByte (0);
                }
                out.writeDouble (sampleRate);
                out.writeInt (storedLength);
                out.writeDouble (fraction);

                for (int channel = 0; channel < 2; ++channel)
                    for (int i = 0; i < written; ++i)
                        out.writeFloat (sample (channel, i));
            }

            block.setSize (block.getSize() - (size_t) juce::jmin ((size_t) cutBytes, block.getSize()));
            return block;
        }
    };

    /** A block in the framework's own XML form, as copyXmlToBinary writes it. */
    inline juce::MemoryBlock juceXmlForm (const juce::String& xmlText)
    {
        juce::MemoryBlock block;

        if (auto xml = juce::parseXML (xmlText))
            juce::AudioProcessor::copyXmlToBinary (*xml, block);

        return block;
    }

    /** The framework's XML form around any text bytes, valid UTF-8 or not. */
    inline juce::MemoryBlock juceXmlFormOfBytes (const juce::MemoryBlock& textBytes)
    {
        juce::MemoryOutputStream out;
        out.writeInt (juceXmlMagic);
        out.writeInt ((int) textBytes.getSize());
        out.write (textBytes.getData(), textBytes.getSize());
        return out.getMemoryBlock();
    }

    /** outputOnlyXml with a comment holding the given bytes before the closing tag. */
    inline juce::MemoryBlock outputOnlyXmlWithComment (float decibels, std::initializer_list<std::uint8_t> commentBytes)
    {
        const auto text = outputOnlyXml (decibels);
        const auto closing = text.lastIndexOf ("</");
        juce::MemoryOutputStream out;
        out << text.substring (0, closing) << "<!-- ";

        for (auto b : commentBytes)
            out.writeByte ((char) b);

        out << " -->" << text.substring (closing);
        return out.getMemoryBlock();
    }

    /** Unknown elements nested `depth` levels deep: <a><a>...</a></a>. */
    inline std::string nestedElements (int depth)
    {
        std::string opening, closing;

        for (int i = 0; i < depth; ++i)
        {
            opening += "<a>";
            closing += "</a>";
        }

        return opening + closing;
    }

    /** A well-formed parameter state whose elements nest `depth` levels below the root. */
    inline juce::String deeplyNestedXml (int depth)
    {
        return "<PARAMETERS>" + nestedElements (depth) + "<PARAM id=\"output\" value=\"1.5\"/></PARAMETERS>";
    }

    inline juce::MemoryBlock rawBytes (std::initializer_list<std::uint8_t> values)
    {
        juce::MemoryBlock block;

        for (auto v : values)
            block.append (&v, 1);

        return block;
    }
}
