#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include "Parameters.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

/** The loop state, as the engine publishes it in an atomic int. */
enum class LoopState : int
{
    empty = 0,
    armed = 1,
    recording = 2,
    playing = 3
};

/** What the editor asks of the audio thread through the one-slot mailbox. */
enum class TransportRequest : int
{
    none = 0,
    record = 1,
    stop = 2,
    clear = 3,
    undoDub = 4
};

struct CorvaleAudioProcessorTestAccess;
namespace TapeSteps { struct TapeMotion; }

//==============================================================================
/**
    Wendlow's audio engine: records a loop of the input and plays it back
    through a model of worn tape.

    Threads: processBlock runs on the audio thread and holds loopLock for the
    whole block. prepareToPlay and the state calls run on host threads and take
    loopLock around loop memory. The editor runs on the message thread and only
    ever touches `parameters` and the atomics behind its interface below; it
    never takes loopLock.
*/
class CorvaleAudioProcessor  : public juce::AudioProcessor
{
public:
    CorvaleAudioProcessor();
    ~CorvaleAudioProcessor() override;

    //==============================================================================
    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;   // single precision only; the double form stays JUCE's

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    //==============================================================================
    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    //==============================================================================
    // The editor's interface: message thread only, lock-free.
    LoopState getLoopState() const noexcept;
    float getLoopProgress() const noexcept;
    float getLoopLengthSeconds() const noexcept;
    bool canUndoDub() const noexcept;
    bool isTapeHeld() const noexcept;

    void toggleRecord() noexcept;
    void requestClear() noexcept;
    void requestUndoDub();
    void beginTapeHold() noexcept;
    void setScrubPosition (float position) noexcept;
    void endTapeHold() noexcept;

    //==============================================================================
    juce::AudioProcessorValueTreeState parameters;

private:
    friend struct CorvaleAudioProcessorTestAccess;

    /** The saved-state block's header values. */
    static constexpr std::int32_t stateMagic = 0x574C5732;          // "WLW2"
    static constexpr std::int32_t stateFormatVersion = 2;

    /** Loop memory: 32 s at the prepared rate, plus a few spare samples past
        the longest loop. A free take is at most 10 s. */
    static constexpr double loopCapacitySeconds = 32.0;
    static constexpr int spareLoopSamples = 4;
    static constexpr double longestFreeTakeSeconds = 10.0;
    static constexpr float shortestTakeSeconds = 0.1f;      // a float: widened, it is not 0.1
    /** The fastest rate the engine runs at; a host's rate beyond it, or one that
        is not finite, is taken as 1 Hz, as an invalid rate always was. */
    static constexpr double highestSampleRate = 768000.0;

    /** The most samples per channel a saved block gives: 32 s at 192 kHz, or,
        for a loop stored at a higher rate, all the engine can hold at that rate,
        so a loop saved at any rate the engine runs comes back whole. */
    static constexpr int maxRestoredLoopSamples = (int) loopCapacitySeconds * 192000;
    static int restorableLoopSamples (double storedRate) noexcept;
    static int loopBufferSamples (double sampleRate) noexcept;

    /** Values the audio callback reads once per block, and the tape model's
        coefficients derived from them. */
    struct TapeBlock
    {
        bool reverse = false, overdub = false;
        float feedback = 0.0f, wow = 0.0f, flutter = 0.0f, age = 0.0f, drive = 0.0f;

        double wowIncrement = 0.0, flutterIncrement = 0.0;
        float toneCoefficient = 0.0f, driveGain = 1.0f, bias = 0.0f,
              normalisation = 1.0f, bumpCoefficient = 0.0f;
        float biasOffset = 0.0f;        // tanh of the bias: the saturation's output at silence
    };

    //==============================================================================
    // Audio thread, loopLock held.
    void handlePendingRequest (const juce::AudioPlayHead::PositionInfo* position);
    void startRecording (int lengthInSamples);
    void finishRecording();
    void commitTake();
    void takeUndoSnapshot() noexcept;
    void copyUndoPage (int sampleInPage) noexcept;
    void restoreUndoCopy();
    void markPagesAwaitingRestore (int pages, bool copiedOnes) noexcept;
    void forgetUndoCopy() noexcept;
    void restoreUndoPage (int page) noexcept;
    void restoreUndoPagesBetween (int start, int end) noexcept;
    void putBackUndoSamples (int start, int count) noexcept;
    int getUndoPageEnd (int page) const noexcept;
    void continueUndoRestore (int numSamples) noexcept;
    void continueUndoRestoreInBackground (int samples) noexcept;
    void finishUndoRestore() noexcept;
    void keepNoUndoPages() noexcept;
    void clearLoop();
    void eraseWrittenLoop() noexcept;
    void continueErasingStaleSamples (int numSamples) noexcept;

    void armSyncedRecording (const juce::AudioPlayHead::PositionInfo& position);
    double getSyncLengthInQuarterNotes (const juce::AudioPlayHead::PositionInfo& position) const;

    int getMinimumTakeSamples() const noexcept;
    int getLoopCapacity() const noexcept     { return maxLoopSamples - spareLoopSamples; }

