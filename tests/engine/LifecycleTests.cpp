#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
    struct RateCase
    {
        const char* name;
        double requested;
        double expectedRate;
        int expectedMaxSamples;
        int speedSteps, mixSteps, gainSteps, brakeSteps;
    };

    // A smoother's ramp length shows as the step it takes towards a new target.
    int rampStepsOf (EngineAccess::LinearSmoother smoother)
    {
        smoother.setTargetValue (smoother.getTargetValue() + 1.0f);
        int steps = 0;

        while (smoother.isSmoothing() && steps < 1000000)
        {
            smoother.getNextValue();
            ++steps;
        }

        return steps;
    }
}

TEST (EngineLifecycle, NewEngineHasNoLoopAndNoMemory)
{
    CorvaleAudioProcessor engine;
    EngineAccess access (engine);

    EXPECT_EQ (engine.getLoopState(), LoopState::empty);
    EXPECT_EQ (engine.getLoopProgress(), 0.0f);
    EXPECT_EQ (engine.getLoopLengthSeconds(), 0.0f);
    EXPECT_FALSE (engine.canUndoDub());
    EXPECT_FALSE (engine.isTapeHeld());
    EXPECT_EQ (access.loopBuffer().getNumSamples(), 0);
    EXPECT_EQ (access.undoBuffer().getNumSamples(), 0);
    EXPECT_EQ (access.restoredLoop().getNumSamples(), 0);
    EXPECT_EQ (access.randomState(), 0x7184A53Bu);
    EXPECT_EQ (access.scrubTarget().load(), -1.0f);
    EXPECT_EQ (access.publishedSampleRate().load(), 44100.0);
    EXPECT_FALSE (access.isPrepared());
}

TEST (EngineLifecycle, PrepareSizesBuffersAndRampsForTheRate)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const RateCase cases[] = {
        { "44.1 kHz", 44100.0, 44100.0, 1411204, 1323, 882, 882, 10584 },
        { "48 kHz",   48000.0, 48000.0, 1536004, 1440, 960, 960, 11520 },
        { "zero",     0.0,     1.0,     36,      0,    0,   0,   0 },
        { "negative", -1.0,    1.0,     36,      0,    0,   0,   0 },
        { "NaN",      nan,     1.0,     36,      0,    0,   0,   0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CorvaleAudioProcessor engine;
        EngineAccess access (engine);
        engine.prepareToPlay (c.requested, 512);

        EXPECT_EQ (access.currentSampleRate(), c.expectedRate);
        EXPECT_EQ (access.publishedSampleRate().load(), c.expectedRate);
        EXPECT_EQ (access.maxLoopSamples(), c.expectedMaxSamples);

        for (auto* buffer : { &access.loopBuffer(), &access.undoBuffer() })
        {
            EXPECT_EQ (buffer->getNumChannels(), 2);
            EXPECT_EQ (buffer->getNumSamples(), c.expectedMaxSamples);
        }

        EXPECT_EQ (rampStepsOf (access.speedSmoothed()), c.speedSteps);
        EXPECT_EQ (rampStepsOf (access.mixSmoothed()), c.mixSteps);
        EXPECT_EQ (rampStepsOf (access.outputGainSmoothed()), c.gainSteps);
        EXPECT_EQ (rampStepsOf (access.brakeSmoothed()), c.brakeSteps);
        EXPECT_TRUE (access.isPrepared());
    }
}

TEST (EngineLifecycle, PrepareAtSameRateKeepsMemoryButEmptiesTheLoop)
{
    EngineFixture f (44100.0);
    auto& a = f.access();

    const float* before = a.loopBuffer().getReadPointer (0);
    a.loopBuffer().setSample (0, 10, 0.5f);
    a.undoBuffer().setSample (1, 10, 0.25f);

    f.prepare (44100.0);
    EXPECT_EQ (a.loopBuffer().getReadPointer (0), before);
    EXPECT_EQ (a.loopBuffer().getSample (0, 10), 0.0f);
    EXPECT_EQ (a.undoBuffer().getSample (1, 10), 0.0f);

    f.prepare (48000.0);
    EXPECT_EQ (a.loopBuffer().getNumSamples(), 1536004);
}

