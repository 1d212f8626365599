// What a bare VST3 host can hand the module that the wrapper's own code must
// survive, before any of Wendlow's code runs: class indices past the factory's
// list and a saved state whose private-data trailer misstates its size. And
// the audio thread's side of the wrapper: process () allocates nothing.

#include "BareVst3Host.h"
#include "tests/support/AllocationCounter.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <public.sdk/source/common/memorystream.h>

#include <cstdint>
#include <limits>
#include <vector>

using namespace BareVst3Host;

namespace
{
    using Bytes = std::vector<char>;

    // What JUCE's wrapper appends to the plug-in's own state: 8 zero bytes, its
    // private data, that data's size as a little-endian 64-bit word, and this.
    constexpr char privateDataIdentifier[] = "JUCEPrivateData";
    // The trailer's fixed bytes besides the private data itself: the 8 zero bytes, the 8-byte size
    // word and the identifier without its terminating NUL, so 8 + 8 + 15 = 31.
    constexpr std::uint64_t privateDataFraming = 8 + 8 + sizeof (privateDataIdentifier) - 1;

    // Copies the state out of an in-memory stream so that two states can be compared byte for
    // byte. A failing getState is recorded as a test failure, but whatever bytes the stream holds
    // are still returned.
    Bytes stateOf (Vst::IComponent& component)
    {
        MemoryStream stream;
        EXPECT_EQ (component.getState (&stream), kResultOk);
        return { stream.getData(), stream.getData() + stream.getSize() };
    }

    // Takes the bytes by value, so the stream reads from a buffer this call holds for as long as
    // setState runs. The result is passed back unchecked, so each caller decides whether it
    // matters.
    tresult restore (Vst::IComponent& component, Bytes bytes)
    {
        MemoryStream stream (bytes.data(), (TSize) bytes.size());
        return component.setState (&stream);
    }

    /** `front`, then a size field and the identifier: the end of a trailer. */
    Bytes withSizeFieldAndIdentifier (Bytes front, std::uint64_t sizeField)
    {
        // Writes the size field least significant byte first, as a little-endian word. For
        // example, 2^32 + 16 becomes 10 00 00 00 01 00 00 00.
        for (int byte = 0; byte < 8; ++byte)
            front.push_back ((char) ((sizeField >> (8 * byte)) & 0xff));

        // The identifier goes in without its NUL, so the block ends on its last character, just as
        // a trailer does.
        front.insert (front.end(), privateDataIdentifier, privateDataIdentifier + sizeof (privateDataIdentifier) - 1);
        return front;
    }

    // Gives a null pointer both when the factory cannot make the class and when initialize fails,
    // so callers need only one null check.
    IPtr<Vst::IComponent> initialisedComponent (IPluginFactory& factory)
    {
        auto component = createFrom<Vst::IComponent> (factory, audioComponentId);

        if (component != nullptr && component->initialize (nullptr) != kResultOk)
            return {};

        return component;
    }
}

