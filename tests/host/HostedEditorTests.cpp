#include "HostedPlugin.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/GestureLog.h"
#include "tests/support/RealTimeProbe.h"
#include "tests/support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>

namespace
{
    // The host's message loop, which also runs the plug-in's own timers and
    // repaints through the run loop the host hands to its view.
    using namespace ThreadSupport;

    /** Desktop hosts install their own X error handler, and so does this one.
        On a bare X server without a window manager, atoms such as WM_STATE do
        not exist and JUCE's X11 code gets BadAtom replies when it asks for
        them; with two copies of JUCE in one process (the host's and the
        plug-in's) the handler in place can end up being Xlib's default one,
        which ends the process on the first error. */
    void installHostXErrorHandler()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);

        auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        ASSERT_NE (x11, nullptr) << "JUCE's X11 code has not loaded Xlib";

        auto setHandler = reinterpret_cast<SetHandler> (dlsym (x11, "XSetErrorHandler"));
        ASSERT_NE (setHandler, nullptr);
        setHandler ([] (void*, void*) { return 0; });
        dlclose (x11);
    }

    bool haveDisplay()
    {
        const auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    /** The plug-in's window as a host shows it: JUCE's VST3 host editor on the desktop. */
    struct ShownEditor
    {
        explicit ShownEditor (juce::AudioPluginInstance& plugin)
            : editor (plugin.createEditorIfNeeded())
        {
            if (editor == nullptr)
                return;

            sizeBeforeShowing = editor->getBounds();
            installHostXErrorHandler();
            editor->addToDesktop (juce::ComponentPeer::windowIsTemporary);
            editor->setVisible (true);
            runMessagesFor (std::chrono::milliseconds (300));
        }

        ~ShownEditor()
        {
            // JUCE's X11 embedding posts callbacks that point at the embedding
            // component; they must run before it is deleted, as a host's message
            // loop would have run them.
            runPendingMessages();
            editor.reset();
        }

        std::unique_ptr<juce::AudioProcessorEditor> editor;
        juce::Rectangle<int> sizeBeforeShowing;
    };

    /** Runs the message loop until `done` holds, or fails the test after a while. */
    template <typename Predicate>
    void runMessagesUntil (Predicate done)
    {
        const auto end = Clock::now() + std::chrono::seconds (20);

        while (! done())
        {
            if (Clock::now() > end)
            {
                ADD_FAILURE() << "timed out";
                return;
            }

            runMessagesFor (std::chrono::milliseconds (5));
        }
    }

    //==============================================================================
    /** The X server's own pointer, moved and pressed through the XTest
        extension as a user's mouse would be (libXtst comes with xdotool). */
    class Pointer
    {
    public:
        Pointer()
            : x11 (dlopen ("libX11.so.6", RTLD_NOW)), xtest (dlopen ("libXtst.so.6", RTLD_NOW))
        {
            if (x11 == nullptr || xtest == nullptr)
                return;

            openDisplay  = reinterpret_cast<void* (*) (const char*)> (dlsym (x11, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XCloseDisplay"));
            flush        = reinterpret_cast<int (*) (void*)> (dlsym (x11, "XFlush"));
            fakeMotion   = reinterpret_cast<int (*) (void*, int, int, int, unsigned long)> (dlsym (xtest, "XTestFakeMotionEvent"));
            fakeButton   = reinterpret_cast<int (*) (void*, unsigned int, int, unsigned long)> (dlsym (xtest, "XTestFakeButtonEvent"));

            if (openDisplay != nullptr && closeDisplay != nullptr && flush != nullptr && fakeMotion != nullptr && fakeButton != nullptr)
                display = openDisplay (nullptr);
        }

        ~Pointer()
        {
            if (display != nullptr)
                closeDisplay (display);

            for (auto* library : { xtest, x11 })
                if (library != nullptr)
                    dlclose (library);
        }

        bool isReady() const noexcept   { return display != nullptr; }

        void moveTo (juce::Point<int> onScreen)    { fakeMotion (display, -1, onScreen.x, onScreen.y, 0); flush (display); }
        void press()                               { fakeButton (display, 1, 1, 0); flush (display); }
        void release()                             { fakeButton (display, 1, 0, 0); flush (display); }

    private:
        void* x11;
        void* xtest;
        void* display = nullptr;
        void* (*openDisplay) (const char*) = nullptr;
        int (*closeDisplay) (void*) = nullptr;
        int (*flush) (void*) = nullptr;
        int (*fakeMotion) (void*, int, int, int, unsigned long) = nullptr;
        int (*fakeButton) (void*, unsigned int, int, unsigned long) = nullptr;
    };

    // Where the plug-in's window has its controls at 760 by 500: the buttons'
    // row runs from y 234 to 282, six buttons 111 pixels wide 8 apart from
    // x 26; the knobs' columns, 78 pixels wide from x 26, start at y 313 with
    // the dial above a 20-pixel text box that ends at y 474.
    const juce::Point<int> speedDial { 143, 383 };
    const juce::Point<int> reverseSwitch { 438, 258 };

    // Indices in the host's parameter list: the plug-in's thirteen come first.
    constexpr int numPluginParameters = 13;
    constexpr int speedIndex = 3;
    constexpr int reverseIndex = 11;

    //==============================================================================
    /** The host's side of the plug-in's parameters: what reached it from the
        plug-in's window, and which parameter the user is touching there, so
        that the automation leaves that one alone, as a DAW in touch mode does. */
    class HostParameters  : private juce::AudioProcessorParameter::Listener
    {
    public:
        explicit HostParameters (juce::AudioPluginInstance& p)  : plugin (p)
        {
            for (auto* parameter : plugin.getParameters())
                parameter->addListener (this);
        }

        ~HostParameters() override
        {
            for (auto* parameter : plugin.getParameters())
                parameter->removeListener (this);
        }

        bool isTouched (int index) const noexcept    { return touched[(size_t) index].load(); }

        GestureLog log;

    private:
        void parameterValueChanged (int index, float) override    { log.note (index, "value", false); }

        void parameterGestureChanged (int index, bool starting) override
        {
            touched[(size_t) index] = starting;
            log.note (index, starting ? "begin" : "end", true);
        }

        juce::AudioPluginInstance& plugin;
        std::array<std::atomic<bool>, 32> touched {};
    };

    //==============================================================================
    /** What the audio thread did inside the plug-in's blocks. */
    struct AudioThreadWork
    {
        std::int64_t blocks = 0;    // counted ones
        RealTimeProbe::Figures figures;
        std::int64_t operatorNewCalls = 0;
        std::vector<const void*> mutexes;

        void print (const char* what) const
        {
            const auto perBlock = [this] (std::int64_t n) { return (double) n / (double) juce::jmax ((std::int64_t) 1, blocks); };
            std::printf ("[ figures  ] %s: %lld blocks; per block %.2f allocations, %.2f operator new, %.2f locks of %d mutexes,"
                         " %.2f system calls\n",
                         what, (long long) blocks, perBlock (figures.allocations), perBlock (operatorNewCalls),
                         perBlock (figures.locks), (int) mutexes.size(), perBlock (figures.systemCalls));
            std::fflush (stdout);
        }
    };

    /** A DAW's audio thread at 48 kHz in blocks of 64 samples. Before each
        block the host writes its automation of the plug-in's thirteen
        parameters, curves that move every block, except the one the user is
        touching. Each block is counted once the first few have run: those
        set up what a thread needs once (JUCE's host sizes its buffer lists,
        the module's thread-local variables get their storage). */
    class AutomatingAudioThread
    {
    public:
        static constexpr double sampleRate = 48000.0;
        static constexpr int blockSize = 64;
        static constexpr int uncountedBlocks = 16;

        AutomatingAudioThread (juce::AudioPluginInstance& p, const HostParameters& h)
            : plugin (p), host (h), parameters (p.getParameters().begin(), p.getParameters().end()),
              thread ([this] { run(); })
        {
        }

        ~AutomatingAudioThread()
        {
            if (thread.joinable())
                finish();
        }

        std::int64_t blocksSoFar() const noexcept   { return blockCount.load(); }

        AudioThreadWork finish()
        {
            stopping = true;
            thread.join();
            return work;
        }

    private:
        static float automatedValue (int index, std::int64_t block)
        {
            const auto phase = (double) block / 50.0 + (double) index / numPluginParameters;
            return (float) (0.5 + 0.4 * std::sin (juce::MathConstants<double>::twoPi * phase));
        }

        void run()
        {
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / sampleRate));
            auto nextBlock = Clock::now();

            for (std::int64_t block = 0; ! stopping.load(); ++block)
            {
                for (int i = 0; i < numPluginParameters; ++i)
                    if (! host.isTouched (i))
                        parameters[(size_t) i]->setValue (automatedValue (i, block));

                buffer.clear();

                if (block < uncountedBlocks)
                {
                    plugin.processBlock (buffer, midi);
                }
                else
                {
                    const RealTimeProbe::Scope probe;
                    const AllocationCounter::Scope allocations;
                    plugin.processBlock (buffer, midi);
                    work.figures += probe.figures();
                    work.operatorNewCalls += allocations.count();
                    ++work.blocks;
                }

                ++blockCount;
                nextBlock += period;
                std::this_thread::sleep_until (nextBlock);
            }

            work.mutexes = RealTimeProbe::mutexesLockedOnThisThread();
        }

        juce::AudioPluginInstance& plugin;
        const HostParameters& host;
        const std::vector<juce::AudioProcessorParameter*> parameters;
        std::atomic<bool> stopping { false };
        std::atomic<std::int64_t> blockCount { 0 };
        AudioThreadWork work;
        std::thread thread;
    };

    /** The built plug-in as a host prepares it for the automating audio
        thread, and the host's side of its parameters. Needs a display. */
    class AutomatedPlugin  : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            if (! haveDisplay())
                GTEST_SKIP() << "needs an X display (wendlow.sh test provides one)";

            plugin = createBuiltPlugin();
            ASSERT_NE (plugin, nullptr);
            plugin->prepareToPlay (AutomatingAudioThread::sampleRate, AutomatingAudioThread::blockSize);
            host = std::make_unique<HostParameters> (*plugin);
        }

        void TearDown() override
        {
            host.reset();

            if (plugin != nullptr)
                plugin->releaseResources();
        }

        std::unique_ptr<juce::AudioPluginInstance> plugin;
        std::unique_ptr<HostParameters> host;
    };
}

