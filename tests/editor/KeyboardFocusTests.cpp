#include "support/EditorFixture.h"
#include "support/ThreadSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <tuple>

#include <dlfcn.h>

namespace
{
    // The posted messages: the clicks that a focused button posts to itself
    // on Return, and the commit of a knob's text box.
    using ThreadSupport::runPendingMessages;

    /** JUCE's mouse handling reads the pointer's place on the screen from the
        X server, so the clicks need one, though the windows here are not its. */
    bool haveDisplay()
    {
        const auto* display = std::getenv ("DISPLAY");
        return display != nullptr && *display != 0;
    }

    /** Outside a JUCEApplication JUCE keeps Xlib's default error handler, which
        ends the process on the first error reply; JUCE's cursor calls give one
        for these windows, which have no X window behind them. */
    void ignoreXErrors()
    {
        juce::Desktop::getInstance().getDisplays();     // JUCE has loaded Xlib once this returns

        using Handler = int (*) (void*, void*);

        if (auto* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_NOLOAD))
            if (auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (dlsym (x11, "XSetErrorHandler")))
                setHandler ([] (void*, void*) { return 0; });
    }

    /** A window of the tests' own, always the active one: JUCE's focus logic
        runs as in the window that a user types into, and no other test or
        program on the X server can take the focus away in between. */
    class ActiveWindowPeer  : public juce::ComponentPeer
    {
    public:
        using ComponentPeer::localToGlobal, ComponentPeer::globalToLocal;

        ActiveWindowPeer (juce::Component& c, int flags)  : ComponentPeer (c, flags) {}

        bool isFocused() const override                                     { return true; }
        void grabFocus() override                                           {}
        void toFront (bool) override                                        {}
        void toBehind (ComponentPeer*) override                             {}

        void setBounds (const juce::Rectangle<int>& newBounds, bool) override   { bounds = newBounds; }
        juce::Rectangle<int> getBounds() const override                     { return bounds; }
        juce::Point<float> localToGlobal (juce::Point<float> p) override    { return p + bounds.getPosition().toFloat(); }
        juce::Point<float> globalToLocal (juce::Point<float> p) override    { return p - bounds.getPosition().toFloat(); }
        bool contains (juce::Point<int> p, bool) const override             { return bounds.withZeroOrigin().contains (p); }

        void* getNativeHandle() const override                              { return nullptr; }
        void setVisible (bool) override                                     {}
        void setTitle (const juce::String&) override                        {}
        void setMinimised (bool) override                                   {}
        bool isMinimised() const override                                   { return false; }
        void setFullScreen (bool) override                                  {}
        bool isFullScreen() const override                                  { return false; }
        void setIcon (const juce::Image&) override                          {}
        OptionalBorderSize getFrameSizeIfPresent() const override           { return {}; }
        juce::BorderSize<int> getFrameSize() const override                 { return {}; }
        bool setAlwaysOnTop (bool) override                                 { return false; }
        void repaint (const juce::Rectangle<int>&) override                 {}
        void performAnyPendingRepaintsNow() override                        {}
        void setAlpha (float) override                                      {}
        juce::StringArray getAvailableRenderingEngines() override           { return {}; }
        void textInputRequired (juce::Point<int>, juce::TextInputTarget&) override {}

    private:
        juce::Rectangle<int> bounds;
    };

    /** The two kinds of window that hold the editor. The standalone program's
        is a top-level window that wants the keyboard focus itself and comes to
        the front on a click. A plug-in host's view, as JUCE's VST3 wrapper
        builds it, comes to the front on a click too but wants no focus, so it
        hands the focus on to the first component inside that wants it. */
    enum class Host { program, pluginView };

    const char* nameOf (Host host)  { return host == Host::program ? "program window" : "plug-in view"; }

    struct ProgramWindow  : public juce::DocumentWindow
    {
        ProgramWindow()  : DocumentWindow ("Wendlow", juce::Colours::black, allButtons, false)
        {
            setDropShadowEnabled (false);
        }

        juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new ActiveWindowPeer (*this, styleFlags); }
    };

    struct PluginView  : public juce::Component
    {
        PluginView()
        {
            setOpaque (true);
            setBroughtToFrontOnMouseClick (true);
        }

        juce::ComponentPeer* createNewPeer (int styleFlags, void*) override { return new ActiveWindowPeer (*this, styleFlags); }
    };

    /** The editor in a host's window on the desktop, with mouse and keys
        delivered through the window's peer as the window system delivers them. */
    class ShownEditor
    {
    public:
        ShownEditor (juce::Component& editorToShow, Host host)  : editor (editorToShow)
        {
            ignoreXErrors();

            if (host == Host::program)
            {
                auto window = std::make_unique<ProgramWindow>();
                window->setContentNonOwned (&editor, true);
                window->addToDesktop();
                top = std::move (window);
            }
            else
            {
                top = std::make_unique<PluginView>();
                top->setSize (editor.getWidth(), editor.getHeight());
                top->addAndMakeVisible (editor);
                top->addToDesktop (0);
            }

            top->setVisible (true);
            runPendingMessages();

            // Nothing inside holds the focus until the user acts.
            juce::Component::unfocusAllComponents();
        }

        ~ShownEditor()
        {
            if (auto* window = dynamic_cast<juce::DocumentWindow*> (top.get()))
                window->clearContentComponent();
            else
                top->removeChildComponent (&editor);

            runPendingMessages();
        }

        juce::ComponentPeer& peer()     { return *top->getPeer(); }

        /** A left click at a point of the target, in the target's coordinates. */
        void click (juce::Component& target, juce::Point<int> where)
        {
            const auto position = top->getLocalPoint (&target, where).toFloat();

            for (auto buttons : { juce::ModifierKeys(), juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                  juce::ModifierKeys() })
                peer().handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, buttons,
                                         juce::MouseInputSource::defaultPressure,
                                         juce::MouseInputSource::defaultOrientation,
                                         juce::Time::currentTimeMillis());

            runPendingMessages();
        }

        void clickCentreOf (juce::Component& target)    { click (target, target.getLocalBounds().getCentre()); }

        void press (const juce::KeyPress& key)
        {
            peer().handleKeyUpOrDown (true);
            peer().handleKeyPress (key);
            peer().handleKeyUpOrDown (false);
            runPendingMessages();
        }

        void type (const juce::String& text)
        {
            for (auto character : text)
                press (juce::KeyPress (character, {}, character));
        }

    private:
        juce::Component& editor;
        std::unique_ptr<juce::Component> top;
    };

    const juce::KeyPress returnKey { juce::KeyPress::returnKey }, spaceKey { juce::KeyPress::spaceKey },
                         tabKey { juce::KeyPress::tabKey };

    juce::Component* focused()     { return juce::Component::getCurrentlyFocusedComponent(); }

    /** What a stray key could change: the loop, the mailbox and the switches. */
    struct Snapshot
    {
        int state, length;
        float overdub, reverse, sync;

        explicit Snapshot (EditorOverPlayingLoop& t)
            : state (t.access().loopState().load()),
              length (t.access().loopLengthSamples()),
              overdub (t.fixture.rawParameter ("overdub")),
              reverse (t.fixture.rawParameter ("reverse")),
              sync (t.fixture.rawParameter ("sync"))
        {}

        bool operator== (const Snapshot& o) const
        {
            return std::tie (state, length, overdub, reverse, sync) == std::tie (o.state, o.length, o.overdub, o.reverse, o.sync);
        }
    };

    /** Runs a check once in each kind of host window, over a playing loop. */
    template <typename Check>
    void inEachHostWindow (Check&& check)
    {
        for (auto host : { Host::program, Host::pluginView })
        {
            SCOPED_TRACE (nameOf (host));

            EditorOverPlayingLoop t;
            t.fixture.run (512);

            ShownEditor shown (t.editor(), host);
            check (t, shown);
        }
    }
}

