#include "CorvaleAudioProcessor.h"
#include "Parameters.h"
#include "Rounding.h"
#include "TapeModel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

// Editor interface, request mailbox, takes and undo.
//
// Every transition stores the published length and progress before the new
// loop state, and the state before undoAvailable, so an editor that sees the
// new state never reads a length or progress left over from the old one.

namespace
{
    constexpr int toInt (TransportRequest r) noexcept   { return static_cast<int> (r); }
    constexpr int toInt (LoopState s) noexcept          { return static_cast<int> (s); }

    // Work that catches up in the background (putting an undone loop back,
    // erasing an old one) is bounded per sample of block, so a 16-sample block
    // at 192 kHz keeps most of its 83 us. Per block sample and channel: 16 loop
    // samples put back, so even a 32 s loop is whole again within 2 s of audio
    // whatever the block size; 32 stale samples zeroed, about the same memory
    // traffic as a copy of 16 (which reads and writes), and a 32 s loop erased
    // within 1 s.
    constexpr int restoredSamplesPerBlockSample = 16;
    constexpr int erasedSamplesPerBlockSample = 32;

    // A block of a few samples, or none, still catches up as a 16-sample one
    // does, so a host that calls with tiny blocks is not left behind.
    constexpr int fewestCatchUpBlockSamples = 16;

    /** Samples per channel that the background work may do in a block of numSamples. */
    int catchUpSamples (int numSamples, int perBlockSample) noexcept
    {
        const auto samples = (std::int64_t) perBlockSample * juce::jmax (numSamples, fewestCatchUpBlockSamples);
        return (int) juce::jmin (samples, (std::int64_t) std::numeric_limits<int>::max());
    }
}

//==============================================================================
LoopState CorvaleAudioProcessor::getLoopState() const noexcept   { return static_cast<LoopState> (loopState.load()); }
float CorvaleAudioProcessor::getLoopProgress() const noexcept    { return publishedProgress.load(); }
bool CorvaleAudioProcessor::canUndoDub() const noexcept          { return undoAvailable.load(); }
bool CorvaleAudioProcessor::isTapeHeld() const noexcept          { return tapeHeld.load(); }

float CorvaleAudioProcessor::getLoopLengthSeconds() const noexcept
{
    const auto length = publishedLoopLength.load();
    return (float) ((double) length / publishedSampleRate.load());
}

void CorvaleAudioProcessor::toggleRecord() noexcept
{
    // A plain load then store: the audio thread judges the request by the state
    // it meets when it takes it, not by the one seen here.
    const auto state = static_cast<LoopState> (loopState.load());
    const bool takeInProgress = state == LoopState::armed || state == LoopState::recording;

    pendingRequest.store (toInt (takeInProgress ? TransportRequest::stop : TransportRequest::record));
}

void CorvaleAudioProcessor::requestClear() noexcept
{
    pendingRequest.store (toInt (TransportRequest::clear));
}

void CorvaleAudioProcessor::requestUndoDub()
{
    if (! undoAvailable.load())
        return;

    // Overdub goes off at once, as one gesture the host can record, so the
    // block that restores the copy no longer writes into it.
    if (auto* overdub = parameters.getParameter (ParameterIds::overdub))
    {
        overdub->beginChangeGesture();
        overdub->setValueNotifyingHost (0.0f);
        overdub->endChangeGesture();
    }

    pendingRequest.store (toInt (TransportRequest::undoDub));
}

void CorvaleAudioProcessor::beginTapeHold() noexcept
{
    if (loopState.load() != toInt (LoopState::playing))
        return;

    // Target first: a sample that sees the hold never sees an old target.
    scrubTarget.store (-1.0f);
    tapeHeld.store (true);
}

void CorvaleAudioProcessor::setScrubPosition (float position) noexcept
{
    // In single precision a value a hair below 0 lands on exactly 1, which the
    // tape treats like 0.
    scrubTarget.store (position - std::floor (position));
}

void CorvaleAudioProcessor::endTapeHold() noexcept
{
    tapeHeld.store (false);
    scrubTarget.store (-1.0f);
}