TEST (HostedEditor, OpensAt760By500AndKeepsItsResizeLimits)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (wendlow.sh test provides one)";

    auto plugin = createBuiltPlugin();
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());

    {
        ShownEditor shown (*plugin);
        ASSERT_NE (shown.editor, nullptr);

        EXPECT_EQ (shown.sizeBeforeShowing.getWidth(), 760);
        EXPECT_EQ (shown.sizeBeforeShowing.getHeight(), 500);
        EXPECT_EQ (shown.editor->getWidth(), 760);
        EXPECT_EQ (shown.editor->getHeight(), 500);
        EXPECT_TRUE (shown.editor->isShowing());

        // The host asks for sizes; the plug-in's view holds them to its limits.
        struct Case { const char* name; int width, height, expectedWidth, expectedHeight; };

        const Case cases[] {
            { "in between",   900,  600,  900, 600 },
            { "too small",    400,  300,  660, 440 },
            { "too large",   2000, 2000, 1040, 680 },
            { "back",         760,  500,  760, 500 },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            shown.editor->setSize (c.width, c.height);
            runMessagesFor (std::chrono::milliseconds (100));
            EXPECT_EQ (shown.editor->getWidth(), c.expectedWidth);
            EXPECT_EQ (shown.editor->getHeight(), c.expectedHeight);
        }

        shown.editor->setSize (1000, 650);
        runMessagesFor (std::chrono::milliseconds (100));
    }

    // The window stores nothing of its size: the next one opens as new.
    ShownEditor reopened (*plugin);
    ASSERT_NE (reopened.editor, nullptr);
    EXPECT_EQ (reopened.editor->getWidth(), 760);
    EXPECT_EQ (reopened.editor->getHeight(), 500);
}

