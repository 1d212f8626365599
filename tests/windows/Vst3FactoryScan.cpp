// Loads the Windows VST3 module the way a host's plug-in scanner does
// (LoadLibrary, InitDll, GetPluginFactory) and reads the factory through the
// VST3 interfaces alone, byte for byte as a host sees them.
//
// The module's path comes from the environment variable WENDLOW_VST3_MODULE.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
using ClassId = std::array<unsigned char, 16>;

// Class id bytes in the SDK's COM-compatible layout: the first word
// little-endian, the second as its two 16-bit halves each little-endian, then
// the manufacturer code "Hvrn" and the plug-in code "Wdlw" in reading order.
constexpr ClassId audioComponentId { 0x01, 0xEF, 0xCD, 0xAB,  0x82, 0x91, 0xEB, 0xFA,
                                     'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };
// Differs from the audio component id only in its second word; the manufacturer and plug-in codes
// are shared.
constexpr ClassId editControllerId { 0x01, 0xEF, 0xCD, 0xAB,  0x34, 0x12, 0xCD, 0xAB,
                                     'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };

// Converts the 16 id bytes to the 32-character hex form that FUID prints, plus its terminator.
// Checking both this and the raw bytes means a byte-order mismatch fails one of the two checks.
std::string guidText (const char* cid)
{
    const auto uid = FUID::fromTUID (cid);
    char8 text[33] {};
    uid.toString (text);
    return text;
}

// Copies the raw bytes so the id can be compared with std::array equality.
ClassId bytesOf (const char* cid)
{
    ClassId bytes {};
    std::memcpy (bytes.data(), cid, bytes.size());
    return bytes;
}

// Narrows UTF-16 to ASCII up to the terminator. Any non-ASCII unit becomes '?', so a non-ASCII
// name can never equal an expected ASCII text.
std::string fromUtf16 (const char16* text)
{
    std::string result;
    for (; *text != 0; ++text)
        result += *text < 0x80 ? (char) *text : '?';
    return result;
}

class Vst3FactoryScan : public ::testing::Test
{
protected:
    // Runs once for the whole suite, in the same order a scanner uses: load the DLL, call InitDll,
    // then get the factory. Every test shares the resulting factory.
    static void SetUpTestSuite()
    {
        const char* path = std::getenv ("WENDLOW_VST3_MODULE");
        ASSERT_NE (path, nullptr) << "set WENDLOW_VST3_MODULE to the module's DLL";

        module = LoadLibraryA (path);
        ASSERT_NE (module, nullptr) << "LoadLibrary failed with error " << GetLastError();

        using InitDllFunction = bool (*)();
        // InitDll must be exported and must return true before the factory is requested.
        auto initDll = reinterpret_cast<InitDllFunction> (GetProcAddress (module, "InitDll"));
        ASSERT_NE (initDll, nullptr);
        ASSERT_TRUE (initDll());

        auto getFactory = reinterpret_cast<GetFactoryProc> (GetProcAddress (module, "GetPluginFactory"));
        ASSERT_NE (getFactory, nullptr);
        // The factory is held for all tests and released once, in TearDownTestSuite.
        factory = getFactory();
        ASSERT_NE (factory, nullptr);
    }

    // Tears down in the reverse order: release the factory, then call ExitDll, then unload the
    // module.
    static void TearDownTestSuite()
    {
        if (factory != nullptr)
            factory->release();

        factory = nullptr;

        if (module != nullptr)
        {
            using ExitDllFunction = bool (*)();
            // ExitDll is checked only when the module exports it.
            if (auto exitDll = reinterpret_cast<ExitDllFunction> (GetProcAddress (module, "ExitDll")))
                EXPECT_TRUE (exitDll());

            FreeLibrary (module);
            module = nullptr;
        }
    }

    static HMODULE module;
    static IPluginFactory* factory;
};

HMODULE Vst3FactoryScan::module = nullptr;
IPluginFactory* Vst3FactoryScan::factory = nullptr;

// The vendor must be exactly the expected name, with an empty url and email.
TEST_F (Vst3FactoryScan, FactoryNamesTheVendor)
{
    PFactoryInfo info;
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Halvern");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    // Checks the flag's numeric value as well, as a host reading the raw field sees it.
    EXPECT_EQ (info.flags, 16);
}

struct ExpectedClass
{
    const char* name;
    ClassId id;
    const char* guid;
    const char* category;
};

// Entry i must describe factory class index i.
const ExpectedClass expectedClasses[] {
    { "audio component", audioComponentId, "ABCDEF019182FAEB4876726E57646C77", "Audio Module Class" },
    { "edit controller", editControllerId, "ABCDEF011234ABCD4876726E57646C77", "Component Controller Class" },
};

TEST_F (Vst3FactoryScan, ListsTheComponentAndTheControllerInThatOrder)
{
    ASSERT_EQ (factory->countClasses(), 2);

    for (int index = 0; index < 2; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.name);

        PClassInfo info;
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expected.id);
        EXPECT_EQ (guidText (info.cid), expected.guid);
        // The SDK's "many instances" cardinality.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Wendlow");
    }
}

