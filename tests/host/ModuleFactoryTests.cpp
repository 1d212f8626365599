// The built module as a bare VST3 host sees it: the shared library, its entry
// points and its class factory, read through the SDK's interface headers
// alone. Nothing of JUCE is in this process except what the module carries.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

using namespace Steinberg;

namespace
{
    using ClassId = std::array<unsigned char, 16>;

    constexpr std::uint32_t fourCharWord (const char (&code)[5])
    {
        return ((std::uint32_t) (unsigned char) code[0] << 24) | ((std::uint32_t) (unsigned char) code[1] << 16)
             | ((std::uint32_t) (unsigned char) code[2] << 8)  |  (std::uint32_t) (unsigned char) code[3];
    }

    // A class id from its four words, as the SDK lays it out on Linux (its
    // non-COM order): every word most significant byte first.
    ClassId classIdFromWords (std::uint32_t w1, std::uint32_t w2, std::uint32_t w3, std::uint32_t w4)
    {
        ClassId id {};
        const std::uint32_t words[] = { w1, w2, w3, w4 };

        for (size_t w = 0; w < 4; ++w)
            for (size_t b = 0; b < 4; ++b)
                id[w * 4 + b] = (unsigned char) (words[w] >> (24 - 8 * b));

        return id;
    }

    ClassId classIdOf (const TUID cid)
    {
        ClassId id {};
        std::memcpy (id.data(), cid, id.size());
        return id;
    }

    std::string utf16ToAscii (const char16* text)
    {
        std::string result;

        for (; *text != 0; ++text)
            result += *text < 128 ? (char) *text : '?';

        return result;
    }

    const auto audioComponentId = classIdFromWords (0xABCDEF01, 0x9182FAEB, fourCharWord ("Hvrn"), fourCharWord ("Wdlw"));
    const auto controllerId     = classIdFromWords (0xABCDEF01, 0x1234ABCD, fourCharWord ("Hvrn"), fourCharWord ("Wdlw"));

    // The SDK version that the classes report is the one the module was
    // compiled against: the VST3 SDK that Debian's JUCE 7.0.5 carries.
    constexpr const char* compiledSdkVersion = "VST 3.7.2";

    //==============================================================================
    /** dlopen + the module's Linux entry points, in the order a host calls them. */
    class LoadedModule
    {
    public:
        LoadedModule()
            : handle (dlopen (WENDLOW_VST3_MODULE, RTLD_NOW | RTLD_LOCAL))
        {
            if (handle == nullptr)
                return;

            if (auto* entry = symbol<bool (*) (void*)> ("ModuleEntry"))
                entered = entry (handle);
        }

        ~LoadedModule()
        {
            if (handle == nullptr)
                return;

            if (entered)
                if (auto* exitFn = symbol<bool (*)()> ("ModuleExit"))
                    exitFn();

            dlclose (handle);
        }

        template <typename Function>
        Function symbol (const char* name) const
        {
            return handle != nullptr ? reinterpret_cast<Function> (dlsym (handle, name)) : nullptr;
        }

        void* handle = nullptr;
        bool entered = false;

        LoadedModule (const LoadedModule&) = delete;
        LoadedModule& operator= (const LoadedModule&) = delete;
    };

    /** Releases a COM-style interface pointer when it goes out of scope. */
    template <typename Interface>
    struct Released
    {
        ~Released() { if (ptr != nullptr) ptr->release(); }
        Interface* operator->() const { return ptr; }
        Interface* ptr = nullptr;
    };

    template <typename Interface>
    Released<Interface> queryFrom (FUnknown* object, const TUID iid)
    {
        Released<Interface> result;
        void* obj = nullptr;

        if (object != nullptr && object->queryInterface (iid, &obj) == kResultOk)
            result.ptr = static_cast<Interface*> (obj);

        return result;
    }

    class ModuleFactory : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_NE (module.handle, nullptr) << dlerror();
            ASSERT_TRUE (module.entered) << "ModuleEntry missing or failed";

            auto getFactory = module.symbol<GetFactoryProc> ("GetPluginFactory");
            ASSERT_NE (getFactory, nullptr);

            factory.ptr = getFactory();
            ASSERT_NE (factory.ptr, nullptr);
        }

        LoadedModule module;
        Released<IPluginFactory> factory;
    };
}

TEST_F (ModuleFactory, ExportsTheLinuxEntryPoints)
{
    EXPECT_NE (module.symbol<void*> ("GetPluginFactory"), nullptr);
    EXPECT_NE (module.symbol<void*> ("ModuleEntry"), nullptr);
    EXPECT_NE (module.symbol<void*> ("ModuleExit"), nullptr);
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
        const char* category;
    };

    const Case cases[] = {
        { "audio component", audioComponentId, "Audio Module Class" },
        { "edit controller", controllerId,     "Component Controller Class" },
    };

    auto factory2 = queryFrom<IPluginFactory2> (factory.ptr, IPluginFactory2_iid);
    ASSERT_NE (factory2.ptr, nullptr);
    auto factory3 = queryFrom<IPluginFactory3> (factory.ptr, IPluginFactory3_iid);
    ASSERT_NE (factory3.ptr, nullptr);

    ASSERT_EQ (factory->countClasses(), 2);

    for (int32 index = 0; index < 2; ++index)
    {
        const auto& c = cases[index];
        SCOPED_TRACE (c.name);

        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (index, &info), kResultOk);

        EXPECT_EQ (classIdOf (info.cid), c.id);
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

TEST_F (ModuleFactory, AudioComponentHasStereoAudioBusesNoEventBusesAndOneProgramList)
{
    void* obj = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<FIDString> (audioComponentId.data()),
                                        Vst::IComponent_iid, &obj), kResultOk);
    Released<Vst::IComponent> component;
    component.ptr = static_cast<Vst::IComponent*> (obj);
    ASSERT_NE (component.ptr, nullptr);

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
        auto units = queryFrom<Vst::IUnitInfo> (component.ptr, Vst::IUnitInfo_iid);
        ASSERT_NE (units.ptr, nullptr);

        ASSERT_EQ (units->getUnitCount(), 1);
        Vst::UnitInfo root {};
        ASSERT_EQ (units->getUnitInfo (0, root), kResultTrue);
        EXPECT_EQ (root.id, Vst::kRootUnitId);
        EXPECT_EQ (utf16ToAscii (root.name), "Root Unit");

        ASSERT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
        EXPECT_EQ (utf16ToAscii (list.name), "Factory Presets");
        EXPECT_EQ (list.programCount, 1);
        EXPECT_EQ (root.programListId, list.id);

        Vst::String128 programName {};
        programName[0] = u'?';
        ASSERT_EQ (units->getProgramName (list.id, 0, programName), kResultTrue);
        EXPECT_EQ (utf16ToAscii (programName), "");
    }

    EXPECT_EQ (component->terminate(), kResultOk);
}
