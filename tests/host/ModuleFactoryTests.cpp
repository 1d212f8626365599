// The built module as a bare VST3 host sees it: the shared library, its entry
// points and its class factory, read through the SDK's interface headers
// alone. Nothing of JUCE is in this process except what the module carries.
//
// The same program checks the Linux bundle and, cross-built, the Windows DLL
// under Wine. The module's path comes from the environment variable
// WENDLOW_VST3_MODULE, else from the build.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#if SMTG_OS_WINDOWS
 #include <windows.h>
#else
 #include <dlfcn.h>
#endif

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    using ClassId = std::array<unsigned char, 16>;

    // Class ids as the bytes a host reads. The SDK lays them out per platform:
    // on Windows in the COM layout (the first word little-endian, the second as
    // its two 16-bit halves each little-endian), elsewhere every word most
    // significant byte first. Both end with the manufacturer code "Hvrn" and
    // the plug-in code "Wdlw" in reading order.
   #if SMTG_OS_WINDOWS
    constexpr ClassId audioComponentId { 0x01, 0xEF, 0xCD, 0xAB,  0x82, 0x91, 0xEB, 0xFA,  'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };
    constexpr ClassId controllerId     { 0x01, 0xEF, 0xCD, 0xAB,  0x34, 0x12, 0xCD, 0xAB,  'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };
   #else
    constexpr ClassId audioComponentId { 0xAB, 0xCD, 0xEF, 0x01,  0x91, 0x82, 0xFA, 0xEB,  'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };
    constexpr ClassId controllerId     { 0xAB, 0xCD, 0xEF, 0x01,  0x12, 0x34, 0xAB, 0xCD,  'H', 'v', 'r', 'n',  'W', 'd', 'l', 'w' };
   #endif

    // The SDK version that the classes report is the one the module was
    // compiled against: the VST3 SDK that Debian's JUCE 7.0.5 carries.
    constexpr const char* compiledSdkVersion = "VST 3.7.2";

    ClassId classIdOf (const TUID cid)
    {
        ClassId id {};
        std::memcpy (id.data(), cid, id.size());
        return id;
    }

    FIDString asClassId (const ClassId& id)
    {
        return reinterpret_cast<FIDString> (id.data());
    }

    // The id as hosts print it, the same text whatever the byte layout.
    std::string guidText (const TUID cid)
    {
        char8 text[33] {};
        FUID::fromTUID (cid).toString (text);
        return text;
    }

    std::string utf16ToAscii (const char16* text)
    {
        std::string result;

        for (; *text != 0; ++text)
            result += *text < 128 ? (char) *text : '?';

        return result;
    }

    const char* modulePath()
    {
        if (const auto* path = std::getenv ("WENDLOW_VST3_MODULE"))
            return path;

       #ifdef WENDLOW_VST3_MODULE
        return WENDLOW_VST3_MODULE;
       #else
        return nullptr;
       #endif
    }

    //==============================================================================
    // The platform's own way of loading a library, and the entry points a VST3
    // module exports there: on Windows InitDll and ExitDll, on Linux
    // ModuleEntry (given the library's handle) and ModuleExit.
   #if SMTG_OS_WINDOWS
    using LibraryHandle = HMODULE;
    constexpr const char* entryPointName = "InitDll";
    constexpr const char* exitPointName  = "ExitDll";

    LibraryHandle openLibrary (const char* path)             { return LoadLibraryA (path); }
    void closeLibrary (LibraryHandle library)                { FreeLibrary (library); }
    std::string lastLoadError()                              { return "LoadLibrary failed with error " + std::to_string (GetLastError()); }

    void* findSymbol (LibraryHandle library, const char* name)
    {
        return reinterpret_cast<void*> (GetProcAddress (library, name));
    }

    bool callEntryPoint (void* entry, LibraryHandle)         { return reinterpret_cast<bool (*)()> (entry)(); }
   #else
    using LibraryHandle = void*;
    constexpr const char* entryPointName = "ModuleEntry";
    constexpr const char* exitPointName  = "ModuleExit";

    LibraryHandle openLibrary (const char* path)             { return dlopen (path, RTLD_NOW | RTLD_LOCAL); }
    void closeLibrary (LibraryHandle library)                { dlclose (library); }
    std::string lastLoadError()                              { const auto* text = dlerror(); return text != nullptr ? text : "dlopen failed"; }
    void* findSymbol (LibraryHandle library, const char* name) { return dlsym (library, name); }

    bool callEntryPoint (void* entry, LibraryHandle library) { return reinterpret_cast<bool (*) (void*)> (entry) (library); }
   #endif

    /** Loads the module and calls its entry point, as a host does before it asks
        for the factory; the exit point and the unloading follow in reverse. */
    class LoadedModule
    {
    public:
        explicit LoadedModule (const char* path)
            : handle (path != nullptr ? openLibrary (path) : nullptr)
        {
            if (auto* entry = symbol<void*> (entryPointName))
                entered = callEntryPoint (entry, handle);
        }

        ~LoadedModule()
        {
            if (entered)
                if (auto* exitFn = symbol<bool (*)()> (exitPointName))
                    exitFn();

            if (handle != nullptr)
                closeLibrary (handle);
        }

        template <typename Function>
        Function symbol (const char* name) const
        {
            return handle != nullptr ? reinterpret_cast<Function> (findSymbol (handle, name)) : nullptr;
        }

        LibraryHandle handle = nullptr;
        bool entered = false;

        LoadedModule (const LoadedModule&) = delete;
        LoadedModule& operator= (const LoadedModule&) = delete;
    };

    template <typename Interface>
    IPtr<Interface> createFrom (IPluginFactory& factory, const ClassId& id)
    {
        void* object = nullptr;

        if (factory.createInstance (asClassId (id), Interface::iid, &object) != kResultOk)
            return {};

        return owned (static_cast<Interface*> (object));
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

    class ModuleFactory : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (modulePath(), nullptr) << "set WENDLOW_VST3_MODULE to the module's file";
            ASSERT_NE (module.handle, nullptr) << lastLoadError();
            ASSERT_TRUE (module.entered) << entryPointName << " missing or failed";

            auto getFactory = module.symbol<GetFactoryProc> ("GetPluginFactory");
            ASSERT_NE (getFactory, nullptr);

            factory = owned (getFactory());
            ASSERT_NE (factory, nullptr);
        }

        // Members go in reverse: the factory is released before the module unloads.
        LoadedModule module { modulePath() };
        IPtr<IPluginFactory> factory;
    };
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
        EXPECT_STREQ (info.version, "0.2.0");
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
        EXPECT_EQ (utf16ToAscii (wide.version), "0.2.0");
        EXPECT_EQ (utf16ToAscii (wide.sdkVersion), compiledSdkVersion);
        EXPECT_STREQ (wide.subCategories, "Fx");
    }
}

// Hosts ask for class records only below countClasses (): JUCE 7.0.5's factory
// does not check the index, so no test asks beyond it.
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
        FUnknownPtr<Vst::IConnectionPoint> componentPoint (component), controllerPoint (controller);
        ASSERT_TRUE (componentPoint);
        ASSERT_TRUE (controllerPoint);
        ASSERT_EQ (componentPoint->connect (controllerPoint), kResultOk);
        ASSERT_EQ (controllerPoint->connect (componentPoint), kResultOk);

        SCOPED_TRACE ("units of the connected controller");
        FUnknownPtr<Vst::IUnitInfo> units (controller);
        ASSERT_TRUE (units);
        expectOneRootUnitWithTheDefaultPreset (*units);

        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
    }

    EXPECT_EQ (controller->terminate(), kResultOk);
    EXPECT_EQ (component->terminate(), kResultOk);
}