//==============================================================================
void CorvaleAudioProcessor::handlePendingRequest (const juce::AudioPlayHead::PositionInfo* position)
{
    const auto request = pendingRequest.exchange (toInt (TransportRequest::none));

    switch (request)
    {
        case toInt (TransportRequest::record):
        {
            if (position == nullptr || ! ParameterReads::isOn (parameters, ParameterIds::sync))
            {
                startRecording (0);
            }
            else if (canArmOn (*position))
            {
                armSyncedRecording (*position);
            }
            else
            {
                // Wait for the host's transport; the loop in the buffer stays.
                syncCountdownSamples = -1;
                publishedProgress.store (0.0f);
                loopState.store (toInt (LoopState::armed));
            }
            break;
        }

        case toInt (TransportRequest::stop):
        {
            if (loopState.load() == toInt (LoopState::armed))
            {
                // A loop that waited behind the armed take plays on from where it was.
                syncCountdownSamples = 0;
                publishedProgress.store (0.0f);
                loopState.store (toInt (loopLengthSamples > 0 ? LoopState::playing : LoopState::empty));
            }
            else
            {
                finishRecording();
            }
            break;
        }

        case toInt (TransportRequest::clear):
            clearLoop();
            break;

        case toInt (TransportRequest::undoDub):
            if (undoAvailable.load() && undoLengthSamples > 0 && loopLengthSamples > 0)
                restoreUndoCopy();
            break;

        default:
            break;
    }
}

void CorvaleAudioProcessor::startRecording (int lengthInSamples)
{
    loopReplaced();
    eraseWrittenLoop();
    recordPosition = 0;
    loopLengthSamples = 0;
    playPosition = 0.0;

    if (lengthInSamples <= 0)
    {
        // The free length, bounded in double so no value of "length" can make
        // an out-of-range conversion.
        const auto seconds = (double) ParameterReads::raw (parameters, ParameterIds::length);
        lengthInSamples = roundToIntWithin (seconds * currentSampleRate, getMinimumTakeSamples(),
                                            (int) (currentSampleRate * longestFreeTakeSeconds));
    }

    recordTargetSamples = lengthInSamples;

    // The take writes at most its target; counting all of it now keeps the
    // mark exact enough without a look at every recorded sample.
    loopHighWater = juce::jmax (loopHighWater, lengthInSamples);
    highWaterOnceErased = lengthInSamples;

    publishedLoopLength.store (0);
    publishedProgress.store (0.0f);
    loopState.store (toInt (LoopState::recording));
    forgetUndoCopy();
}

void CorvaleAudioProcessor::finishRecording()
{
    if (loopState.load() != toInt (LoopState::recording))
        return;

    commitTake();
}

void CorvaleAudioProcessor::commitTake()
{
    loopReplaced();
    if (recordPosition < getMinimumTakeSamples())
    {
        // Too short to be a loop; the loop before the take was erased when it started.
        loopLengthSamples = 0;
        publishedLoopLength.store (0);
        publishedProgress.store (0.0f);
        loopState.store (toInt (LoopState::empty));
        return;
    }

    loopLengthSamples = recordPosition;
    playPosition = 0.0;
    publishedLoopLength.store (recordPosition);
    publishedProgress.store (0.0f);
    loopState.store (toInt (LoopState::playing));
}

void CorvaleAudioProcessor::takeUndoSnapshot() noexcept
{
    // The snapshot is the loop as it is at this sample, but copying a 32 s loop
    // would take most of a block: a page is copied only just before the
    // overdub first writes into it (copyUndoPage), and until then the loop's
    // own page is its snapshot. Nothing else writes the loop without dropping
    // the snapshot first.
    const int pages = (loopLengthSamples + undoPageSamples - 1) >> undoPageShift;

    // A page still waiting for an earlier undo's snapshot has this snapshot in
    // undoBuffer already: to the overdub it counts as copied.
    std::copy (undoPageAwaitsRestore.get(), undoPageAwaitsRestore.get() + pages, undoPageCopied.get());

    undoLengthSamples = loopLengthSamples;
    undoAvailable.store (true);
}

void CorvaleAudioProcessor::copyUndoPage (int sampleInPage) noexcept
{
    // Out of line: the overdub calls it once per page, and its sample loop
    // should carry only the flag's test.
    const int page = sampleInPage >> undoPageShift;
    const int start = page << undoPageShift;
    const int count = juce::jmin (undoPageSamples, undoLengthSamples - start);

    for (int channel = 0; channel < 2 && count > 0; ++channel)
        juce::FloatVectorOperations::copy (undoBuffer.getWritePointer (channel, start),
                                           loopBuffer.getReadPointer (channel, start), count);

    undoPageCopied[page] = true;
    undoHighWater = juce::jmax (undoHighWater, start + count);
}

