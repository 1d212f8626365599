#include "CorvaleAudioProcessor.h"
#include "ParameterState.h"
#include "Parameters.h"
#include "Rounding.h"

#include <cmath>
#include <cstring>
#include <new>

namespace
{
    /** The loop's rate, length and position, ahead of its samples. */
    constexpr size_t loopFieldBytes = 8 + 4 + 8;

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
    struct ParameterText
    {
        const char* text;
        size_t length;
    };

    ParameterText takeParameterText (juce::MemoryInputStream& stream)
    {
        const auto* text = static_cast<const char*> (stream.getData()) + stream.getPosition();
        const auto remaining = (size_t) stream.getNumBytesRemaining();
        const auto* zero = static_cast<const char*> (std::memchr (text, 0, remaining));
        const auto length = zero != nullptr ? (size_t) (zero - text) : remaining;

        stream.skipNextBytes ((juce::int64) (zero != nullptr ? length + 1 : length));
        return { text, length };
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

    /** The largest magnitude a restored loop sample keeps: 2^24, far above
        any level a take can hold (144 dB over full scale), so no loop a host
        recorded plays differently, and every whole number up to it is still
        exact in a float. The tape path's worst case from it: the interpolated
        reads and the seam fade take differences of up to 2^25 and stay within
        2^24; the tone and head-bump filters move between their state and the
        sample, so they stay within 2^24 too; the head bump adds at most 0.145
        of that and the dropout and brake only attenuate, so the saturation's
        input is at most about 1.15 * 2^24 times the drive gain of 9, plus the
        bias: under 2e8, against a float's 3.4e38. An overdub writes
        tanh (feedback * sample + input * 0.72) with feedback at most 1. A
        sample of 3.4e38 would overflow the first difference, and a NaN or an
        infinity would stay in the filters for good. */
    constexpr float largestRestoredSample = 16777216.0f;

    void limitRestoredSamples (float* samples, int numSamples) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const float s = samples[i];
            samples[i] = std::isfinite (s) ? juce::jlimit (-largestRestoredSample, largestRestoredSample, s) : 0.0f;
        }
    }

    /** A restored loop's length at another rate: rounded half away from zero,
        then limited to the loop capacity before it becomes an int; a non-number
        (never expected) falls to the lower limit. */
    int resampledLength (int storedSamples, double ratio, int capacity) noexcept
    {
        return roundToIntWithin ((double) storedSamples * ratio, 1, capacity);
    }

    /** Plain linear interpolation into the first n samples of both channels: at
        an unchanged rate every stored sample comes back as it was; no filtering,
        so a lower rate keeps every k-th sample. */
    void resampleLoop (const juce::AudioBuffer<float>& source, double ratio, int n,
                       juce::AudioBuffer<float>& destination, const std::function<void()>& betweenChannels)
    {
        const int len = source.getNumSamples();

        for (int channel = 0; channel < 2; ++channel)
        {
            if (channel == 1 && betweenChannels)
                betweenChannels();

            const float* samples = source.getReadPointer (channel);
            float* out = destination.getWritePointer (channel);

            for (int i = 0; i < n; ++i)
            {
                const double x = i / ratio;
                const int i0 = (int) juce::jmin (x, (double) (len - 1));
                const int i1 = juce::jmin (i0 + 1, len - 1);
                const auto t = (float) (x - i0);
                const float s0 = samples[i0];
                const float s1 = samples[i1];

                out[i] = s0 + (s1 - s0) * t;
            }
        }
    }
}

//==============================================================================
void CorvaleAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // One save at a time, and no restore in the middle of one: the parameter
    // text and the loop are of one moment.
    const juce::ScopedLock stateCalls (stateLock);

    {
        // Closed before the loop goes in: it trims the block to what it wrote.
        juce::MemoryOutputStream stream (destData, false);

        stream.writeInt (stateMagic);
        stream.writeInt (stateFormatVersion);

        // copyState takes the parameter state's own lock; loopLock is not needed here.
        juce::String parameterText;

        if (auto xml = parameters.copyState().createXml())
            parameterText = xml->toString();

        stream.writeString (parameterText);
    }

    writeLoopState (destData);
}

void CorvaleAudioProcessor::writeLoopState (juce::MemoryBlock& destData)
{
    // A 32 s loop at 192 kHz is 49 MB: copied under loopLock in one go it
    // would stall the audio for hundreds of milliseconds. So the loop is copied
    // in short locked chunks, and should the loop be replaced meanwhile (a
    // take, clear, undo, restore or prepare) the copy starts again; after a
    // few such restarts it is made whole under the lock. A save made from
    // within another on the same thread (stateLock lets it in) is made whole
    // as well, so it leaves the outer save's mirror alone.
    constexpr int chunkedAttempts = 3;
    const auto headerBytes = destData.getSize();
    const bool nested = saveInProgress;
    const juce::ScopedValueSetter<bool> inProgress (saveInProgress, true);

    int attempt = 0;

    while (! copyLoopInto (destData, headerBytes, nested || attempt >= chunkedAttempts))
        ++attempt;
}

