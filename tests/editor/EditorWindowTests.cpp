/*
 * Checks the editor window as a host would first see it: its size limits, its children and their
 * order, fonts, colours, text formats, focus rules, the two-way link between controls and
 * parameters, the requests its command buttons post, and what closing the window does to the
 * engine. Each test gets a fresh engine and editor from EditorFixture and reaches the editor's
 * private members through ui() and the engine's shared atomics through access(). Some tests call
 * closeEditor() and openEditor() to change engine state before an editor is built, or to check
 * that a new editor starts from that state.
 */
#include "support/EditorFixture.h"

#include <gtest/gtest.h>

namespace
{
    // Expected ARGB words, compared exactly with Colour::getARGB(), so a colour that differs in
    // any channel, alpha included, fails.
    constexpr juce::uint32 textArgb = 0xffebdcb5, textDimArgb = 0xff8c816a, accentArgb = 0xffe86837;

    /** A prepared engine and the editor its createEditor makes, as a host holds them. */
    class EditorWindow  : public ::testing::Test,
                          protected EditorFixture {};
}

//==============================================================================
TEST_F (EditorWindow, OpensAt760By500AndResizesWithinItsLimits)
{
    EXPECT_EQ (editor().getWidth(), 760);
    EXPECT_EQ (editor().getHeight(), 500);
    EXPECT_TRUE (editor().isResizable());

    // ASSERT rather than EXPECT: the limits below dereference the constrainer, so a null one must
    // end the test here.
    auto* constrainer = editor().getConstrainer();
    ASSERT_NE (constrainer, nullptr);
    EXPECT_EQ (constrainer->getMinimumWidth(), 660);
    EXPECT_EQ (constrainer->getMinimumHeight(), 440);
    EXPECT_EQ (constrainer->getMaximumWidth(), 1040);
    EXPECT_EQ (constrainer->getMaximumHeight(), 680);
    // A ratio of 0.0 means the constrainer keeps no fixed aspect ratio, so width and height are
    // clamped each on its own, as the cases below show.
    EXPECT_EQ (constrainer->getFixedAspectRatio(), 0.0);

    struct Case { const char* name; int width, height, expectedWidth, expectedHeight; };

    // Each dimension is clamped separately: 2000 by 2000 becomes 1040 by 680, not a scaled copy of
    // the request, and 400 by 300 becomes 660 by 440.
    const Case cases[] {
        { "too small",   400, 300,  660, 440 },
        { "too large",  2000, 2000, 1040, 680 },
        { "in between",  900, 600,  900, 600 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // setBoundsConstrained routes the rectangle through the constrainer; a plain setBounds
        // would apply the requested size unchanged.
        editor().setBoundsConstrained ({ 0, 0, c.width, c.height });
        EXPECT_EQ (editor().getWidth(), c.expectedWidth);
        EXPECT_EQ (editor().getHeight(), c.expectedHeight);
    }

    // The corner resizer sits in front of everything.
    auto* corner = dynamic_cast<juce::ResizableCornerComponent*> (editor().getChildren().getLast());
    // The last child is the frontmost one in JUCE's child order, so this finds the resizer only if
    // it was added after every other child.
    ASSERT_NE (corner, nullptr);
    EXPECT_TRUE (corner->isAlwaysOnTop());

    // A new editor keeps nothing of the last one's size.
    closeEditor();
    // The loop above left the editor at 900 by 600; the new editor must come back at the origin at
    // 760 by 500.
    openEditor();
    EXPECT_EQ (editor().getBounds(), juce::Rectangle<int> (0, 0, 760, 500));
}

TEST_F (EditorWindow, AddsItsChildrenBackToFrontAllVisibleWithItsLookAndFeel)
{
    auto& a = ui();

    // Listed back to front: each entry's position in this vector must equal its child index in the
    // editor.
    const std::vector<juce::Component*> expected {
        &a.titleLabel(), &a.subtitleLabel(), &a.statusLabel(),
        &a.recordButton(), &a.undoDubButton(), &a.clearButton(),
        &a.overdubButton(), &a.reverseButton(), &a.syncButton(),
        &a.lengthSlider(), &a.lengthLabel(), &a.syncLengthSlider(),
        &a.speedSlider(), &a.speedLabel(), &a.feedbackSlider(), &a.feedbackLabel(),
        &a.wowSlider(), &a.wowLabel(), &a.flutterSlider(), &a.flutterLabel(),
        &a.ageSlider(), &a.ageLabel(), &a.driveSlider(), &a.driveLabel(),
        &a.mixSlider(), &a.mixLabel(), &a.outputSlider(), &a.outputLabel(),
    };

    // ASSERT so the loop below never indexes past the children; the one extra child is the corner
    // resizer checked by the previous test.
    ASSERT_EQ (editor().getNumChildComponents(), (int) expected.size() + 1);   // and the corner resizer

    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        // An exact index, so adding any child in another order fails here.
        EXPECT_EQ (editor().getChildComponent ((int) i), expected[i]);
        EXPECT_TRUE (expected[i]->isVisible());
        // Compares addresses: each child must use the very LookAndFeel object that ui() exposes,
        // not merely one of the same type.
        EXPECT_EQ (&expected[i]->getLookAndFeel(), &a.tapeLookAndFeel());
        // No child claims to be opaque, so the editor's own painting stays visible behind each of
        // them.
        EXPECT_FALSE (expected[i]->isOpaque());
    }

    EXPECT_EQ (&editor().getLookAndFeel(), &a.tapeLookAndFeel());
    EXPECT_FALSE (editor().isOpaque());
}

