#include "CorvaleAudioProcessor.h"
#include "ParameterState.h"

#include <cmath>
#include <cstring>

namespace
{
    /** A stored sample rate the reader can divide by: anything not above 1 Hz,
        and anything that is not a finite number, counts as 1 Hz. An infinite
        rate would otherwise give a ratio of 0 and a loop of NaN samples. */
    double sanitiseStoredRate (double rate) noexcept
    {
        return (rate > 1.0 && std::isfinite (rate)) ? rate : 1.0;
    }

    /** A stored playhead as a fraction of the loop: limited to [0, 1], and a NaN
        starts the loop from its beginning rather than poisoning playPosition. */
    double sanitiseStoredFraction (double fraction) noexcept
    {
        if (std::isnan (fraction) || fraction < 0.0)
            return 0.0;

        return fraction > 1.0 ? 1.0 : fraction;
    }

    /** The parameter text of a block in the engine's own form: up to its zero
        byte, which is consumed too, or to the end of the block. */
    void readParameterText (juce::AudioProcessorValueTreeState& parameters, juce::MemoryInputStream& stream)
    {
        const auto* text = static_cast<const char*> (stream.getData()) + stream.getPosition();
        const auto remaining = (size_t) stream.getNumBytesRemaining();
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, remaining));
        const auto length = zero != nullptr ? (size_t) (zero - text) : remaining;

        ParameterState::restore (parameters, text, length);
        stream.skipNextBytes ((juce::int64) (zero != nullptr ? length + 1 : length));
    }

    /** A block in the layout of copyXmlToBinary: a magic number, the text's
        length and the text. It carries the parameters and nothing else. */
    void readFrameworkXmlForm (juce::AudioProcessorValueTreeState& parameters,
                               const void* data, int sizeInBytes)
    {
        constexpr std::uint32_t frameworkXmlMagic = 0x21324356;

        if (sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != frameworkXmlMagic)
            return;

        const auto textLength = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));

        if (textLength > 0)
            ParameterState::restore (parameters, static_cast<const char*> (data) + 8,
                                     (size_t) juce::jmin (sizeInBytes - 8, textLength));
    }

    void writeChannel (juce::MemoryOutputStream& stream, const juce::AudioBuffer<float>& buffer,
                       int channel, int numSamples)
    {
        stream.write (buffer.getReadPointer (channel), (size_t) numSamples * sizeof (float));
    }
}

//==============================================================================
void CorvaleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::MemoryOutputStream stream (destData, false);

    stream.writeInt (stateMagic);
    stream.writeInt (stateFormatVersion);

    {
        // copyState takes the parameter state's own lock; loopLock is not needed here.
        juce::String parameterText;

        if (auto xml = parameters.copyState().createXml())
            parameterText = xml->toString();

        stream.writeString (parameterText);
    }

    const juce::ScopedLock lock (loopLock);

    if (restorePending)
    {
        // Not yet prepared: the engine's own loop is empty, but the loop that a
        // host or the standalone restored is still ours to keep. Writing it
        // as it came means a save before the audio starts loses nothing.
        const int length = restoredLoop.getNumSamples();

        stream.writeDouble (restoredSampleRate);
        stream.writeInt (length);
        stream.writeDouble (restoredPositionFraction);
        writeChannel (stream, restoredLoop, 0, length);
        writeChannel (stream, restoredLoop, 1, length);
        return;
    }

    stream.writeDouble (currentSampleRate);
    stream.writeInt (loopLengthSamples);
    stream.writeDouble (loopLengthSamples > 0 ? playPosition / loopLengthSamples : 0.0);

    if (loopLengthSamples > 0)
    {
        writeChannel (stream, loopBuffer, 0, loopLengthSamples);
        writeChannel (stream, loopBuffer, 1, loopLengthSamples);
    }
}

//==============================================================================
void CorvaleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A null or negative-sized block is read as an empty one, which changes nothing.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);

    if (stream.readInt() != stateMagic)
    {
        readFrameworkXmlForm (parameters, data, sizeInBytes);
        return;
    }

    const int version = stream.readInt();

    // The parameter state guards itself: loopLock is not held while it changes.
    readParameterText (parameters, stream);

    if (version < 2)
        return;

    const juce::ScopedLock lock (loopLock);

    const double rate = sanitiseStoredRate (stream.readDouble());
    const int storedLength = juce::jmax (0, stream.readInt());
    const int numSamples = juce::jmin (storedLength, maxRestoredLoopSamples);
    const double fraction = sanitiseStoredFraction (stream.readDouble());

    // A loop whose audio is cut short is not taken at all: the current loop and
    // any restore still pending stay as they are.
    if (numSamples <= 0 || stream.getNumBytesRemaining() < (juce::int64) storedLength * 8)
        return;

    restoredSampleRate = rate;
    restoredPositionFraction = fraction;

    // The old pending audio is being replaced; should the resize throw, no
    // half-made buffer is left marked as pending.
    restorePending = false;
    restoredLoop.setSize (2, numSamples, false, false, true);

    const auto channelBytes = (size_t) numSamples * sizeof (float);
    stream.read (restoredLoop.getWritePointer (0), (int) channelBytes);
    stream.skipNextBytes ((juce::int64) (storedLength - numSamples) * (juce::int64) sizeof (float));
    stream.read (restoredLoop.getWritePointer (1), (int) channelBytes);

    restorePending = true;

    if (isPrepared)
        applyRestoredLoop();
}

//==============================================================================
void CorvaleAudioProcessor::applyRestoredLoop()
{
    if (! restorePending)
        return;

    // Without loop memory (never prepared, or a prepare whose allocation failed)
    // the restore waits for the next prepareToPlay.
    if (restoredLoop.getNumSamples() == 0 || maxLoopSamples <= 0 || ! loopMemoryReady)
        return;

    const int len = restoredLoop.getNumSamples();
    const double ratio = currentSampleRate / restoredSampleRate;

    // Rounded half away from zero, then limited to the loop capacity before it
    // becomes an int; a non-number (never expected) falls to the lower limit.
    double scaledLength = std::round ((double) len * ratio);
    const auto capacity = (double) (maxLoopSamples - 4);

    if (! (scaledLength >= 1.0))
        scaledLength = 1.0;
    else if (scaledLength > capacity)
        scaledLength = capacity;

    const int n = (int) scaledLength;

    loopBuffer.clear();

    // Plain linear interpolation: at an unchanged rate every stored sample comes
    // back as it was; no filtering, so a lower rate keeps every k-th sample.
    for (int channel = 0; channel < 2; ++channel)
    {
        const float* source = restoredLoop.getReadPointer (channel);
        float* destination = loopBuffer.getWritePointer (channel);

        for (int i = 0; i < n; ++i)
        {
            const double x = i / ratio;
            const int i0 = (int) juce::jmin (x, (double) (len - 1));
            const int i1 = juce::jmin (i0 + 1, len - 1);
            const auto t = (float) (x - i0);
            const float s0 = source[i0];
            const float s1 = source[i1];

            destination[i] = s0 + (s1 - s0) * t;
        }
    }

    loopLengthSamples = n;
    recordPosition = n;
    playPosition = n * restoredPositionFraction;

    publishedLoopLength.store (n);
    publishedProgress.store ((float) restoredPositionFraction);
    loopState.store (static_cast<int> (LoopState::playing));
    undoAvailable.store (false);
    undoLengthSamples = 0;

    restoredLoop.setSize (0, 0);
    restorePending = false;
}
