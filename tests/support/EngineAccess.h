/*
 * Exposes the engine's private buffers, positions, modulation and random state, smoothers,
 * published atomics and callback members as writable references, and forwards to its private
 * processing steps so a test can drive them one at a time. The reference accessors alias live
 * state, so a value set through one is what the next processBlock or forwarded call sees. The
 * constants and restorableLoopSamples re-export the engine's own saved-state limits instead of
 * repeating their values. undoSnapshotSample rebuilds what the undo copy stands for at one index,
 * looking through the pages the overdub has or has not copied yet.
 */
#pragma once

#include "engine/CorvaleAudioProcessor.h"
#include "engine/TapeModel.h"

/** The tests' window onto the engine's private state. The engine befriends this
    one struct so its internals stay private to everything else. */
struct CorvaleAudioProcessorTestAccess
{
    // Stores a reference only; the engine is not owned and must outlive this struct.
    explicit CorvaleAudioProcessorTestAccess (CorvaleAudioProcessor& e) : engine (e) {}

    CorvaleAudioProcessor& engine;

    using TapeBlock = CorvaleAudioProcessor::TapeBlock;
    using LinearSmoother = CorvaleAudioProcessor::LinearSmoother;

    // Taken from the engine itself, so a test stays in step with whatever values the engine
    // compiles with.
    static constexpr std::int32_t stateMagic = CorvaleAudioProcessor::stateMagic;
    static constexpr std::int32_t stateFormatVersion = CorvaleAudioProcessor::stateFormatVersion;
    static constexpr int maxRestoredLoopSamples = CorvaleAudioProcessor::maxRestoredLoopSamples;
    // Forwards the engine's own static calculation for a given stored sample rate; no engine state
    // is read through this wrapper.
    static int restorableLoopSamples (double storedRate)  { return CorvaleAudioProcessor::restorableLoopSamples (storedRate); }

    // The buffers come back by reference, so resizing or filling one changes the engine's own
    // storage.
    juce::AudioBuffer<float>& loopBuffer()      { return engine.loopBuffer; }
    juce::AudioBuffer<float>& undoBuffer()      { return engine.undoBuffer; }
    juce::AudioBuffer<float>& restoredLoop()    { return engine.restoredLoop; }
    juce::CriticalSection& loopLock()           { return engine.loopLock; }

    // Plain ints and doubles, so a test can set lengths and positions directly, for example to
    // place playback at a chosen point before a block.
    int& maxLoopSamples()                       { return engine.maxLoopSamples; }
    int& recordTargetSamples()                  { return engine.recordTargetSamples; }
    int& recordPosition()                       { return engine.recordPosition; }
    int& loopLengthSamples()                    { return engine.loopLengthSamples; }
    double& playPosition()                      { return engine.playPosition; }
    double& currentSampleRate()                 { return engine.currentSampleRate; }

    double& wowPhase()                          { return engine.wowPhase; }
    double& flutterPhase()                      { return engine.flutterPhase; }
    std::uint32_t& randomState()                { return engine.randomState; }
    std::array<float, 2>& toneState()           { return engine.toneState; }
    std::array<float, 2>& bumpState()           { return engine.bumpState; }
    int& syncCountdownSamples()                 { return engine.syncCountdownSamples; }
    int& dropoutSamplesLeft()                   { return engine.dropoutSamplesLeft; }
    float& dropoutGain()                        { return engine.dropoutGain; }

    int& undoLengthSamples()                    { return engine.undoLengthSamples; }
    bool& overdubWasOn()                        { return engine.overdubWasOn; }
    bool& isPrepared()                          { return engine.isPrepared; }
    bool& restorePending()                      { return engine.restorePending; }
    double& restoredSampleRate()                { return engine.restoredSampleRate; }
    double& restoredPositionFraction()          { return engine.restoredPositionFraction; }
    std::uint32_t& prepareCount()               { return engine.prepareCount; }
    // Writable std::function members, so a test can install its own callback in either one.
    std::function<void()>& onUnlockedResample() { return engine.onUnlockedResample; }
    std::function<void()>& onSaveChunkCopied()  { return engine.onSaveChunkCopied; }
    int& loopHighWater()                        { return engine.loopHighWater; }
    int& staleEnd()                             { return engine.staleEnd; }
    int& highWaterOnceErased()                  { return engine.highWaterOnceErased; }
    std::uint32_t& loopWriteGeneration()        { return engine.loopWriteGeneration; }