//==============================================================================
TEST_F (ModuleFactory, RefusesClassInfoForAnIndexOutsideItsList)
{
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_TRUE (factory2);
    ASSERT_TRUE (factory3);

    // Read from the factory itself, so the first two cases sit exactly at the end of its list and
    // one past it.
    const auto count = factory->countClasses();
    ASSERT_EQ (count, 2);

    struct Case
    {
        const char* name;
        int32 index;
    };

    // The cases cover the first index past the list, the one after, both extremes of int32, and
    // -1.
    const Case cases[] = {
        { "countClasses ()",     count },
        { "countClasses () + 1", count + 1 },
        { "a large index",       std::numeric_limits<int32>::max() },
        { "-1",                  -1 },
        { "the smallest int32",  std::numeric_limits<int32>::min() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        PClassInfo plain {};
        PClassInfo2 extended {};
        PClassInfoW wide {};
        // Each of the three getters is checked on its own, because each fills a different record
        // type.
        EXPECT_EQ (factory->getClassInfo (c.index, &plain), kInvalidArgument);
        EXPECT_EQ (factory2->getClassInfo2 (c.index, &extended), kInvalidArgument);
        EXPECT_EQ (factory3->getClassInfoUnicode (c.index, &wide), kInvalidArgument);
    }
}

//==============================================================================
TEST_F (ModuleFactory, StateWhosePrivateDataSizeDoesNotFitLeavesTheStateAsItWas)
{
    // 16 bytes that are no state of Wendlow's, then the trailer's end: 39 bytes.
    const Bytes notAState (16, 'x');
    // The block is the 16 bytes, the 8-byte size word and the 15-character identifier, without the
    // 8 zero bytes that a real trailer would start with.
    const auto blockSize = (std::uint64_t) notAState.size() + 8 + sizeof (privateDataIdentifier) - 1;

    struct Case
    {
        const char* name;
        std::uint64_t sizeField;
    };

    // In the third case, 39 - 31 + 1 = 9: the framing claims 31 of the block's 39 bytes, which
    // leaves room for 8 bytes of data, so a size of 9 is one byte too many.
    const Case cases[] = {
        { "2^32 + 16: wraps past the block's start",   (std::uint64_t (1) << 32) + 16 },
        { "the block's own size",                      blockSize },
        { "one byte more than the block can hold",     blockSize - privateDataFraming + 1 },
        { "2^64 - 1",                                  std::numeric_limits<std::uint64_t>::max() },
    };

    auto component = initialisedComponent (*factory);
    ASSERT_NE (component, nullptr);
    // Taken once before any bad restore, so every case is compared with the same reference, and a
    // restore that did change the state also shows up in the cases after it.
    const auto before = stateOf (*component);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = withSizeFieldAndIdentifier (notAState, c.sizeField);
        // Every case yields a block of the same length, so the cases differ only in the value of
        // the size field.
        ASSERT_EQ (block.size(), blockSize);

        // The result of setState is left unchecked: all the test asks is that the state read back
        // afterwards is unchanged.
        restore (*component, block);
        EXPECT_EQ (stateOf (*component), before);
    }

    EXPECT_EQ (component->terminate(), kResultOk);
}

TEST_F (ModuleFactory, StateTheModuleWroteReadsBackIntoANewInstance)
{
    auto first = initialisedComponent (*factory);
    auto second = initialisedComponent (*factory);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);

    const auto saved = stateOf (*first);
    // More than the framing's 31 bytes means the saved state is not just an empty trailer.
    ASSERT_GT (saved.size(), privateDataFraming);

    EXPECT_EQ (restore (*second, saved), kResultTrue);
    // The second instance must then report, byte for byte, the state it was given.
    EXPECT_EQ (stateOf (*second), saved);

    // Torn down in the reverse order of creation.
    EXPECT_EQ (second->terminate(), kResultOk);
    EXPECT_EQ (first->terminate(), kResultOk);
}

//==============================================================================
namespace
{
    /** One parameter change at the start of a block, as a host sends automation. */
    class OneParameterChange : public Vst::IParameterChanges,
                               public Vst::IParamValueQueue
    {
    public:
        // One object plays both the change list and its only queue, so getParameterData hands back
        // this same object.
        OneParameterChange (Vst::ParamID idIn, Vst::ParamValue valueIn) : id (idIn), value (valueIn) {}

        int32 PLUGIN_API getParameterCount() override                        { return 1; }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override { return index == 0 ? this : nullptr; }
        // Only reads are supported; the adding calls refuse, with a null queue and kResultFalse.
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32&) override { return nullptr; }