// The pointer is the X server's one: these tests run alone (tests/host/CMakeLists.txt).
class HostedEditorUnderThePointer  : public AutomatedPlugin {};
class HostedEditorAutomated  : public AutomatedPlugin {};

TEST_F (HostedEditorUnderThePointer, HostAutomationWithTheWindowOpenPostsNothingFromTheAudioThread)
{
    constexpr int blocksPerRun = 300;

    // The automation alone, without the window.
    AudioThreadWork closed;
    {
        AutomatingAudioThread audio (*plugin, *host);
        runMessagesUntil ([&] { return audio.blocksSoFar() >= blocksPerRun; });
        closed = audio.finish();
    }

    // The same with the window open, while the user turns a knob and flips a switch.
    AudioThreadWork open;
    {
        ShownEditor shown (*plugin);
        ASSERT_NE (shown.editor, nullptr);
        Pointer pointer;
        ASSERT_TRUE (pointer.isReady()) << "no XTest pointer on the display";

        AutomatingAudioThread audio (*plugin, *host);
        runMessagesUntil ([&] { return audio.blocksSoFar() >= 30; });

        const auto dial = shown.editor->localPointToGlobal (speedDial);
        pointer.moveTo (dial);
        runMessagesFor (std::chrono::milliseconds (50));
        pointer.press();
        runMessagesFor (std::chrono::milliseconds (50));

        for (int step = 1; step <= 8; ++step)
        {
            pointer.moveTo (dial.translated (0, -5 * step));
            runMessagesFor (std::chrono::milliseconds (25));
        }

        pointer.release();
        runMessagesFor (std::chrono::milliseconds (50));

        pointer.moveTo (shown.editor->localPointToGlobal (reverseSwitch));
        runMessagesFor (std::chrono::milliseconds (50));
        pointer.press();
        runMessagesFor (std::chrono::milliseconds (30));
        pointer.release();

        runMessagesUntil ([&] { return audio.blocksSoFar() >= blocksPerRun; });
        open = audio.finish();
    }

    closed.print ("window closed");
    open.print ("window open  ");

    // The probe sees the module's own calls: each automated change takes its
    // parameter's listener lock.
    EXPECT_GE (closed.figures.locks, numPluginParameters * closed.blocks);
    EXPECT_EQ (closed.figures.allocations, 0);
    EXPECT_EQ (closed.figures.systemCalls, 0);

    // The window adds nothing to the audio thread: a message posted to the
    // message thread would take the queue's lock, grow its array and write to
    // its wake-up socket.
    EXPECT_EQ (open.operatorNewCalls, 0);
    EXPECT_EQ (open.figures.allocations, 0);
    EXPECT_EQ (open.figures.systemCalls, 0);

    for (auto* mutex : open.mutexes)
        EXPECT_NE (std::find (closed.mutexes.begin(), closed.mutexes.end(), mutex), closed.mutexes.end())
            << "the audio thread locked a mutex that it never locks without the window";

    // The host saw the user's gestures, from the message thread.
    const std::vector<std::string> gesture { "begin", "value", "end" };
    EXPECT_EQ (host->log.callsFor (speedIndex), gesture);
    EXPECT_EQ (host->log.callsFor (reverseIndex), gesture);
    EXPECT_EQ (host->log.gestureCallsOffTheMessageThread(), 0);
}

TEST_F (HostedEditorAutomated, OpensAndClosesRepeatedlyWhileTheHostAutomates)
{
    AudioThreadWork work;
    {
        AutomatingAudioThread audio (*plugin, *host);

        for (int round = 0; round < 8; ++round)
        {
            ShownEditor shown (*plugin);
            ASSERT_NE (shown.editor, nullptr);
            runMessagesFor (std::chrono::milliseconds (100));
        }

        work = audio.finish();
    }

    EXPECT_GT (work.blocks, 0);
    EXPECT_EQ (work.operatorNewCalls, 0);
    EXPECT_EQ (work.figures.allocations, 0);
    EXPECT_EQ (work.figures.systemCalls, 0);
}