TEST_F (EditorWindow, LabelsShowTheirTextsInTheirFontsAndColours)
{
    auto& a = ui();

    struct Case
    {
        const char* name;
        juce::Label& label;
        const char* text;
        float height;
        bool bold;
        juce::uint32 colour;
        juce::Justification justification;
    };

    // The status label starts with no text, but its font and colour are checked all the same.
    const Case cases[] {
        { "title",    a.titleLabel(),    "Wendlow",                     25.0f, true,  textArgb,    juce::Justification::centredLeft },
        { "subtitle", a.subtitleLabel(), "CAPTURE  /  WEAR  /  REPEAT", 11.0f, false, textDimArgb, juce::Justification::centredLeft },
        { "status",   a.statusLabel(),   "",                            12.0f, true,  textArgb,    juce::Justification::centredRight },
        { "length",   a.lengthLabel(),   "SECONDS",                     11.0f, true,  textDimArgb, juce::Justification::centred },
        { "speed",    a.speedLabel(),    "SPEED",                       11.0f, true,  textDimArgb, juce::Justification::centred },
        { "feedback", a.feedbackLabel(), "FEEDBACK",                    11.0f, true,  textDimArgb, juce::Justification::centred },
        { "wow",      a.wowLabel(),      "WOW",                         11.0f, true,  textDimArgb, juce::Justification::centred },
        { "flutter",  a.flutterLabel(),  "FLUTTER",                     11.0f, true,  textDimArgb, juce::Justification::centred },
        { "age",      a.ageLabel(),      "AGE",                         11.0f, true,  textDimArgb, juce::Justification::centred },
        { "drive",    a.driveLabel(),    "DRIVE",                       11.0f, true,  textDimArgb, juce::Justification::centred },
        { "mix",      a.mixLabel(),      "MIX",                         11.0f, true,  textDimArgb, juce::Justification::centred },
        { "output",   a.outputLabel(),   "OUTPUT",                      11.0f, true,  textDimArgb, juce::Justification::centred },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.label.getText(), juce::String (c.text));

        const auto font = c.label.getFont();
        // EXPECT_FLOAT_EQ allows a few units in the last place, so a computed height close to the
        // expected one still passes.
        EXPECT_FLOAT_EQ (font.getHeight(), c.height);
        EXPECT_EQ (font.isBold(), c.bold);
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (font.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

        // Checked first because findColour alone would also return a colour inherited from the
        // LookAndFeel; this proves the label sets its own text colour.
        EXPECT_TRUE (c.label.isColourSpecified (juce::Label::textColourId));
        EXPECT_EQ (c.label.findColour (juce::Label::textColourId).getARGB(), c.colour);
        EXPECT_EQ (c.label.getJustificationType(), c.justification);
        // Labels are display only, so a click never opens an editor over them.
        EXPECT_FALSE (c.label.isEditable());
    }
}