TEST_F (Vst3FactoryScan, ClassesDescribeAnEffectByTheVendor)
{
    // Queries the factory for the newer interface. The pointer is null if the factory does not
    // implement it.
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    ASSERT_TRUE (factory2);

    for (int index = 0; index < 2; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.name);

        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expected.id);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Wendlow");
        // No class flags are set.
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Halvern");
        // The version reported for both classes.
        EXPECT_STREQ (info.version, "0.2.0");
        // The VST3 SDK that JUCE 7.0.5's wrapper is compiled against.
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.2");
    }
}

TEST_F (Vst3FactoryScan, UnicodeClassInfoAgrees)
{
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_TRUE (factory3);

    for (int index = 0; index < 2; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.name);

        PClassInfoW info;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expected.id);
        // In the Unicode form the name, vendor and version are UTF-16, while subCategories stays
        // 8-bit.
        EXPECT_EQ (fromUtf16 (info.name), "Wendlow");
        EXPECT_EQ (fromUtf16 (info.vendor), "Halvern");
        EXPECT_EQ (fromUtf16 (info.version), "0.2.0");
        EXPECT_STREQ (info.subCategories, "Fx");
    }
}

TEST_F (Vst3FactoryScan, NoThirdClassAndNoUnknownIds)
{
    PClassInfo info;
    // Index 2 is one past the two listed classes.
    EXPECT_NE (factory->getClassInfo (2, &info), kResultOk);

    FUnknown* object = nullptr;
    // Shares all but the last byte of the real ids' trailing codes, so matching on those bytes
    // alone cannot accept it.
    const ClassId unknown { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            'H', 'v', 'r', 'n', 'W', 'd', 'l', 'x' };
    EXPECT_NE (factory->createInstance (reinterpret_cast<const char*> (unknown.data()),
                                        FUnknown::iid, reinterpret_cast<void**> (&object)),
               kResultOk);
    // A failed createInstance must leave the out pointer null.
    EXPECT_EQ (object, nullptr);
}
TEST_F (Vst3FactoryScan, ComponentHasOneAudioBusEachWayAndNoEventBus)
{
    Vst::IComponent* component = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (audioComponentId.data()),
                                        Vst::IComponent::iid, reinterpret_cast<void**> (&component)),
               kResultOk);
    ASSERT_NE (component, nullptr);
    // Initialized with no host context.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    struct Case { const char* name; Vst::MediaType type; Vst::BusDirection direction; int32 count; };
    const Case cases[] {
        { "audio inputs",  Vst::kAudio, Vst::kInput,  1 },
        { "audio outputs", Vst::kAudio, Vst::kOutput, 1 },
        { "event inputs",  Vst::kEvent, Vst::kInput,  0 },
        { "event outputs", Vst::kEvent, Vst::kOutput, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (component->getBusCount (c.type, c.direction), c.count);
    }

    // This is how a host finds the controller from the component. The returned id must be the
    // controller class's exact bytes.
    TUID controllerId {};
    EXPECT_EQ (component->getControllerClassId (controllerId), kResultOk);
    EXPECT_EQ (bytesOf (controllerId), editControllerId);

    // Terminated before it is released, as a host does.
    component->terminate();
    component->release();
}

TEST_F (Vst3FactoryScan, ConnectedControllerHasTheRootUnitWithItsProgramList)
{
    // A host creates both halves and connects them before it asks the
    // controller about units and programs.
    Vst::IComponent* component = nullptr;
    Vst::IEditController* controller = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (audioComponentId.data()),
                                        Vst::IComponent::iid, reinterpret_cast<void**> (&component)),
               kResultOk);
    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (editControllerId.data()),
                                        Vst::IEditController::iid, reinterpret_cast<void**> (&controller)),
               kResultOk);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    {
        // Both halves must expose a connection point, and each is connected to the other, so that
        // the controller sees the component before units are queried.
        FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
        ASSERT_TRUE (componentPoint);
        ASSERT_TRUE (controllerPoint);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);

        FUnknownPtr<Vst::IUnitInfo> units (controller);
        ASSERT_TRUE (units);

        // Exactly one unit, the root, carrying one program list with one program.
        ASSERT_EQ (units->getUnitCount(), 1);
        Vst::UnitInfo unit {};
        ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
        EXPECT_EQ (unit.id, Vst::kRootUnitId);
        EXPECT_EQ (fromUtf16 (unit.name), "Root Unit");

        EXPECT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        EXPECT_EQ (units->getProgramListInfo (0, list), kResultOk);
        EXPECT_EQ (fromUtf16 (list.name), "Factory Presets");
        EXPECT_EQ (list.programCount, 1);
        // The root unit must point at the program list the controller reports.
        EXPECT_EQ (unit.programListId, list.id);

        // Disconnected in both directions before either half is terminated.
        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    // The controller is terminated before the component, and both are terminated before either is
    // released.
    controller->terminate();
    component->terminate();
    controller->release();
    component->release();
}
} // namespace
