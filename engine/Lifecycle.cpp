#include "CorvaleAudioProcessor.h"
#include "Parameters.h"
#include "editor/CorvaleAudioProcessorEditor.h"

#include <cmath>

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

    // A NaN fails the comparison too, and so becomes 1 Hz.
    currentSampleRate = sampleRate > 1.0 ? sampleRate : 1.0;
    publishedSampleRate.store (currentSampleRate);

    maxLoopSamples = (int) std::ceil (currentSampleRate * 32.0) + 4;

    // Until both buffers have their new shape the loop memory is unusable; if a
    // resize throws, the callback keeps passing audio through untouched.
    loopMemoryReady = false;
    loopLengthSamples = 0;

    if (loopBuffer.getNumChannels() != 2 || loopBuffer.getNumSamples() != maxLoopSamples)
        loopBuffer.setSize (2, maxLoopSamples, false, true, false);

    if (undoBuffer.getNumChannels() != 2 || undoBuffer.getNumSamples() != maxLoopSamples)
        undoBuffer.setSize (2, maxLoopSamples, false, true, false);

    loopBuffer.clear();
    undoBuffer.clear();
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
    undoAvailable.store (false);
    undoLengthSamples = 0;
    overdubWasOn = false;
    tapeHeld.store (false);
    scrubTarget.store (-1.0f);

    // The sanitised rate: an invalid one gives ramps of 0 steps rather than
    // an undefined conversion of NaN.
    speedSmoothed.reset (currentSampleRate, 0.03);
    mixSmoothed.reset (currentSampleRate, 0.02);
    outputGainSmoothed.reset (currentSampleRate, 0.02);
    brakeSmoothed.reset (currentSampleRate, 0.24);

    speedSmoothed.setCurrentAndTargetValue (ParameterReads::raw (parameters, ParameterIds::speed));
    mixSmoothed.setCurrentAndTargetValue (ParameterReads::raw (parameters, ParameterIds::mix));
    outputGainSmoothed.setCurrentAndTargetValue (ParameterReads::gain (parameters, ParameterIds::output));
    brakeSmoothed.setCurrentAndTargetValue (1.0f);

    isPrepared = true;

    if (restorePending)
        applyRestoredLoop();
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