TEST_F (EditorWindow, ButtonsStartWithTheirTextsStatesAndColours)
{
    auto& a = ui();

    struct Case { const char* name; juce::Button& button; const char* text; bool enabled, on; };

    // Only the undo-dub button starts disabled, and only the sync switch starts on.
    const Case cases[] {
        { "record",   a.recordButton(),  "RECORD",   true,  false },
        { "undo dub", a.undoDubButton(), "UNDO DUB", false, false },
        { "clear",    a.clearButton(),   "CLEAR",    true,  false },
        { "overdub",  a.overdubButton(), "OVERDUB",  true,  false },
        { "reverse",  a.reverseButton(), "REVERSE",  true,  false },
        { "sync",     a.syncButton(),    "SYNC",     true,  true },    // "sync" defaults to on
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.button.getButtonText(), juce::String (c.text));
        EXPECT_EQ (c.button.isEnabled(), c.enabled);
        EXPECT_EQ (c.button.getToggleState(), c.on);
    }

    // Only the record button carries an on-colour of its own; the others take
    // the look-and-feel's, which is the same accent.
    EXPECT_TRUE (a.recordButton().isColourSpecified (juce::TextButton::buttonOnColourId));
    // The record button's own on-colour must be exactly the accent value.
    EXPECT_EQ (a.recordButton().findColour (juce::TextButton::buttonOnColourId).getARGB(), accentArgb);
    EXPECT_FALSE (a.clearButton().isColourSpecified (juce::TextButton::buttonOnColourId));
    EXPECT_FALSE (a.undoDubButton().isColourSpecified (juce::TextButton::buttonOnColourId));

    // Toggle buttons flip themselves on a click; the command buttons do not.
    EXPECT_TRUE (a.overdubButton().getClickingTogglesState());
    // The record button does not toggle itself on a click, so its on state can change only when
    // the editor sets it.
    EXPECT_FALSE (a.recordButton().getClickingTogglesState());
}

TEST_F (EditorWindow, UndoDubStartsDisabledEvenOverAnExistingUndoCopy)
{
    closeEditor();
    // Set while no editor exists, so the next editor is built over a loop that is playing and has
    // an undo copy.
    access().undoAvailable() = true;
    access().loopState() = static_cast<int> (LoopState::playing);
    openEditor();

    // None of these checks runs a message loop, so no timer tick has happened yet and the controls
    // still show their starting state, not the engine's.
    EXPECT_FALSE (ui().undoDubButton().isEnabled());
    EXPECT_EQ (ui().recordButton().getButtonText(), "RECORD");
    EXPECT_FALSE (ui().recordButton().getToggleState());
    EXPECT_EQ (ui().statusLabel().getText(), "");

    // Both length knobs show until the first tick; the musical one in front.
    EXPECT_TRUE (ui().lengthSlider().isVisible());
    EXPECT_TRUE (ui().syncLengthSlider().isVisible());
    // A higher child index is further in front, so the sync-length knob covers the seconds knob
    // while both show.
    EXPECT_GT (editor().getIndexOfChildComponent (&ui().syncLengthSlider()),
               editor().getIndexOfChildComponent (&ui().lengthSlider()));
}

TEST_F (EditorWindow, KnobsAreRotaryWithEditableTextBoxesAndSuffixes)
{
    auto& a = ui();

    struct Case { const char* name; juce::Slider& knob; int boxWidth; const char* suffix; };

    const Case cases[] {
        { "length",     a.lengthSlider(),     72, " s" },
        { "syncLength", a.syncLengthSlider(), 82, "" },
        { "speed",      a.speedSlider(),      72, "x" },
        { "feedback",   a.feedbackSlider(),   72, "%" },
        { "wow",        a.wowSlider(),        72, "%" },
        { "flutter",    a.flutterSlider(),    72, "%" },
        { "age",        a.ageSlider(),        72, "%" },
        { "drive",      a.driveSlider(),      72, "%" },
        { "mix",        a.mixSlider(),        72, "%" },
        { "output",     a.outputSlider(),     72, " dB" },
    };

    // A default-constructed Slider gives JUCE's default rotary angles, which every knob must keep
    // unchanged.
    const auto defaults = juce::Slider().getRotaryParameters();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.knob.getSliderStyle(), juce::Slider::RotaryHorizontalVerticalDrag);
        EXPECT_EQ (c.knob.getTextBoxPosition(), juce::Slider::TextBoxBelow);
        EXPECT_TRUE (c.knob.isTextBoxEditable());
        EXPECT_EQ (c.knob.getTextBoxWidth(), c.boxWidth);
        // All knob text boxes are 20 pixels high; only the sync-length box is wider, at 82 rather
        // than 72.
        EXPECT_EQ (c.knob.getTextBoxHeight(), 20);
        EXPECT_EQ (c.knob.getTextValueSuffix(), juce::String (c.suffix));

        const auto rotary = c.knob.getRotaryParameters();
        EXPECT_EQ (rotary.startAngleRadians, defaults.startAngleRadians);
        EXPECT_EQ (rotary.endAngleRadians, defaults.endAngleRadians);
        EXPECT_EQ (rotary.stopAtEnd, defaults.stopAtEnd);
        // With velocity mode off, a drag's distance, not its speed, sets how far the knob turns.
        EXPECT_FALSE (c.knob.getVelocityBasedMode());
    }
}