//==============================================================================
TEST (KeyboardFocus, NoClickOrActivationLeavesAKeyToACommand)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (wendlow.sh test provides one)";

    using Target = std::function<void (ShownEditor&, EditorOverPlayingLoop&)>;

    struct Case { const char* name; Target act; };

    const Case cases[] {
        // The margin left of the buttons and the band above the tape: bare editor.
        { "background",  [] (auto& s, auto& t) { s.click (t.editor(), { 10, 250 }); } },
        { "above tape",  [] (auto& s, auto& t) { s.click (t.editor(), { 380, 71 }); } },
        { "tape",        [] (auto& s, auto& t) { s.click (t.editor(), { 380, 150 }); } },
        { "title",       [] (auto& s, auto& t) { s.clickCentreOf (t.ui().titleLabel()); } },
        { "knob",        [] (auto& s, auto& t) { s.click (t.ui().feedbackSlider(), { t.ui().feedbackSlider().getWidth() / 2, 20 }); } },
        { "RECORD",      [] (auto& s, auto& t) { s.clickCentreOf (t.ui().recordButton()); } },
        { "OVERDUB",     [] (auto& s, auto& t) { s.clickCentreOf (t.ui().overdubButton()); } },
        { "UNDO DUB",    [] (auto& s, auto& t) { s.clickCentreOf (t.ui().undoDubButton()); } },
        { "REVERSE",     [] (auto& s, auto& t) { s.clickCentreOf (t.ui().reverseButton()); } },
        { "SYNC",        [] (auto& s, auto& t) { s.clickCentreOf (t.ui().syncButton()); } },
        { "CLEAR",       [] (auto& s, auto& t) { s.clickCentreOf (t.ui().clearButton()); } },
        // The window system makes the window the active one, as it does when
        // the user clicks into it from another program.
        { "activation",  [] (auto& s, auto&) { s.peer().handleFocusGain(); } },
    };

    for (auto host : { Host::program, Host::pluginView })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (nameOf (host)) + ", " + c.name);

            EditorOverPlayingLoop t;
            t.fixture.run (512);
            ASSERT_EQ (t.engine().getLoopState(), LoopState::playing);

            ShownEditor shown (t.editor(), host);
            c.act (shown, t);

            // What a click itself asked for is taken before the keys come.
            t.fixture.run (512);
            const Snapshot beforeKeys (t);

            // The focus is nowhere, on the host's window or on the editor,
            // never on one of its children.
            EXPECT_FALSE (t.editor().isParentOf (focused()));

            shown.press (returnKey);
            shown.press (spaceKey);
            EXPECT_EQ (t.access().pendingRequest().load(), static_cast<int> (TransportRequest::none));

            t.fixture.run (512);
            EXPECT_TRUE (Snapshot (t) == beforeKeys);
        }
    }
}