void CorvaleAudioProcessor::restoreUndoCopy()
{
    loopReplaced();
    const auto n = juce::jmin (undoLengthSamples, loopLengthSamples);
    const int pages = (n + undoPageSamples - 1) >> undoPageShift;
    const auto copied = (int) std::count (undoPageCopied.get(), undoPageCopied.get() + pages, true);

    // Copying back even half of a long loop would take most of a block, so the
    // pages only learn here which of them wait for their snapshot; each block
    // restores what it can reach before it plays (continueUndoRestore).
    if (undoLengthSamples == loopLengthSamples && copied * 2 > pages)
    {
        // Most of the snapshot is in undoBuffer already: the two buffers swap,
        // and only the pages the overdub never wrote wait for theirs, from the
        // old loop. A page that still waited from an earlier undo was marked
        // copied by the snapshot, so the swap already put it back.
        std::swap (loopBuffer, undoBuffer);
        markPagesAwaitingRestore (pages, false);

        // Each buffer takes its mark along. What the new loop buffer holds
        // beyond the loop (pages of earlier snapshots) is erased over the next
        // blocks, as after a take start; what the old one still had to erase
        // no longer matters.
        const int oldLoopHighWater = loopHighWater;
        const int kept = juce::jmax (n, recordPosition);
        const int written = juce::jmin (undoHighWater, loopBuffer.getNumSamples());
        loopHighWater = juce::jmax (written, kept);
        highWaterOnceErased = kept;
        staleEnd = written > recordPosition ? written : 0;
        undoHighWater = oldLoopHighWater;
    }
    else
    {
        // A page the overdub never wrote still holds its snapshot in the loop.
        markPagesAwaitingRestore (pages, true);
        loopHighWater = juce::jmax (loopHighWater, n);
        highWaterOnceErased = juce::jmax (highWaterOnceErased, n);
    }

    loopLengthSamples = n;

    playPosition = TapeSteps::wrapInto (playPosition, n);

    publishedLoopLength.store (n);
    undoAvailable.store (false);
    keepNoUndoPages();
}

void CorvaleAudioProcessor::markPagesAwaitingRestore (int pages, bool copiedOnes) noexcept
{
    undoRestoreLength = juce::jmin (undoLengthSamples, loopLengthSamples);
    pagesAwaitingRestore = 0;

    // The background starts at the head's page: what a forward tape plays
    // next is back before the head gets there.
    const auto head = (int) TapeSteps::wrapInto (playPosition, undoRestoreLength);
    restoreCursor = juce::jmin (head, undoRestoreLength - 1) >> undoPageShift << undoPageShift;

    for (int page = 0; page < numUndoPages; ++page)
    {
        // A page that waits from an earlier undo was marked copied by the snapshot.
        const bool awaits = page < pages && (copiedOnes ? undoPageCopied[page] : ! undoPageCopied[page]);
        undoPageAwaitsRestore[page] = awaits;
        pagesAwaitingRestore += awaits ? 1 : 0;
    }
}

void CorvaleAudioProcessor::restoreUndoPage (int page) noexcept
{
    if (! undoPageAwaitsRestore[page])
        return;

    // In the page the background cursor stands in, the samples before it are
    // back already: nothing writes a page that still waits.
    const int pageStart = page << undoPageShift;
    const int start = (restoreCursor >> undoPageShift) == page ? restoreCursor : pageStart;

    putBackUndoSamples (start, getUndoPageEnd (page) - start);
    undoPageAwaitsRestore[page] = false;
    --pagesAwaitingRestore;
}

int CorvaleAudioProcessor::getUndoPageEnd (int page) const noexcept
{
    return juce::jmin ((page + 1) << undoPageShift, undoRestoreLength);
}

void CorvaleAudioProcessor::putBackUndoSamples (int start, int count) noexcept
{
    for (int channel = 0; channel < 2 && count > 0; ++channel)
        loopBuffer.copyFrom (channel, start, undoBuffer, channel, start, count);
}

void CorvaleAudioProcessor::restoreUndoPagesBetween (int start, int end) noexcept
{
    start = juce::jmax (0, start);
    end = juce::jmin (end, numUndoPages << undoPageShift);

    for (int page = start >> undoPageShift; pagesAwaitingRestore > 0 && page << undoPageShift < end; ++page)
        restoreUndoPage (page);
}

void CorvaleAudioProcessor::continueUndoRestore (int numSamples) noexcept
{
    if (pagesAwaitingRestore == 0)
        return;

    // Every sample this block can play or overdub: the head moves at most 8
    // samples a sample (the scrub's limit; the fastest speed with wow and
    // flutter stays under it), each read takes the next sample too, and the
    // seam fade reads the loop's first and last samples.
    constexpr int fastestHeadSamplesPerSample = 8;
    const int len = loopLengthSamples;
    const int reach = fastestHeadSamplesPerSample * juce::jmax (numSamples, 1) + 2;

    if (len <= 2 * reach + 1)
    {
        restoreUndoPagesBetween (0, len);
    }
    else
    {
        const int head = (int) playPosition;
        const int fade = juce::jmax (0, TapeSteps::seamFadeLength (len, currentSampleRate)) + 2;

        restoreUndoPagesBetween (head - reach, head + reach + 1);
        restoreUndoPagesBetween (head - reach + len, len);
        restoreUndoPagesBetween (0, head + reach + 1 - len);
        restoreUndoPagesBetween (0, fade);
        restoreUndoPagesBetween (len - fade, len);
    }

    continueUndoRestoreInBackground (catchUpSamples (numSamples, restoredSamplesPerBlockSample));
}