TEST_F (EditorWindow, KnobTextBoxesAreBareCreamText)
{
    auto& a = ui();

    for (auto* knob : { &a.lengthSlider(), &a.syncLengthSlider(), &a.speedSlider(), &a.feedbackSlider(),
                        &a.wowSlider(), &a.flutterSlider(), &a.ageSlider(), &a.driveSlider(),
                        &a.mixSlider(), &a.outputSlider() })
    {
        // The trace names each knob by the text it currently shows, since the loop has no other
        // name for it.
        SCOPED_TRACE (knob->getTextFromValue (knob->getValue()));
        // textBoxOf may return null; an ASSERT inside the loop ends the whole test, not just this
        // knob.
        auto* box = EditorAccess::textBoxOf (*knob);
        ASSERT_NE (box, nullptr);
        EXPECT_TRUE (box->isVisible());
        EXPECT_EQ (box->findColour (juce::Label::textColourId).getARGB(), textArgb);
        // The background and outline must be the all-zero ARGB word, whose alpha of zero means
        // nothing is painted behind or around the text.
        EXPECT_EQ (box->findColour (juce::Label::backgroundColourId).getARGB(), 0x00000000u);
        EXPECT_EQ (box->findColour (juce::Label::outlineColourId).getARGB(), 0x00000000u);
        // The TextEditor colour covers the box while the user types in it, so the text keeps the
        // same colour while it is being edited.
        EXPECT_EQ (box->findColour (juce::TextEditor::textColourId).getARGB(), textArgb);
    }
}

