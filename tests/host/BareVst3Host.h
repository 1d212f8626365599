#pragma once

// The built module as a bare VST3 host sees it: the shared library, its entry
// points and its class factory, read through the SDK's interface headers
// alone. Nothing of JUCE is in this process except what the module carries.
//
// The module's path comes from the environment variable WENDLOW_VST3_MODULE,
// else from the build.

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstmessage.h>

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

namespace BareVst3Host
{
    using namespace Steinberg;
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

    inline ClassId classIdOf (const TUID cid)
    {
        ClassId id {};
        std::memcpy (id.data(), cid, id.size());
        return id;
    }

    inline FIDString asClassId (const ClassId& id)
    {
        return reinterpret_cast<FIDString> (id.data());
    }

    inline std::string utf16ToAscii (const char16* text)
    {
        std::string result;

        for (; *text != 0; ++text)
            result += *text < 128 ? (char) *text : '?';

        return result;
    }

    inline const char* modulePath()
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

    inline LibraryHandle openLibrary (const char* path)             { return LoadLibraryA (path); }
    inline void closeLibrary (LibraryHandle library)                { FreeLibrary (library); }
    inline std::string lastLoadError()                              { return "LoadLibrary failed with error " + std::to_string (GetLastError()); }

    inline void* findSymbol (LibraryHandle library, const char* name)
    {
        return reinterpret_cast<void*> (GetProcAddress (library, name));
    }

    inline bool callEntryPoint (void* entry, LibraryHandle)         { return reinterpret_cast<bool (*)()> (entry)(); }
   #else
    using LibraryHandle = void*;
    constexpr const char* entryPointName = "ModuleEntry";
    constexpr const char* exitPointName  = "ModuleExit";

    inline LibraryHandle openLibrary (const char* path)             { return dlopen (path, RTLD_NOW | RTLD_LOCAL); }
    inline void closeLibrary (LibraryHandle library)                { dlclose (library); }
    inline std::string lastLoadError()                              { const auto* text = dlerror(); return text != nullptr ? text : "dlopen failed"; }
    inline void* findSymbol (LibraryHandle library, const char* name) { return dlsym (library, name); }

    inline bool callEntryPoint (void* entry, LibraryHandle library) { return reinterpret_cast<bool (*) (void*)> (entry) (library); }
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

    /** A component and its controller connected both ways, as a host connects
        them before it asks the controller anything; disconnected when destroyed. */
    class Connection
    {
    public:
        Connection (FUnknown* component, FUnknown* controller)
            : componentPoint (component), controllerPoint (controller)
        {
            connected = componentPoint && controllerPoint
                     && componentPoint->connect (controllerPoint) == kResultOk
                     && controllerPoint->connect (componentPoint) == kResultOk;
        }

        ~Connection()
        {
            if (componentPoint && controllerPoint)
            {
                componentPoint->disconnect (controllerPoint);
                controllerPoint->disconnect (componentPoint);
            }
        }

        FUnknownPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;
        bool connected = false;

        Connection (const Connection&) = delete;
        Connection& operator= (const Connection&) = delete;
    };

    /** The loaded module and its factory, as a host holds them. */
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