TEST (EngineLifecycle, PrepareResetsLoopTransportAndHoldButKeepsNoise)
{
    EngineFixture f (48000.0);
    auto& a = f.access();

    // A playing loop with an undo copy, a held tape with a target and a waiting request.
    a.loopLengthSamples() = 4800;
    a.playPosition() = 100.5;
    a.loopState().store ((int) LoopState::playing);
    a.publishedLoopLength().store (4800);
    a.publishedProgress().store (0.3f);
    a.undoAvailable().store (true);
    a.undoLengthSamples() = 4800;
    a.overdubWasOn() = true;
    a.tapeHeld().store (true);
    a.scrubTarget().store (0.25f);
    a.pendingRequest().store ((int) TransportRequest::record);
    a.wowPhase() = 1.0;
    a.flutterPhase() = 2.0;
    a.toneState() = { 0.1f, 0.2f };
    a.bumpState() = { 0.3f, 0.4f };
    a.dropoutSamplesLeft() = 7;
    a.dropoutGain() = 0.5f;
    a.syncCountdownSamples() = -1;
    a.recordTargetSamples() = 1234;
    a.randomState() = 0x12345678u;

    f.setParameter ("speed", 1.5f);
    f.setParameter ("mix", 0.5f);
    f.setParameter ("output", 0.0f);
    f.prepare (48000.0);

    EXPECT_EQ (f.engine().getLoopState(), LoopState::empty);
    EXPECT_EQ (a.loopLengthSamples(), 0);
    EXPECT_EQ (a.playPosition(), 0.0);
    EXPECT_EQ (a.publishedLoopLength().load(), 0);
    EXPECT_EQ (a.publishedProgress().load(), 0.0f);
    EXPECT_FALSE (f.engine().canUndoDub());
    EXPECT_EQ (a.undoLengthSamples(), 0);
    EXPECT_FALSE (a.overdubWasOn());
    EXPECT_FALSE (f.engine().isTapeHeld());
    EXPECT_EQ (a.scrubTarget().load(), -1.0f);
    EXPECT_EQ (a.pendingRequest().load(), (int) TransportRequest::none);
    EXPECT_EQ (a.wowPhase(), 0.0);
    EXPECT_EQ (a.flutterPhase(), 0.0);
    EXPECT_EQ (a.toneState()[1], 0.0f);
    EXPECT_EQ (a.bumpState()[0], 0.0f);
    EXPECT_EQ (a.dropoutSamplesLeft(), 0);
    EXPECT_EQ (a.dropoutGain(), 1.0f);
    EXPECT_EQ (a.syncCountdownSamples(), 0);

    // Left alone: the noise runs on, and every take sets its own target.
    EXPECT_EQ (a.randomState(), 0x12345678u);
    EXPECT_EQ (a.recordTargetSamples(), 1234);

    // The smoothers start at the parameters' values, with no ramp running.
    EXPECT_EQ (a.speedSmoothed().getCurrentValue(), 1.5f);
    EXPECT_EQ (a.mixSmoothed().getCurrentValue(), 0.5f);
    EXPECT_EQ (a.outputGainSmoothed().getCurrentValue(), 1.0f);
    EXPECT_EQ (a.brakeSmoothed().getCurrentValue(), 1.0f);
    for (auto* s : { &a.speedSmoothed(), &a.mixSmoothed(), &a.outputGainSmoothed(), &a.brakeSmoothed() })
        EXPECT_FALSE (s->isSmoothing());
}

TEST (EngineLifecycle, ReleaseResourcesChangesNothingVisible)
{
    EngineFixture f (48000.0);
    auto& a = f.access();
    a.loopBuffer().setSample (0, 5, 0.75f);
    a.loopLengthSamples() = 4800;
    a.loopState().store ((int) LoopState::playing);

    f.engine().releaseResources();

    EXPECT_EQ (a.loopBuffer().getNumSamples(), 1536004);
    EXPECT_EQ (a.loopBuffer().getSample (0, 5), 0.75f);
    EXPECT_EQ (a.loopLengthSamples(), 4800);
    EXPECT_EQ (f.engine().getLoopState(), LoopState::playing);
    EXPECT_TRUE (a.isPrepared());
}

TEST (EngineLifecycle, BusLayouts)
{
    using Set = juce::AudioChannelSet;

    struct LayoutCase { const char* name; Set in, out; bool supported; };
    const LayoutCase cases[] = {
        { "stereo to stereo",   Set::stereo(),          Set::stereo(),          true },
        { "mono to mono",       Set::mono(),            Set::mono(),            true },
        { "mono to stereo",     Set::mono(),            Set::stereo(),          false },
        { "stereo to mono",     Set::stereo(),          Set::mono(),            false },
        { "both disabled",      Set::disabled(),        Set::disabled(),        false },
        { "5.1 on both sides",  Set::create5point1(),   Set::create5point1(),   false },
    };

    CorvaleAudioProcessor engine;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (engine.checkBusesLayoutSupported (layout), c.supported);
    }
}

TEST (EngineLifecycle, FixedAnswersToTheFramework)
{
    CorvaleAudioProcessor engine;

    EXPECT_EQ (engine.getName(), "Wendlow");
    EXPECT_EQ (engine.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (engine.acceptsMidi());
    EXPECT_FALSE (engine.producesMidi());
    EXPECT_FALSE (engine.isMidiEffect());
    EXPECT_FALSE (engine.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (engine.hasEditor());
    EXPECT_EQ (engine.getNumPrograms(), 1);
    EXPECT_EQ (engine.getCurrentProgram(), 0);
    EXPECT_EQ (engine.getProgramName (0), "Default");
    EXPECT_EQ (engine.getProgramName (1), juce::String());   // there is no second program
    engine.setCurrentProgram (3);
    EXPECT_EQ (engine.getCurrentProgram(), 0);
    EXPECT_EQ (engine.getLatencySamples(), 0);
    EXPECT_EQ (engine.getBypassParameter(), nullptr);

    const auto layout = engine.getBusesLayout();
    EXPECT_EQ (engine.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (engine.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (layout.getMainInputChannelSet(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (layout.getMainOutputChannelSet(), juce::AudioChannelSet::stereo());
}

TEST (EngineLifecycle, CallbackBeforePrepareLeavesInputUntouched)
{
    CorvaleAudioProcessor engine;
    juce::AudioBuffer<float> buffer (2, 64);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            buffer.setSample (ch, i, EngineFixture::ramp (ch, i));

    engine.toggleRecord();
    juce::MidiBuffer midi;
    engine.processBlock (buffer, midi);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 64; ++i)
            ASSERT_EQ (buffer.getSample (ch, i), EngineFixture::ramp (ch, i));

    EXPECT_EQ (engine.getLoopState(), LoopState::empty);
}