TEST_F (EditorWindow, KnobsShowTheParameterTextOrWholePercent)
{
    auto& a = ui();

    // The defaults as the text boxes show them.
    struct Case { const char* name; juce::Slider& knob; const char* shown; };

    const Case cases[] {
        { "length",     a.lengthSlider(),     "5.0 s" },
        { "syncLength", a.syncLengthSlider(), "1 bar" },
        { "speed",      a.speedSlider(),      "1.000x" },
        { "feedback",   a.feedbackSlider(),   "92%" },
        { "wow",        a.wowSlider(),        "12%" },
        { "flutter",    a.flutterSlider(),    "8%" },
        { "age",        a.ageSlider(),        "8%" },
        { "drive",      a.driveSlider(),      "18%" },
        { "mix",        a.mixSlider(),        "100%" },
        { "output",     a.outputSlider(),     "0.0 dB" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Formats the current value the way the slider does, then checks that the box already
        // shows that text before any value has changed.
        EXPECT_EQ (c.knob.getTextFromValue (c.knob.getValue()), juce::String (c.shown));

        // What the box shows from the start, before any value changes.
        auto* box = EditorAccess::textBoxOf (c.knob);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (box->getText(), juce::String (c.shown));
    }

    // Two values away from the defaults, to check the formats beyond their starting text.
    EXPECT_EQ (a.outputSlider().getTextFromValue (-18.0), "-18.0 dB");
    EXPECT_EQ (a.syncLengthSlider().getTextFromValue (6.0), "4 bars");
}

TEST_F (EditorWindow, TextTypedIntoAPercentBoxIsPercent)
{
    auto& a = ui();

    // What the box holds when the user commits it, the value the knob and its
    // parameter take (limited to 0 to 1) and what the box shows afterwards.
    struct Case { const char* typed; double value; const char* shown; };

    // Typed numbers are read as percent: "7" gives 0.07, not 7 limited to 1; "150" is clamped to
    // 1.0 and shows "100%"; text with no number, or nothing at all, gives 0.
    const Case cases[] {
        { "50",     0.5,   "50%" },
        { "50%",    0.5,   "50%" },
        { " 50 % ", 0.5,   "50%" },
        { "0",      0.0,   "0%" },
        { "100",    1.0,   "100%" },
        { "92%",    0.92,  "92%" },
        { "7",      0.07,  "7%" },
        { "+25",    0.25,  "25%" },
        { "150",    1.0,   "100%" },
        { "-20",    0.0,   "0%" },
        { "abc",    0.0,   "0%" },
        { "",       0.0,   "0%" },
        { "%",      0.0,   "0%" },
    };

    struct Knob { juce::Slider& knob; const char* id; };

    // The six knobs whose boxes show whole percent; the speed, output and length knobs use other
    // formats and are checked after the loop.
    const Knob knobs[] {
        { a.feedbackSlider(), "feedback" }, { a.wowSlider(), "wow" }, { a.flutterSlider(), "flutter" },
        { a.ageSlider(), "age" },           { a.driveSlider(), "drive" }, { a.mixSlider(), "mix" },
    };

    for (const auto& k : knobs)
    {
        auto* box = EditorAccess::textBoxOf (k.knob);
        ASSERT_NE (box, nullptr);

        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (k.id) + " <- \"" + c.typed + "\"");

            // From a value that none of the cases gives, so every commit shows.
            fixture.setParameter (k.id, 0.33f);
            // The test checks this right after setting the parameter, without running a message
            // loop, so the box must already show the host's value.
            ASSERT_EQ (box->getText(), "33%");

            // A synchronous notification makes the label's listeners, the slider's text box commit
            // among them, run before setText returns.
            box->setText (c.typed, juce::sendNotificationSync);

            EXPECT_NEAR (k.knob.getValue(), c.value, 1.0e-6);
            // The parameter must hold the parsed value as well, so the typed text reaches the
            // engine and not just the knob.
            EXPECT_NEAR (fixture.rawParameter (k.id), (float) c.value, 1.0e-6f);
            EXPECT_EQ (box->getText(), juce::String (c.shown));
        }

        // The mirror of the box's own text: what it shows for each whole
        // percent reads back as that value.
        for (int percent = 0; percent <= 100; ++percent)
        {
            // Each of the 101 whole percents, from 0.0 to 1.0, must survive formatting and parsing
            // back within the few units in the last place that EXPECT_DOUBLE_EQ allows.
            const auto value = percent / 100.0;
            EXPECT_DOUBLE_EQ (k.knob.getValueFromText (k.knob.getTextFromValue (value)), value) << percent;
        }
    }

    // The other knobs keep their parameters' own reading.
    EXPECT_NEAR (a.speedSlider().getValueFromText ("1.5x"), 1.5, 1.0e-6);
    EXPECT_NEAR (a.outputSlider().getValueFromText ("-6 dB"), -6.0, 1.0e-6);
    EXPECT_NEAR (a.lengthSlider().getValueFromText ("2.5 s"), 2.5, 1.0e-6);
}

TEST_F (EditorWindow, ClicksLeaveTheKeyboardFocusToTheEditorAlone)
{
    // The editor takes the focus on a click and handles no key; a click on a
    // child leaves the focus where it is, so no click can leave it on a
    // command. The buttons still take the focus from Tab.
    EXPECT_TRUE (editor().getWantsKeyboardFocus());
    // A click on the editor's background moves the keyboard focus to the editor itself.
    EXPECT_TRUE (editor().getMouseClickGrabsKeyboardFocus());

    // Every child is checked, the corner resizer included.
    for (auto* child : editor().getChildren())
    {
        SCOPED_TRACE (editor().getIndexOfChildComponent (child));
        EXPECT_FALSE (child->getMouseClickGrabsKeyboardFocus());
    }

    auto& a = ui();

    // The undo-dub button, which starts disabled, is left out of this list.
    for (auto* button : std::initializer_list<juce::Button*> { &a.recordButton(), &a.overdubButton(), &a.reverseButton(),
                                                              &a.syncButton(), &a.clearButton() })
    {
        SCOPED_TRACE (button->getButtonText());
        EXPECT_TRUE (button->getWantsKeyboardFocus());
    }

    // The knobs' boxes stay open to a click and to Tab.
    for (auto* knob : { &a.lengthSlider(), &a.feedbackSlider(), &a.outputSlider() })
    {
        auto* box = EditorAccess::textBoxOf (*knob);
        ASSERT_NE (box, nullptr);
        // A single click opens the box for typing, and the box can also take the focus from Tab.
        EXPECT_TRUE (box->isEditableOnSingleClick());
        EXPECT_TRUE (box->getWantsKeyboardFocus());
    }
}

