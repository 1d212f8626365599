// The built module as a bare VST3 host sees it (see BareVst3Host.h): its
// entry points, its class factory and the units it lists.
//
// The same program checks the Linux bundle and, cross-built, the Windows DLL
// under Wine.

#include "BareVst3Host.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstunits.h>

using namespace BareVst3Host;

namespace
{
    // The SDK version that the classes report is the one the module was
    // compiled against: the VST3 SDK that Debian's JUCE 7.0.5 carries.
    constexpr const char* compiledSdkVersion = "VST 3.7.2";

    // The id as hosts print it, the same text whatever the byte layout.
    std::string guidText (const TUID cid)
    {
        char8 text[33] {};
        FUID::fromTUID (cid).toString (text);
        return text;
    }

    /** What JUCE's wrapper lists for a plug-in with one program: the root unit
        and its list "Factory Presets" holding the program "Default". */
    void expectOneRootUnitWithTheDefaultPreset (Vst::IUnitInfo& units)
    {
        ASSERT_EQ (units.getUnitCount(), 1);
        Vst::UnitInfo root {};
        ASSERT_EQ (units.getUnitInfo (0, root), kResultTrue);
        EXPECT_EQ (root.id, Vst::kRootUnitId);
        EXPECT_EQ (utf16ToAscii (root.name), "Root Unit");

        ASSERT_EQ (units.getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units.getProgramListInfo (0, list), kResultTrue);
        EXPECT_EQ (utf16ToAscii (list.name), "Factory Presets");
        EXPECT_EQ (list.programCount, 1);
        EXPECT_EQ (root.programListId, list.id);

        Vst::String128 programName {};
        programName[0] = u'?';
        ASSERT_EQ (units.getProgramName (list.id, 0, programName), kResultTrue);
        EXPECT_EQ (utf16ToAscii (programName), "Default");
    }
}

TEST_F (ModuleFactory, ExportsTheEntryPoints)
{
    EXPECT_NE (module.symbol<void*> ("GetPluginFactory"), nullptr);
    EXPECT_NE (module.symbol<void*> (entryPointName), nullptr);
    EXPECT_NE (module.symbol<void*> (exitPointName), nullptr);
}

TEST_F (ModuleFactory, FactoryInfoNamesHalvern)
{
    PFactoryInfo info;
    std::memset (&info, 0x55, sizeof (info));
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_STREQ (info.vendor, "Halvern");
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);   // Unicode
}

TEST_F (ModuleFactory, ListsTheAudioComponentThenTheController)
{
    struct Case
    {
        const char* name;
        ClassId id;
        const char* guid;
        const char* category;
    };

    const Case cases[] = {
        { "audio component", audioComponentId, "ABCDEF019182FAEB4876726E57646C77", "Audio Module Class" },
        { "edit controller", controllerId,     "ABCDEF011234ABCD4876726E57646C77", "Component Controller Class" },
    };

    FUnknownPtr<IPluginFactory2> factory2 (factory);
    ASSERT_TRUE (factory2);
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_TRUE (factory3);

    ASSERT_EQ (factory->countClasses(), 2);

    for (int32 index = 0; index < 2; ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.name);

        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);

        EXPECT_EQ (classIdOf (info.cid), c.id);
        EXPECT_EQ (guidText (info.cid), c.guid);
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);
        EXPECT_STREQ (info.category, c.category);
        EXPECT_STREQ (info.name, "Wendlow");
        EXPECT_EQ (info.classFlags, 0u);
        EXPECT_STREQ (info.subCategories, "Fx");
        EXPECT_STREQ (info.vendor, "Halvern");
        EXPECT_STREQ (info.version, WENDLOW_VERSION);
        EXPECT_STREQ (info.sdkVersion, compiledSdkVersion);

        // The plain record agrees with the extended one.
        PClassInfo plain;
        ASSERT_EQ (factory->getClassInfo (index, &plain), kResultOk);
        EXPECT_EQ (classIdOf (plain.cid), c.id);
        EXPECT_STREQ (plain.category, c.category);
        EXPECT_STREQ (plain.name, "Wendlow");

        // Hosts that read the Unicode records see the same texts.
        PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &wide), kResultOk);
        EXPECT_EQ (classIdOf (wide.cid), c.id);
        EXPECT_EQ (utf16ToAscii (wide.name), "Wendlow");
        EXPECT_EQ (utf16ToAscii (wide.vendor), "Halvern");
        EXPECT_EQ (utf16ToAscii (wide.version), WENDLOW_VERSION);
        EXPECT_EQ (utf16ToAscii (wide.sdkVersion), compiledSdkVersion);
        EXPECT_STREQ (wide.subCategories, "Fx");
    }
}

TEST_F (ModuleFactory, CreatesNothingForAnUnknownId)
{
    const ClassId unknown { 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                            'H', 'v', 'r', 'n', 'W', 'd', 'l', 'x' };
    void* object = nullptr;
    EXPECT_NE (factory->createInstance (asClassId (unknown), FUnknown::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
}

TEST_F (ModuleFactory, AudioComponentHasStereoAudioBusesNoEventBusesAndOneProgramList)
{
    auto component = createFrom<Vst::IComponent> (*factory, audioComponentId);
    ASSERT_NE (component, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    for (auto direction : { Vst::kInput, Vst::kOutput })
    {
        Vst::BusInfo bus {};
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, direction, 0, bus), kResultOk);
        EXPECT_EQ (bus.channelCount, 2);
        EXPECT_EQ (utf16ToAscii (bus.name), direction == Vst::kInput ? "Input" : "Output");
    }

    TUID controllerClass {};
    ASSERT_EQ (component->getControllerClassId (controllerClass), kResultOk);
    EXPECT_EQ (classIdOf (controllerClass), controllerId);

    {
        SCOPED_TRACE ("units of the component");
        FUnknownPtr<Vst::IUnitInfo> units (component);
        ASSERT_TRUE (units);
        expectOneRootUnitWithTheDefaultPreset (*units);
    }

    EXPECT_EQ (component->terminate(), kResultOk);
}

TEST_F (ModuleFactory, ConnectedControllerHasTheRootUnitWithItsProgramList)
{
    // A host creates both halves and connects them before it asks the
    // controller about units and programs.
    auto component = createFrom<Vst::IComponent> (*factory, audioComponentId);
    auto controller = createFrom<Vst::IEditController> (*factory, controllerId);
    ASSERT_NE (component, nullptr);
    ASSERT_NE (controller, nullptr);
    ASSERT_EQ (component->initialize (nullptr), kResultOk);
    ASSERT_EQ (controller->initialize (nullptr), kResultOk);

    {
        const Connection connection (component, controller);
        ASSERT_TRUE (connection.connected);

        SCOPED_TRACE ("units of the connected controller");
        FUnknownPtr<Vst::IUnitInfo> units (controller);
        ASSERT_TRUE (units);
        expectOneRootUnitWithTheDefaultPreset (*units);
    }

    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
}