bool CorvaleAudioProcessor::copyLoopInto (juce::MemoryBlock& destData, size_t headerBytes, bool wholeUnderLock)
{
    constexpr int chunkSamples = 16384;
    constexpr auto fieldBytes = loopFieldBytes;
    int length = 0;

    {
        const juce::ScopedLock lock (loopLock);
        length = savedLoopLength();
    }

    // Zeroed here, outside the lock: a fresh block's pages are only mapped on
    // first touch, and that must not happen inside a locked chunk.
    destData.setSize (headerBytes + fieldBytes + (size_t) length * 2 * sizeof (float), true);
    std::uint32_t generation = 0;

    for (int start = 0;;)
    {
        if (start > 0 && onSaveChunkCopied)
            onSaveChunkCopied();

        const juce::ScopedLock lock (loopLock);

        if (start == 0)
        {
            if (savedLoopLength() != length)
            {
                if (! wholeUnderLock)
                    return false;

                // The last resort: sized under the lock, as a save always was.
                length = savedLoopLength();
                destData.setSize (headerBytes + fieldBytes + (size_t) length * 2 * sizeof (float));
            }

            generation = loopWriteGeneration;
        }
        else if (loopWriteGeneration != generation)
        {
            return false;     // loopReplaced has already stopped the mirror
        }

        // Not yet prepared, the engine's own loop is empty, but a loop that a
        // host restored is still ours to keep: written as it was read, a save
        // before the audio starts loses nothing. Only the engine's own loop
        // is overdubbed; a pending one is not played.
        const bool pending = restorePending;
        const auto& source = pending ? restoredLoop : loopBuffer;
        auto* audio = static_cast<char*> (destData.getData()) + headerBytes + fieldBytes;
        const int count = wholeUnderLock ? length : juce::jmin (chunkSamples, length - start);

        // Pages an undo has not put back yet are put back before they are copied.
        if (! pending)
            restoreUndoPagesBetween (start, start + count);

        for (int channel = 0; channel < 2 && count > 0; ++channel)
            std::memcpy (audio + ((size_t) channel * (size_t) length + (size_t) start) * sizeof (float),
                         source.getReadPointer (channel, start), (size_t) count * sizeof (float));

        start += count;

        if (start >= length)
        {
            // The fields are of this same moment: the head where it is as the
            // last samples go in.
            writeLoopFields (destData, headerBytes, length);

            if (! wholeUnderLock)
                saveMirror = {};

            return true;
        }

        // From here on an overdub that writes a sample already copied writes
        // it into the copy too, so the copy stays the loop as it is now.
        if (! pending)
            saveMirror = { { audio, audio + (size_t) length * sizeof (float) }, start };
    }
}

int CorvaleAudioProcessor::savedLoopLength() const noexcept
{
    return restorePending ? restoredLoop.getNumSamples() : loopLengthSamples;
}

void CorvaleAudioProcessor::writeLoopFields (juce::MemoryBlock& destData, size_t headerBytes, int length) const
{
    juce::MemoryOutputStream fields (juce::addBytesToPointer (destData.getData(), headerBytes), loopFieldBytes);

    if (restorePending)
    {
        fields.writeDouble (restoredSampleRate);
        fields.writeInt (length);
        fields.writeDouble (restoredPositionFraction);
    }
    else
    {
        fields.writeDouble (currentSampleRate);
        fields.writeInt (length);
        fields.writeDouble (length > 0 ? playPosition / length : 0.0);
    }
}

void CorvaleAudioProcessor::loopReplaced() noexcept
{
    // A save copying the loop in chunks starts again, and its copy must no
    // longer follow the overdub.
    ++loopWriteGeneration;
    saveMirror = {};
}

int CorvaleAudioProcessor::restorableLoopSamples (double storedRate) noexcept
{
    return juce::jmax (maxRestoredLoopSamples, loopBufferSamples (juce::jmin (storedRate, highestSampleRate)));
}

//==============================================================================
void CorvaleAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    // A null or negative-sized block is read as an empty one, which changes nothing.
    if (data == nullptr || sizeInBytes <= 0)
        return;

    // Never in the middle of a save: see getStateInformation.
    const juce::ScopedLock stateCalls (stateLock);

    juce::MemoryInputStream stream (data, (size_t) sizeInBytes, false);

    if (stream.readInt() != stateMagic)
    {
        readFrameworkXmlForm (parameters, data, sizeInBytes);
        return;
    }

    const int version = stream.readInt();

    const auto parameterText = takeParameterText (stream);

    // The loop goes in before the parameters change: should the memory for it
    // not be had, nothing of the block is taken and the current loop and
    // parameters stay.
    try
    {
        if (version >= 2)
            readLoop (stream);
    }
    catch (const std::bad_alloc&)
    {
        return;
    }

    // The parameter state guards itself: loopLock is not held while it changes.
    ParameterState::restore (parameters, parameterText.text, parameterText.length);
}