TEST_F (EditorWindow, KnobsAndParametersFollowEachOther)
{
    auto& a = ui();

    // Each knob with a value inside its parameter's range, and a second one
    // that the host sets.
    struct Case { const char* name; juce::Slider& knob; const char* id; double start, end, fromKnob, fromHost; };

    // start and end are the knob's range, fromKnob is a value set by turning the knob, and
    // fromHost a different value set on the parameter.
    const Case cases[] {
        { "length",     a.lengthSlider(),     "length",     1.0,   10.0, 2.5,   7.3 },
        { "syncLength", a.syncLengthSlider(), "syncLength", 0.0,   6.0,  2.0,   6.0 },
        { "speed",      a.speedSlider(),      "speed",      0.25,  2.0,  0.5,   1.5 },
        { "feedback",   a.feedbackSlider(),   "feedback",   0.0,   1.0,  0.25,  0.75 },
        { "wow",        a.wowSlider(),        "wow",        0.0,   1.0,  0.3,   0.6 },
        { "flutter",    a.flutterSlider(),    "flutter",    0.0,   1.0,  0.4,   0.9 },
        { "age",        a.ageSlider(),        "age",        0.0,   1.0,  0.5,   0.2 },
        { "drive",      a.driveSlider(),      "drive",      0.0,   1.0,  0.7,   0.1 },
        { "mix",        a.mixSlider(),        "mix",        0.0,   1.0,  0.35,  0.65 },
        { "output",     a.outputSlider(),     "output",     -18.0, 6.0,  -6.0,  3.5 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_DOUBLE_EQ (c.knob.getMinimum(), c.start);
        EXPECT_DOUBLE_EQ (c.knob.getMaximum(), c.end);
        // Checked for exact equality: before anything moves, each knob shows its parameter's raw
        // value.
        EXPECT_DOUBLE_EQ (c.knob.getValue(), (double) fixture.rawParameter (c.id));

        // A synchronous notification, so the parameter must already hold the knob's value when the
        // next line reads it.
        c.knob.setValue (c.fromKnob, juce::sendNotificationSync);
        EXPECT_NEAR (fixture.rawParameter (c.id), c.fromKnob, 1.0e-6);

        fixture.setParameter (c.id, (float) c.fromHost);
        // The knob follows the host's value without the test running a message loop.
        EXPECT_NEAR (c.knob.getValue(), c.fromHost, 1.0e-6);
    }

    struct SwitchCase { const char* name; juce::Button& button; const char* id; };

    const SwitchCase switches[] {
        { "overdub", a.overdubButton(), "overdub" },
        { "reverse", a.reverseButton(), "reverse" },
        { "sync",    a.syncButton(),    "sync" },
    };

    for (const auto& c : switches)
    {
        SCOPED_TRACE (c.name);

        // Switches through on, off and on, so both transitions are checked; the sync switch starts
        // on, so its first step changes nothing.
        for (bool on : { true, false, true })
        {
            c.button.setToggleState (on, juce::sendNotificationSync);
            // Raw switch values are exactly 1.0 and 0.0, so an exact comparison holds.
            EXPECT_EQ (fixture.rawParameter (c.id), on ? 1.0f : 0.0f);
        }

        for (bool on : { false, true, false })
        {
            fixture.setParameter (c.id, on ? 1.0f : 0.0f);
            EXPECT_EQ (c.button.getToggleState(), on);
        }
    }
}

TEST_F (EditorWindow, CommandButtonsPostTheirRequests)
{
    auto& a = ui();

    struct Case { const char* name; juce::Button& button; LoopState state; bool undoCopy; TransportRequest posted; };

    const Case cases[] {
        { "record over empty",     a.recordButton(),  LoopState::empty,     false, TransportRequest::record },
        { "record over a loop",    a.recordButton(),  LoopState::playing,   false, TransportRequest::record },
        { "record while armed",    a.recordButton(),  LoopState::armed,     false, TransportRequest::stop },
        { "record while taking",   a.recordButton(),  LoopState::recording, false, TransportRequest::stop },
        { "clear",                 a.clearButton(),   LoopState::playing,   false, TransportRequest::clear },
        { "undo dub with a copy",  a.undoDubButton(), LoopState::playing,   true,  TransportRequest::undoDub },
        { "undo dub without copy", a.undoDubButton(), LoopState::playing,   false, TransportRequest::none },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Reset before every case, so a request left over from an earlier case cannot pass for
        // this case's request.
        access().pendingRequest() = static_cast<int> (TransportRequest::none);
        access().loopState() = static_cast<int> (c.state);
        access().undoAvailable() = c.undoCopy;
        // Overdub is switched on in every case, so the checks below can see that only undo dub
        // turns it off.
        fixture.setParameter ("overdub", 1.0f);

        ASSERT_TRUE (c.button.onClick != nullptr);
        // Calling onClick directly runs the handler even though the undo-dub button is disabled,
        // so the handler's own check of the undo copy is what is tested.
        c.button.onClick();

        // The request follows from the loop state: record posts record over an empty or playing
        // loop and stop while armed or recording; undo dub without a copy posts none.
        EXPECT_EQ (access().pendingRequest().load(), static_cast<int> (c.posted));
        // Undo dub also turns the overdub parameter off and its switch with it; every other case
        // leaves both on.
        EXPECT_EQ (fixture.rawParameter ("overdub"), c.posted == TransportRequest::undoDub ? 0.0f : 1.0f);
        EXPECT_EQ (a.overdubButton().getToggleState(), c.posted != TransportRequest::undoDub);

        // The handlers change no component themselves: the timer does.
        EXPECT_EQ (a.recordButton().getButtonText(), "RECORD");
        EXPECT_FALSE (a.recordButton().getToggleState());
    }
}

TEST_F (EditorWindow, TimerTicksEvery33Milliseconds)
{
    EXPECT_TRUE (ui().isTimerRunning());
    // The interval is fixed at 33 ms, the tick that brings the controls up to date with the
    // engine.
    EXPECT_EQ (ui().getTimerInterval(), 33);
}

TEST_F (EditorWindow, ClosingReleasesTheTapeHold)
{
    struct Case { const char* name; bool held; float scrub; };

    // Covers held and not held, scrubbing and not; a scrub target of -1.0f is what every case must
    // read after closing.
    const Case cases[] {
        { "held and scrubbing", true,  0.25f },
        { "held",               true,  -1.0f },
        { "not held",           false, 0.6f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // The previous case closed the editor, so each case after the first needs a new one.
        if (! isEditorOpen())
            openEditor();

        access().loopState() = static_cast<int> (LoopState::playing);

        if (c.held)
            engine().beginTapeHold();

        engine().setScrubPosition (c.scrub);
        // A precondition: if the hold did not take, the checks after closing would prove nothing.
        ASSERT_EQ (engine().isTapeHeld(), c.held);

        closeEditor();

        EXPECT_FALSE (engine().isTapeHeld());
        // Exact -1.0f, whatever scrub position was set before closing.
        EXPECT_EQ (access().scrubTarget().load(), -1.0f);
    }
}

TEST_F (EditorWindow, ClosingLeavesTheParametersAsTheyAre)
{
    // Both changes go through the controls with synchronous notifications, so the parameters hold
    // them before the editor closes.
    ui().mixSlider().setValue (0.4, juce::sendNotificationSync);
    ui().reverseButton().setToggleState (true, juce::sendNotificationSync);
    closeEditor();

    // Closing the editor resets none of the parameters it changed.
    EXPECT_NEAR (fixture.rawParameter ("mix"), 0.4f, 1.0e-6f);
    EXPECT_EQ (fixture.rawParameter ("reverse"), 1.0f);

    // And the next window shows them.
    openEditor();
    // A new editor starts from the parameters' current values rather than the defaults.
    EXPECT_NEAR (ui().mixSlider().getValue(), 0.4, 1.0e-6);
    EXPECT_TRUE (ui().reverseButton().getToggleState());
}