TEST (KeyboardFocus, TabStillReachesRecordAndReturnRecords)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (wendlow.sh test provides one)";

    inEachHostWindow ([] (EditorOverPlayingLoop& t, ShownEditor& shown)
    {
        // A click on the editor gives it the focus, and Tab goes on from there.
        shown.click (t.editor(), { 10, 250 });
        EXPECT_EQ (focused(), &t.editor());

        shown.press (tabKey);
        EXPECT_EQ (focused(), &t.ui().recordButton());

        // A click elsewhere takes the focus off the command again.
        shown.click (t.editor(), { 10, 250 });
        EXPECT_EQ (focused(), &t.editor());
        shown.press (returnKey);
        EXPECT_EQ (t.access().pendingRequest().load(), static_cast<int> (TransportRequest::none));

        shown.press (tabKey);
        ASSERT_EQ (focused(), &t.ui().recordButton());

        shown.press (returnKey);
        EXPECT_EQ (t.access().pendingRequest().load(), static_cast<int> (TransportRequest::record));

        t.fixture.run (512);
        EXPECT_EQ (t.engine().getLoopState(), LoopState::recording);
    });
}

TEST (KeyboardFocus, AClickIntoAKnobsBoxStillOpensItForTyping)
{
    if (! haveDisplay())
        GTEST_SKIP() << "needs an X display (wendlow.sh test provides one)";

    inEachHostWindow ([] (EditorOverPlayingLoop& t, ShownEditor& shown)
    {
        ASSERT_NE (EditorAccess::textBoxOf (t.ui().feedbackSlider()), nullptr);
        auto& box = *EditorAccess::textBoxOf (t.ui().feedbackSlider());
        ASSERT_EQ (box.getText(), "92%");

        shown.clickCentreOf (box);
        auto* field = box.getCurrentTextEditor();
        ASSERT_NE (field, nullptr);
        EXPECT_EQ (focused(), field);

        // The whole text is selected, so typing replaces it.
        shown.type ("50");
        shown.press (returnKey);

        EXPECT_EQ (box.getCurrentTextEditor(), nullptr);
        EXPECT_EQ (box.getText(), "50%");
        EXPECT_NEAR (t.fixture.rawParameter ("feedback"), 0.5f, 1.0e-6f);

        // The box keeps the focus; a further Return or Space reaches no command.
        const Snapshot afterTyping (t);
        shown.press (returnKey);
        shown.press (spaceKey);
        EXPECT_EQ (t.access().pendingRequest().load(), static_cast<int> (TransportRequest::none));
        t.fixture.run (512);
        EXPECT_TRUE (Snapshot (t) == afterTyping);
    });
}