void CorvaleAudioProcessor::readLoop (juce::MemoryInputStream& stream)
{
    const double rate = sanitiseStoredRate (stream.readDouble());
    const int storedLength = juce::jmax (0, stream.readInt());
    const int numSamples = juce::jmin (storedLength, restorableLoopSamples (rate));
    const double fraction = sanitiseStoredFraction (stream.readDouble());

    // A loop whose audio is cut short is not taken at all: the current loop and
    // any restore still pending stay as they are.
    if (numSamples <= 0 || stream.getNumBytesRemaining() < (juce::int64) storedLength * 8)
        return;

    // Built whole: a failed allocation leaves no buffer half resized.
    juce::AudioBuffer<float> samples (2, numSamples);

    const auto channelBytes = (size_t) numSamples * sizeof (float);
    stream.read (samples.getWritePointer (0), (int) channelBytes);
    stream.skipNextBytes ((juce::int64) (storedLength - numSamples) * (juce::int64) sizeof (float));
    stream.read (samples.getWritePointer (1), (int) channelBytes);

    for (int channel = 0; channel < 2; ++channel)
        limitRestoredSamples (samples.getWritePointer (channel), numSamples);

    restoreLoop (std::move (samples), rate, fraction);
}

void CorvaleAudioProcessor::restoreLoop (juce::AudioBuffer<float>&& samples, double rate, double fraction)
{
    // Resampling a long loop takes milliseconds, far more than an audio block:
    // it runs into memory of its own without loopLock, and the lock is held
    // only to read the rate and to swap the result in. Should a prepare change
    // the rate meanwhile the work is done again; after a few such races it is
    // done under the lock, as a pending restore that the prepared engine takes.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        double targetRate = 0.0;
        int bufferSamples = 0;
        std::uint32_t preparedAs = 0;

        {
            const juce::ScopedLock lock (loopLock);

            if (! isPrepared || ! loopMemoryReady)
                break;

            targetRate = currentSampleRate;
            bufferSamples = maxLoopSamples;
            preparedAs = prepareCount;
        }

        const double ratio = targetRate / rate;
        const int n = resampledLength (samples.getNumSamples(), ratio, bufferSamples - spareLoopSamples);

        // The loop buffer's full shape, silent beyond the loop.
        juce::AudioBuffer<float> resampled (2, bufferSamples);
        resampleLoop (samples, ratio, n, resampled, onUnlockedResample);
        resampled.clear (n, bufferSamples - n);

        // Declared before the lock, so the buffers swapped out are freed after it is released.
        juce::AudioBuffer<float> oldPending;
        const juce::ScopedLock lock (loopLock);

        if (prepareCount != preparedAs || ! loopMemoryReady)
            continue;

        std::swap (loopBuffer, resampled);
        std::swap (restoredLoop, oldPending);
        restoredSampleRate = rate;
        restoredPositionFraction = fraction;
        restorePending = false;
        startRestoredLoop (n);
        return;
    }

    // Not prepared yet, or the rate kept moving: pending, for the prepared rate.
    const juce::ScopedLock lock (loopLock);

    std::swap (restoredLoop, samples);   // the caller frees the old pending loop, after the lock
    loopReplaced();
    restoredSampleRate = rate;
    restoredPositionFraction = fraction;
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

    const double ratio = currentSampleRate / restoredSampleRate;
    const int n = resampledLength (restoredLoop.getNumSamples(), ratio, getLoopCapacity());

    // Not on the audio thread: the whole erase at once, so the buffer is silent beyond the loop.
    eraseWrittenLoopNow();
    resampleLoop (restoredLoop, ratio, n, loopBuffer, {});
    startRestoredLoop (n);

    restoredLoop.setSize (0, 0);
    restorePending = false;
}

void CorvaleAudioProcessor::startRestoredLoop (int n)
{
    // Both callers leave the buffer silent beyond the loop.
    loopHighWater = n;
    highWaterOnceErased = n;
    staleEnd = 0;
    loopReplaced();
    loopLengthSamples = n;
    recordPosition = n;
    playPosition = n * restoredPositionFraction;

    publishedLoopLength.store (n);
    publishedProgress.store ((float) restoredPositionFraction);
    loopState.store (static_cast<int> (LoopState::playing));
    forgetUndoCopy();
}