    CorvaleAudioProcessor::LinearSmoother& speedSmoothed()      { return engine.speedSmoothed; }
    CorvaleAudioProcessor::LinearSmoother& mixSmoothed()        { return engine.mixSmoothed; }
    CorvaleAudioProcessor::LinearSmoother& outputGainSmoothed() { return engine.outputGainSmoothed; }
    CorvaleAudioProcessor::LinearSmoother& brakeSmoothed()      { return engine.brakeSmoothed; }

    // The atomics themselves are returned, so tests load and store them as another thread would,
    // with no copy in between.
    std::atomic<int>& loopState()               { return engine.loopState; }
    std::atomic<int>& publishedLoopLength()     { return engine.publishedLoopLength; }
    std::atomic<float>& publishedProgress()     { return engine.publishedProgress; }
    std::atomic<double>& publishedSampleRate()  { return engine.publishedSampleRate; }
    // EngineFixture::post stores a TransportRequest here as its int value.
    std::atomic<int>& pendingRequest()          { return engine.pendingRequest; }
    std::atomic<bool>& undoAvailable()          { return engine.undoAvailable; }
    std::atomic<bool>& tapeHeld()               { return engine.tapeHeld; }
    std::atomic<float>& scrubTarget()           { return engine.scrubTarget; }
    // Unlike the published values above, this flag is a plain bool.
    bool& loopMemoryReady()                     { return engine.loopMemoryReady; }

    // Private operations, called as the audio thread would (take loopLock first
    // where the caller holds it).
    float nextRandom()                                              { return engine.nextRandom(); }
    // The forwarding calls run on the caller's thread; where the engine expects loopLock to be
    // held, the test takes it first, as the comment above says.
    double wrapPosition (double p)                                  { return engine.wrapPosition (p); }
    float readLoopSample (int ch, double p)                         { return engine.readLoopSample (ch, p); }
    float readLoopWithSeamFade (int ch, double p, bool backwards)   { return engine.readLoopWithSeamFade (ch, p, backwards); }
    void computeTapeCoefficients (TapeBlock& b)                     { engine.computeTapeCoefficients (b); }
    // Takes the position by pointer, whereas armSyncedRecording and getSyncLengthInQuarterNotes
    // take a reference.
    void handlePendingRequest (const juce::AudioPlayHead::PositionInfo* p) { engine.handlePendingRequest (p); }
    void startRecording (int n)                                     { engine.startRecording (n); }
    void finishRecording()                                          { engine.finishRecording(); }
    void armSyncedRecording (const juce::AudioPlayHead::PositionInfo& p)  { engine.armSyncedRecording (p); }
    double getSyncLengthInQuarterNotes (const juce::AudioPlayHead::PositionInfo& p) { return engine.getSyncLengthInQuarterNotes (p); }
    int getMinimumTakeSamples()                                     { return engine.getMinimumTakeSamples(); }
    void applyRestoredLoop()                                        { engine.applyRestoredLoop(); }
    void continueErasingStaleSamples (int blockSamples)             { engine.continueErasingStaleSamples (blockSamples); }

    /** Sample i of the undo snapshot: a page the overdub has not written yet
        is still the loop's own. */
    float undoSnapshotSample (int channel, int i)
    {
        // Shifting right by undoPageShift divides the index by the page size, which is two to that
        // power, giving the page that holds sample i. The index is not range-checked, so i must
        // lie within both buffers and the page table.
        const bool copied = engine.undoPageCopied[i >> CorvaleAudioProcessor::undoPageShift];
        // A copied page is read from undoBuffer; an uncopied one is still the original in
        // loopBuffer.
        return (copied ? engine.undoBuffer : engine.loopBuffer).getSample (channel, i);
    }

    bool undoPageCopied (int page)                                  { return engine.undoPageCopied[page]; }
    int pagesAwaitingRestore() const                                { return engine.pagesAwaitingRestore; }
    void finishUndoRestore()                                        { engine.finishUndoRestore(); }
    // The input array type fixes exactly two entries, whatever numOut is.
    void renderTapeSample (juce::AudioBuffer<float>& buffer, int sampleIndex, const float (&in)[2],
                           int numOut, const TapeBlock& block)      { engine.renderTapeSample (buffer, sampleIndex, in, numOut, block); }
};

using EngineAccess = CorvaleAudioProcessorTestAccess;