    /** Whether the host's position lets a synced take arm: a running transport
        with a tempo and a position in quarter notes. */
    static bool canArmOn (const juce::AudioPlayHead::PositionInfo& position) noexcept;

    // Tape model: inline, defined in TapeModel.h.
    inline float nextRandom() noexcept;
    inline double wrapPosition (double position) const noexcept;
    inline float readLoopSample (int channel, double position) const noexcept;
    inline float readLoopWithSeamFade (int channel, double position, bool backwards) const noexcept;
    inline void renderTapeSample (juce::AudioBuffer<float>& buffer, int sampleIndex,
                                  const float (&in)[2], int numOut, const TapeBlock& block) noexcept;
    void computeTapeCoefficients (TapeBlock& block) const noexcept;
    void readBlockParameters (TapeBlock& block) noexcept;

    // Saved state, loopLock held by the caller.
    void applyRestoredLoop();
    void keepPlayingLoopAsPendingRestore();
    void startRestoredLoop (int numSamples);
    void eraseWrittenLoopNow() noexcept;

    // Saved state, loopLock not held by the caller.
    void readLoop (juce::MemoryInputStream& stream);
    void restoreLoop (juce::AudioBuffer<float>&& samples, double rate, double fraction);
    void writeLoopState (juce::MemoryBlock& destData);
    bool copyLoopInto (juce::MemoryBlock& destData, size_t headerBytes, bool wholeUnderLock);

    // loopLock held by the caller.
    int savedLoopLength() const noexcept;
    void writeLoopFields (juce::MemoryBlock& destData, size_t headerBytes, int length) const;
    void loopReplaced() noexcept;

    //==============================================================================
    // Loop memory: sized by prepareToPlay, guarded by loopLock.
    juce::AudioBuffer<float> loopBuffer;
    juce::AudioBuffer<float> undoBuffer;
    juce::AudioBuffer<float> restoredLoop;
    juce::CriticalSection loopLock;

    // Serializes the state calls against each other, so that a save is one
    // moment: a host may save from two threads at once, or restore while it
    // saves. Taken before loopLock, never by the audio thread.
    juce::CriticalSection stateLock;
    bool saveInProgress = false;             // guarded by stateLock

    // Loop and take state, in samples at currentSampleRate; guarded by loopLock.
    int maxLoopSamples = 0;
    int recordTargetSamples = 0;
    int recordPosition = 0;
    int loopLengthSamples = 0;
    double playPosition = 0.0;
    double currentSampleRate = 44100.0;
    // Erasing the loop memory (see eraseWrittenLoop): beyond loopHighWater every
    // sample is 0; [recordPosition, staleEnd) may still hold samples of an erased
    // loop, zeroed a little per block; once they are, the mark falls to
    // highWaterOnceErased.
    int loopHighWater = 0;
    int staleEnd = 0;
    int highWaterOnceErased = 0;
    std::uint32_t loopWriteGeneration = 0;   // changes whenever loop memory is rewritten wholesale (loopReplaced)

    // Tape model state; guarded by loopLock.
    double wowPhase = 0.0;                   // radians
    double flutterPhase = 0.0;               // radians
    std::uint32_t randomState = 0x7184A53Bu;
    std::array<float, 2> toneState { 0.0f, 0.0f };
    std::array<float, 2> bumpState { 0.0f, 0.0f };
    int syncCountdownSamples = 0;            // -1: waiting for the host's transport
    int dropoutSamplesLeft = 0;
    float dropoutGain = 1.0f;

    // The undo copy is taken page by page, each page just before the overdub
    // first writes into it (see takeUndoSnapshot). A flag is set while the
    // page's snapshot is in undoBuffer, and for every page while there is no
    // snapshot, so the overdub's check never copies then.
    static constexpr int undoPageShift = 12;
    static constexpr int undoPageSamples = 1 << undoPageShift;
    juce::HeapBlock<bool, true> undoPageCopied;     // sized by prepareToPlay
    int numUndoPages = 0;

    // An undo puts the snapshot back page by page over the blocks that follow:
    // a flagged page of the loop still waits for its snapshot from undoBuffer.
    // Each block first restores every page its samples can read or write, so
    // nothing ever plays, overdubs or saves a page before it is back.
    juce::HeapBlock<bool, true> undoPageAwaitsRestore;   // sized by prepareToPlay
    int pagesAwaitingRestore = 0;
    int undoRestoreLength = 0;               // the restored loop's length: no page is put back beyond it
    int restoreCursor = 0;                   // the background put-back's next sample; its page's earlier ones are back
    int undoLengthSamples = 0;
    int undoHighWater = 0;                   // samples [0, this) of undoBuffer may be non-zero
    bool overdubWasOn = false;
    bool isPrepared = false;

    // A loop read from a saved state, waiting for a sample rate; guarded by loopLock.
    bool restorePending = false;
    double restoredSampleRate = 44100.0;
    double restoredPositionFraction = 0.0;
    std::uint32_t prepareCount = 0;          // tells a restore that resampled unlocked whether the rate moved
    std::function<void()> onUnlockedResample;   // called mid-resample; tests watch the lock from it
    std::function<void()> onSaveChunkCopied;    // called between a save's chunks, without the lock

