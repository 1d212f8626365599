#include "CorvaleAudioProcessor.h"
#include "Parameters.h"

// Editor interface, request mailbox, takes and undo.

LoopState CorvaleAudioProcessor::getLoopState() const noexcept   { return static_cast<LoopState> (loopState.load()); }
float CorvaleAudioProcessor::getLoopProgress() const noexcept    { return publishedProgress.load(); }
float CorvaleAudioProcessor::getLoopLengthSeconds() const noexcept
{
    return (float) ((double) publishedLoopLength.load() / publishedSampleRate.load());
}
bool CorvaleAudioProcessor::canUndoDub() const noexcept          { return undoAvailable.load(); }
bool CorvaleAudioProcessor::isTapeHeld() const noexcept          { return tapeHeld.load(); }

void CorvaleAudioProcessor::toggleRecord() noexcept {}
void CorvaleAudioProcessor::requestClear() noexcept {}
void CorvaleAudioProcessor::requestUndoDub() {}
void CorvaleAudioProcessor::beginTapeHold() noexcept {}
void CorvaleAudioProcessor::setScrubPosition (float) noexcept {}
void CorvaleAudioProcessor::endTapeHold() noexcept {}

void CorvaleAudioProcessor::handlePendingRequest (const juce::AudioPlayHead::PositionInfo*) {}
void CorvaleAudioProcessor::startRecording (int) {}
void CorvaleAudioProcessor::finishRecording() {}
void CorvaleAudioProcessor::commitTake() {}
void CorvaleAudioProcessor::restoreUndoCopy() {}
void CorvaleAudioProcessor::clearLoop() {}
int CorvaleAudioProcessor::getMinimumTakeSamples() const noexcept { return (int) (currentSampleRate * (double) 0.1f); }