        Vst::ParamID PLUGIN_API getParameterId() override                    { return id; }
        int32 PLUGIN_API getPointCount() override                            { return 1; }
        tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32&) override { return kResultFalse; }

        // A single point at sample offset 0 carries the value; any other index gets kResultFalse
        // and leaves the outputs untouched.
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& valueOut) override
        {
            if (index != 0)
                return kResultFalse;

            sampleOffset = 0;
            valueOut = value;
            return kResultOk;
        }

        // Lives on the host's stack for the length of one call.
        tresult PLUGIN_API queryInterface (const TUID, void** obj) override  { *obj = nullptr; return kNoInterface; }
        // Fixed counts mean that no release by the module can ever free this object.
        uint32 PLUGIN_API addRef() override                                  { return 1; }
        uint32 PLUGIN_API release() override                                 { return 1; }

    private:
        Vst::ParamID id;
        Vst::ParamValue value;
    };

    // Walks the controller's parameters in order and returns the first one that carries kIsBypass;
    // parameters whose info cannot be read are skipped.
    Vst::ParamID bypassParameterOf (Vst::IEditController& controller)
    {
        for (int32 i = 0; i < controller.getParameterCount(); ++i)
        {
            Vst::ParameterInfo info {};

            if (controller.getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
                return info.id;
        }

        // The failure is recorded, but 0 is still returned so that the test carries on; its
        // automation then goes to id 0.
        ADD_FAILURE() << "no parameter carries the bypass flag";
        return 0;
    }

    // Samples per process call: the same value is the ProcessSetup's maximum block size and every
    // ProcessData's sample count.
    constexpr int32 blockSize = 512;
    constexpr int numChannels = 2;

    /** Stereo in and out, buffers owned here, as a host hands them to process (). */
    struct HostBuffers
    {
        // Declared before the pointer arrays, so it is built first and their addresses are valid.
        // It holds 2048 floats of 0.25: the inputs start at 0 and 512, the outputs at 1024 and
        // 1536.
        std::vector<float> samples = std::vector<float> ((size_t) (2 * numChannels * blockSize), 0.25f);
        Vst::Sample32* inputChannels[numChannels] { &samples[0], &samples[(size_t) blockSize] };
        Vst::Sample32* outputChannels[numChannels] { &samples[(size_t) (2 * blockSize)], &samples[(size_t) (3 * blockSize)] };
        Vst::AudioBusBuffers input {}, output {};
        Vst::ProcessData data {};

        // Wires the bus records to the pointer arrays and the ProcessData to the buses.
        // inputParameterChanges stays null here and is set for each case.
        HostBuffers()
        {
            input.numChannels = numChannels;
            input.channelBuffers32 = inputChannels;
            output.numChannels = numChannels;
            output.channelBuffers32 = outputChannels;

            data.processMode = Vst::kRealtime;
            data.symbolicSampleSize = Vst::kSample32;
            data.numSamples = blockSize;
            data.numInputs = 1;
            data.numOutputs = 1;
            data.inputs = &input;
            data.outputs = &output;
        }
    };
}

TEST_F (ModuleFactory, ProcessAllocatesNothingOnTheAudioThread)
{
    // The module comes into this process as a shared library; where it takes
    // its operator new from this program's (Linux: the executable's definition
    // comes first in the lookup), the counter sees its allocations. Making an
    // instance always allocates: if none is seen, this platform cannot tell.
    IPtr<Vst::IComponent> component;
    {
        // Counts the allocations made while it lives; around creation it serves only as a probe of
        // whether the module's allocations can be seen at all.
        const AllocationCounter::Scope creation;
        component = initialisedComponent (*factory);
        ASSERT_NE (component, nullptr);

        if (creation.count() == 0)
            GTEST_SKIP() << "the module's allocations are not visible here: it carries its own C++ runtime";
    }

    auto controller = createFrom<Vst::IEditController> (*factory, controllerId);
    ASSERT_NE (controller, nullptr);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);
    // Held for the rest of the test, so component and controller stay connected through every
    // process call.
    Connection connection (component, controller);
    ASSERT_TRUE (connection.connected);
    // Looked up before any counting starts, so the allocations made while reading parameter info
    // stay outside the counted scopes.
    const auto bypass = bypassParameterOf (*controller);

    FUnknownPtr<Vst::IAudioProcessor> processor (component);
    ASSERT_TRUE (processor);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, blockSize, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput, 0, true), kResultOk);
    ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);
    // Processing setup and bus activation come before setActive (true), and setProcessing comes
    // after it, as a host orders these calls.
    ASSERT_EQ (component->setActive (true), kResultOk);
    processor->setProcessing (true);

    HostBuffers buffers;

    struct Case
    {
        const char* name;
        double bypassValue;   // sent with the block's automation; negative: none sent
    };

    // All the cases run in turn on one instance, so the order matters: "bypassed, no automation"
    // processes while the bypass from the case before is still on.
    const Case cases[] = {
        { "playing, no automation",     -1.0 },
        { "bypass switched on",          1.0 },
        { "bypassed, no automation",    -1.0 },
        { "bypass switched off",         0.0 },
        { "playing again",              -1.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        OneParameterChange change (bypass, c.bypassValue);
        // A negative value leaves the change list null, so those blocks carry no automation at
        // all.
        buffers.data.inputParameterChanges = c.bypassValue < 0.0 ? nullptr : &change;

        // Opened after the change list is in place, so only the four process calls are counted.
        const AllocationCounter::Scope processing;

        // The list stays attached for all four blocks, so a switching case delivers its change in
        // each of them.
        for (int block = 0; block < 4; ++block)
            EXPECT_EQ (processor->process (buffers.data), kResultTrue);

        EXPECT_EQ (processing.count(), 0);
    }

    // Teardown mirrors setup: processing stops, then the component is deactivated, then both
    // halves are terminated.
    processor->setProcessing (false);
    EXPECT_EQ (component->setActive (false), kResultOk);
    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
}
