#include "HostedPlugin.h"
#include "tests/support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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
