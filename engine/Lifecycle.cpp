#include "CorvaleAudioProcessor.h"
#include "Parameters.h"
#include "TapeModel.h"
#include "editor/CorvaleAudioProcessorEditor.h"

#include <cmath>
#include <new>

CorvaleAudioProcessor::CorvaleAudioProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, juce::Identifier ("PARAMETERS"), createParameterLayout())
{
}

CorvaleAudioProcessor::~CorvaleAudioProcessor() = default;

//==============================================================================
void CorvaleAudioProcessor::prepareToPlay (double sampleRate, int)
{
    const juce::ScopedLock lock (loopLock);

    // A restore resampling without the lock checks this before it swaps its
    // loop in: the rate it resampled to may be gone.
    ++prepareCount;
    loopReplaced();

    // Taken before the rate changes and the buffers are cleared: the loop comes
    // back at the end exactly as a restored one would.
    keepPlayingLoopAsPendingRestore();

    // A NaN fails the comparisons too, and so becomes 1 Hz. So does a rate no
    // audio device runs at, whose 32 s would not even fit an int.
    currentSampleRate = sampleRate > 1.0 && sampleRate <= highestSampleRate ? sampleRate : 1.0;
    publishedSampleRate.store (currentSampleRate);

    maxLoopSamples = loopBufferSamples (currentSampleRate);

    // After a prepare whose resize threw, neither buffer's shape can be trusted:
    // JUCE frees the old memory before it allocates, and keeps the old size.
    if (! loopMemoryReady)
    {
        loopBuffer = juce::AudioBuffer<float>();
        undoBuffer = juce::AudioBuffer<float>();
    }

    // Until both buffers have their new shape the loop memory is unusable; if a
    // resize throws, the callback keeps passing audio through untouched.
    loopMemoryReady = false;
    loopLengthSamples = 0;

    if (loopBuffer.getNumChannels() != 2 || loopBuffer.getNumSamples() != maxLoopSamples)
        loopBuffer.setSize (2, maxLoopSamples, false, true, false);

    if (undoBuffer.getNumChannels() != 2 || undoBuffer.getNumSamples() != maxLoopSamples)
        undoBuffer.setSize (2, maxLoopSamples, false, true, false);

    const int undoPages = (maxLoopSamples + undoPageSamples - 1) >> undoPageShift;

    if (numUndoPages != undoPages)
    {
        numUndoPages = 0;
        undoPageCopied.allocate ((size_t) undoPages, false);
        undoPageAwaitsRestore.allocate ((size_t) undoPages, true);
        numUndoPages = undoPages;
    }

    loopBuffer.clear();
    undoBuffer.clear();
    loopHighWater = 0;
    staleEnd = 0;
    highWaterOnceErased = 0;
    undoHighWater = 0;
    loopMemoryReady = true;

    recordPosition = 0;
    loopLengthSamples = 0;
    playPosition = 0.0;
    wowPhase = 0.0;
    flutterPhase = 0.0;
    toneState = { 0.0f, 0.0f };
    bumpState = { 0.0f, 0.0f };
    syncCountdownSamples = 0;
    dropoutSamplesLeft = 0;
    dropoutGain = 1.0f;

    loopState.store (static_cast<int> (LoopState::empty));
    publishedLoopLength.store (0);
    publishedProgress.store (0.0f);
    pendingRequest.store (static_cast<int> (TransportRequest::none));
    forgetUndoCopy();
    overdubWasOn = false;
    tapeHeld.store (false);
    scrubTarget.store (-1.0f);

    // The sanitised rate: an invalid one gives ramps of 0 steps rather than
    // an undefined conversion of NaN.
    speedSmoothed.reset (currentSampleRate, TapeConstants::speedRampSeconds);
    mixSmoothed.reset (currentSampleRate, TapeConstants::mixRampSeconds);
    outputGainSmoothed.reset (currentSampleRate, TapeConstants::outputRampSeconds);
    brakeSmoothed.reset (currentSampleRate, TapeConstants::brakeRampSeconds);

    speedSmoothed.setCurrentAndTargetValue (ParameterReads::raw (parameters, ParameterIds::speed));
    mixSmoothed.setCurrentAndTargetValue (ParameterReads::raw (parameters, ParameterIds::mix));
    outputGainSmoothed.setCurrentAndTargetValue (ParameterReads::gain (parameters, ParameterIds::output));
    brakeSmoothed.setCurrentAndTargetValue (1.0f);

    isPrepared = true;

    if (restorePending)
        applyRestoredLoop();
}

void CorvaleAudioProcessor::keepPlayingLoopAsPendingRestore()
{
    // Hosts prepare again whenever they re-activate the plug-in (an export, a
    // bypass, a transport stop, new audio settings): a finished loop must
    // outlive that, also one that waits behind a take armed for the host's
    // beat (the take itself is dropped). A restore already pending is newer
    // and wins; a take being recorded has already erased the loop.
    const auto state = static_cast<LoopState> (loopState.load());

    if (restorePending || ! loopMemoryReady || loopLengthSamples <= 0
        || (state != LoopState::playing && state != LoopState::armed))
        return;

    try
    {
        // Built whole, then moved in: should the allocation fail, no buffer is
        // left half resized (JUCE's setSize frees before it allocates).
        restoredLoop = juce::AudioBuffer<float> (2, loopLengthSamples);
    }
    catch (const std::bad_alloc&)
    {
        // No room for the copy: this prepare drops the loop rather than fail.
        return;
    }

    // An undo whose pages are not all back yet is finished first: the copy is the loop as it plays.
    finishUndoRestore();

    for (int channel = 0; channel < 2; ++channel)
        restoredLoop.copyFrom (channel, 0, loopBuffer, channel, 0, loopLengthSamples);

    restoredSampleRate = currentSampleRate;
    restoredPositionFraction = juce::jlimit (0.0, 1.0, playPosition / loopLengthSamples);
    restorePending = true;
}

int CorvaleAudioProcessor::loopBufferSamples (double sampleRate) noexcept
{
    return (int) std::ceil (sampleRate * loopCapacitySeconds) + spareLoopSamples;
}

void CorvaleAudioProcessor::releaseResources()
{
    // Keeps the loop and its memory: a host that stops and restarts at the same
    // rate gets its loop back without a new allocation.
}

bool CorvaleAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto in = layouts.getMainInputChannelSet();
    const auto out = layouts.getMainOutputChannelSet();

    return in == out
        && (out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo());
}

//==============================================================================
const juce::String CorvaleAudioProcessor::getName() const          { return "Wendlow"; }
double CorvaleAudioProcessor::getTailLengthSeconds() const          { return 0.0; }
bool CorvaleAudioProcessor::acceptsMidi() const                     { return false; }
bool CorvaleAudioProcessor::producesMidi() const                    { return false; }

int CorvaleAudioProcessor::getNumPrograms()                         { return 1; }
int CorvaleAudioProcessor::getCurrentProgram()                      { return 0; }
void CorvaleAudioProcessor::setCurrentProgram (int)                 {}
// Hosts list the one program by name; an empty name reads as a fault.
const juce::String CorvaleAudioProcessor::getProgramName (int index) { return index == 0 ? "Default" : juce::String(); }
void CorvaleAudioProcessor::changeProgramName (int, const juce::String&) {}

bool CorvaleAudioProcessor::hasEditor() const                       { return true; }

juce::AudioProcessorEditor* CorvaleAudioProcessor::createEditor()
{
    return new CorvaleAudioProcessorEditor (*this);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new CorvaleAudioProcessor();
}