void CorvaleAudioProcessor::continueUndoRestoreInBackground (int samples) noexcept
{
    // The rest a few samples at a time, so the cost of a block follows its
    // length: the cursor walks the waiting pages once round the loop, and may
    // stop inside one; a page is done when the cursor leaves it, or when the
    // head needs it whole first.
    const int pages = (undoRestoreLength + undoPageSamples - 1) >> undoPageShift;
    const bool* const awaits = undoPageAwaitsRestore.get();

    while (pagesAwaitingRestore > 0 && samples > 0)
    {
        int page = restoreCursor >> undoPageShift;

        if (! awaits[page])
        {
            page = (int) (std::find (awaits + page, awaits + pages, true) - awaits);
            restoreCursor = page < pages ? page << undoPageShift : 0;
            continue;
        }

        const int end = getUndoPageEnd (page);

        if (end - restoreCursor > samples)
        {
            putBackUndoSamples (restoreCursor, samples);
            restoreCursor += samples;
            return;
        }

        samples -= end - restoreCursor;
        restoreUndoPage (page);                 // the rest of it, from the cursor
        restoreCursor = end < undoRestoreLength ? end : 0;
    }
}

void CorvaleAudioProcessor::finishUndoRestore() noexcept
{
    restoreUndoPagesBetween (0, numUndoPages << undoPageShift);
}

void CorvaleAudioProcessor::forgetUndoCopy() noexcept
{
    undoAvailable.store (false);
    undoLengthSamples = 0;
    keepNoUndoPages();

    // Whatever replaces the loop now makes the waiting pages' snapshot moot.
    std::fill (undoPageAwaitsRestore.get(), undoPageAwaitsRestore.get() + numUndoPages, false);
    pagesAwaitingRestore = 0;
}

void CorvaleAudioProcessor::keepNoUndoPages() noexcept
{
    // With no snapshot to keep, the overdub must not copy pages.
    std::fill (undoPageCopied.get(), undoPageCopied.get() + numUndoPages, true);
}

void CorvaleAudioProcessor::clearLoop()
{
    loopReplaced();
    eraseWrittenLoop();
    recordPosition = 0;
    loopLengthSamples = 0;
    playPosition = 0.0;

    publishedLoopLength.store (0);
    publishedProgress.store (0.0f);
    loopState.store (toInt (LoopState::empty));
    forgetUndoCopy();
}

void CorvaleAudioProcessor::eraseWrittenLoop() noexcept
{
    // Beyond the mark nothing was written since the buffer was last cleared
    // whole, so erasing up to it leaves the same zeros as clearing all 32 s.
    // Even that is megabytes after a long loop, too much for one block, so it
    // is done a little per block (continueErasingStaleSamples). That is never
    // heard or saved, because nothing reads a loop sample at or beyond
    // recordPosition: the tape plays and overdubs [0, loopLengthSamples), a
    // save and a prepare copy the same range, loopLengthSamples never exceeds
    // recordPosition, and a take writes exactly [0, recordPosition). So the
    // old samples may stay in [recordPosition, staleEnd) for a while: the
    // erase runs down from the top and stops at recordPosition, where the take
    // coming up from below has overwritten them. A restore that writes a
    // whole loop into the buffer erases the rest first (eraseWrittenLoopNow),
    // and a prepare clears it all.
    staleEnd = juce::jmin (loopHighWater, loopBuffer.getNumSamples());
    highWaterOnceErased = 0;
}

void CorvaleAudioProcessor::continueErasingStaleSamples (int numSamples) noexcept
{
    if (staleEnd == 0)
        return;

    const int from = juce::jmax (recordPosition, staleEnd - catchUpSamples (numSamples, erasedSamplesPerBlockSample));

    if (from < staleEnd)
        loopBuffer.clear (from, staleEnd - from);

    staleEnd = from;

    if (staleEnd <= recordPosition)
    {
        staleEnd = 0;
        loopHighWater = highWaterOnceErased;
    }
}

void CorvaleAudioProcessor::eraseWrittenLoopNow() noexcept
{
    const int written = juce::jmin (loopHighWater, loopBuffer.getNumSamples());

    if (written > 0)
        loopBuffer.clear (0, written);

    loopHighWater = 0;
    staleEnd = 0;
    highWaterOnceErased = 0;
}

int CorvaleAudioProcessor::getMinimumTakeSamples() const noexcept
{
    // 0.1 as a float, widened: 4,410 samples at 44.1 kHz, 1,102 at 11,025 Hz.
    return (int) (currentSampleRate * (double) shortestTakeSeconds);
}