    /** Where a save in progress is copying the loop to, and how far it has got:
        an overdub writes each loop sample below `copiedUpTo` into the save's
        copy too, so the copy stays the loop as it is now. Byte pointers: the
        samples follow the parameter text, so they need not be float-aligned.
        Guarded by loopLock. */
    struct SaveMirror
    {
        char* channel[2] { nullptr, nullptr };
        int copiedUpTo = 0;
    };

    SaveMirror saveMirror;

    using LinearSmoother = juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>;
    LinearSmoother speedSmoothed;            // ramp 0.03 s
    LinearSmoother mixSmoothed;              // ramp 0.02 s
    LinearSmoother outputGainSmoothed;       // linear gain, ramp 0.02 s
    LinearSmoother brakeSmoothed;            // 1 = running, 0 = stopped; ramp 0.24 s

    // Published for the editor, and the editor's commands: lock-free.
    std::atomic<int> loopState { static_cast<int> (LoopState::empty) };
    std::atomic<int> publishedLoopLength { 0 };
    std::atomic<float> publishedProgress { 0.0f };
    std::atomic<double> publishedSampleRate { 44100.0 };
    std::atomic<int> pendingRequest { static_cast<int> (TransportRequest::none) };
    std::atomic<bool> undoAvailable { false };
    std::atomic<bool> tapeHeld { false };
    std::atomic<float> scrubTarget { -1.0f };

    // False until prepareToPlay has sized both loop buffers; a failed resize
    // leaves it false so the callback never touches half-made loop memory.
    bool loopMemoryReady = false;

    //==============================================================================
    // The audio callback's fast path.

    /** The raw values the callback reads every block, looked up by id once, when
        the engine is built: the values live as long as `parameters` does. */
    struct BlockParameterValues
    {
        explicit BlockParameterValues (juce::AudioProcessorValueTreeState&);

        ParameterReads::Source speed;
        ParameterReads::Source mix;
        ParameterReads::Source output;
        ParameterReads::Source reverse;
        ParameterReads::Source overdub;
        ParameterReads::Source feedback;
        ParameterReads::Source wow;
        ParameterReads::Source flutter;
        ParameterReads::Source age;
        ParameterReads::Source drive;
    };

    /** The tape model's moving parts, copied into locals for a run of playing
        samples and written back after it: the compiler can then keep them in
        registers across the stores into the audio and loop buffers. */
    struct TapeRunState
    {
        double playPosition, wowPhase, flutterPhase;
        std::uint32_t randomState;
        std::array<float, 2> toneState, bumpState;
        int dropoutSamplesLeft;
        float dropoutGain;
        LinearSmoother speed, mix, outputGain, brake;
    };

    /** What stays fixed over a run of playing samples: the block's values and
        coefficients, and what follows from them and the loop's length. */
    struct TapeRunConstants
    {
        TapeBlock block;
        int length;
        double lengthInSamples, halfLoop;
        int fade, fadeStart;                 // fade below 2: no seam fade
        double sampleRate;
        double wowScale, flutterScale, direction;
        bool dropoutsCanStart;
        float dropoutThreshold, dropoutTarget, bumpAmount;
        const float* loopRead[2];
        float* loopWrite[2];                 // null unless overdubbing
        SaveMirror saveMirror;               // the save in progress, if any
        const bool* undoPageCopied;
    };

    const BlockParameterValues blockParameterValues { parameters };

    // Tape model, defined in TapeModel.h: one sample of the tape path on a run's
    // locals, inlined into the run's loop.
    inline TapeRunState loadTapeState() const noexcept;
    inline void storeTapeState (const TapeRunState& t) noexcept;
    inline TapeRunConstants makeTapeRunConstants (const TapeBlock& block) noexcept;
    forcedinline float runDropouts (TapeRunState&, const TapeRunConstants&) noexcept;
    forcedinline double speedModulation (const TapeRunState&, const TapeRunConstants&, float r1) noexcept;
    forcedinline TapeSteps::TapeMotion brakeAndScrub (TapeRunState&, const TapeRunConstants&, double velocity) noexcept;
    forcedinline float playChannel (TapeRunState&, const TapeRunConstants&, float s, int c, float level) noexcept;
    forcedinline void overdubAtHead (const TapeRunState&, const TapeRunConstants&, const float (&in)[2]) noexcept;
    forcedinline void advanceTape (TapeRunState&, const TapeRunConstants&, double rate) noexcept;
    forcedinline void stepTape (TapeRunState& t, const TapeRunConstants& k, const float (&in)[2],
                                float* const* output, int sampleIndex, int numOut) noexcept;

    /** Plays samples [startSample, endSample) of the block through the tape. */
    void renderTapeRun (const float* const* input, int numIn, float* const* output, int numOut,
                        int startSample, int endSample, const TapeBlock& block) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CorvaleAudioProcessor)
};
