/*
 * Checks the editor's layout by comparing every component's bounds against rectangles built from a
 * few worked numbers: inner size W x H, button width b and column width c. EditorLayout builds the
 * full expected list of 28 placements from those numbers. Each test then resizes the editor and
 * compares. In every case below, W and H are the editor's width and height less 52, so the content
 * starts 26 in from each edge. One test also checks a fixed size under both sync settings, and one
 * checks sizes below the limits, where the widths run out.
 */
#include "support/EditorFixture.h"

#include <gtest/gtest.h>

namespace juce
{
    // Readable failures: gtest finds this by argument-dependent lookup.
    inline void PrintTo (const Rectangle<int>& r, std::ostream* os)   { *os << r.toString(); }
}

namespace
{
    using Rect = juce::Rectangle<int>;

    class EditorLayout  : public ::testing::Test,
                         protected EditorFixture
    {
    protected:
        // A component paired with a name for SCOPED_TRACE, so a failing comparison says which of
        // the 28 placements went wrong.
        struct Placed { const char* name; juce::Component& component; Rect expected; };

        /** The 28 components in the order resized() places them, with the
            bounds the layout's formulas give for inner size W x H, button width
            b and column width c. */
        std::vector<Placed> expectedAt (int W, int H, int b, int c)
        {
            auto& a = ui();
            std::vector<Placed> placed {
                { "title",    a.titleLabel(),    { 26, 26, 170, 42 } },
                { "subtitle", a.subtitleLabel(), { 196, 26, 220, 42 } },
                { "status",   a.statusLabel(),   { 416, 26, W - 390, 42 } },
            };

            // Same order as buttonNames, so index i pairs each button with its trace name.
            juce::Component* buttons[] { &a.recordButton(), &a.overdubButton(), &a.undoDubButton(),
                                         &a.reverseButton(), &a.syncButton() };
            const char* buttonNames[] { "record", "overdub", "undo dub", "reverse", "sync" };

            // Each button sits b + 8 to the right of the one before; at 760 x 500 (b 111) overdub
            // starts at 26 + 119 = 145.
            for (int i = 0; i < 5; ++i)
                placed.push_back ({ buttonNames[i], *buttons[i], { 26 + i * (b + 8), 234, b, 48 } });

            // Clear takes what the five buttons and their gaps leave: at W 708, b 111 it starts at
            // 621 and is 708 - 555 - 40 = 113 wide.
            placed.push_back ({ "clear", a.clearButton(), { 26 + 5 * (b + 8), 234, W - 5 * b - 40, 48 } });

            struct Column { const char* name; juce::Label& caption; juce::Slider& knob; };
            const Column columns[] {
                { "length",   a.lengthLabel(),   a.lengthSlider() },   { "speed", a.speedLabel(), a.speedSlider() },
                { "feedback", a.feedbackLabel(), a.feedbackSlider() }, { "wow",   a.wowLabel(),   a.wowSlider() },
                { "flutter",  a.flutterLabel(),  a.flutterSlider() },  { "age",   a.ageLabel(),   a.ageSlider() },
                { "drive",    a.driveLabel(),    a.driveSlider() },    { "mix",   a.mixLabel(),   a.mixSlider() },
            };

            for (int j = 0; j < 8; ++j)
            {
                placed.push_back ({ columns[j].name, columns[j].caption, { 26 + j * c, 295, c, 18 } });
                // Knobs start 18 below their caption and get H - 287 rows, e.g. 448 - 287 = 161 at
                // the initial size.
                placed.push_back ({ columns[j].name, columns[j].knob,    { 26 + j * c, 313, c, H - 287 } });

                // The sync length knob is expected in the same rectangle as the length knob,
                // inserted right after column 0.
                if (j == 0)
                    placed.push_back ({ "syncLength", a.syncLengthSlider(), { 26, 313, c, H - 287 } });
            }

            // The output column takes the width left after eight columns: at W 708, c 78 it starts
            // at 650 and is 84 wide.
            placed.push_back ({ "output caption", a.outputLabel(),  { 26 + 8 * c, 295, W - 8 * c, 18 } });
            placed.push_back ({ "output knob",    a.outputSlider(), { 26 + 8 * c, 313, W - 8 * c, H - 287 } });

            // 3 header labels + 5 buttons + clear + 8 captions + 8 knobs + sync length + output
            // caption and knob = 28.
            return placed;
        }
    };
}

TEST_F (EditorLayout, PlacesAllComponentsAtTheInitialSmallestAndLargestSizes)
{
    // Worked values for each size: inner W x H, button width b, column width
    // c, and the rectangles that take a division's remainder.
    struct Case
    {
        const char* name;
        int width, height, W, H, b, c;
        int statusWidth;
        int buttonX[5];
        Rect clear;
        int column8X, column8Width, knobHeight;
    };

    // In all three cases b equals (W - 40) / 6 and c equals W / 9, both rounded down, e.g. 668 / 6
    // = 111 and 708 / 9 = 78 at the initial size.
    const Case cases[] {
        { "760 x 500 (initial)",  760, 500, 708, 448, 111, 78,  318, { 26, 145, 264, 383, 502 },
          { 621, 234, 113, 48 }, 650, 84, 161 },
        { "660 x 440 (smallest)", 660, 440, 608, 388, 94,  67,  218, { 26, 128, 230, 332, 434 },
          { 536, 234, 98, 48 },  562, 72, 101 },
        { "1040 x 680 (largest)", 1040, 680, 988, 628, 158, 109, 598, { 26, 192, 358, 524, 690 },
          { 856, 234, 158, 48 }, 898, 116, 341 },
    };

    auto& a = ui();

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        editor().setSize (c.width, c.height);

        const auto expected = expectedAt (c.W, c.H, c.b, c.c);
        // Guards that the comparison loop below covers every placement, not a list that silently
        // lost entries.
        ASSERT_EQ (expected.size(), 28u);

        for (const auto& p : expected)
        {
            SCOPED_TRACE (p.name);
            EXPECT_EQ (p.component.getBounds(), p.expected);
        }

        // The same rectangles, as the worked values state them.
        EXPECT_EQ (a.statusLabel().getBounds(), Rect (416, 26, c.statusWidth, 42));

        juce::Button* buttons[] { &a.recordButton(), &a.overdubButton(), &a.undoDubButton(),
                                  &a.reverseButton(), &a.syncButton() };

        for (int i = 0; i < 5; ++i)
        {
            EXPECT_EQ (buttons[i]->getX(), c.buttonX[i]) << i;
            EXPECT_EQ (buttons[i]->getWidth(), c.b) << i;
        }

        EXPECT_EQ (a.clearButton().getBounds(), c.clear);
        EXPECT_EQ (a.outputLabel().getBounds(), Rect (c.column8X, 295, c.column8Width, 18));
        EXPECT_EQ (a.outputSlider().getBounds(), Rect (c.column8X, 313, c.column8Width, c.knobHeight));
        EXPECT_EQ (a.lengthSlider().getBounds(), Rect (26, 313, c.c, c.knobHeight));
        // Both length knobs must overlap exactly at every size.
        EXPECT_EQ (a.syncLengthSlider().getBounds(), a.lengthSlider().getBounds());
    }
}

TEST_F (EditorLayout, InitialLayoutNeedsNoResize)
{
    // The constructor's setSize lays the window out already.
    EXPECT_EQ (ui().clearButton().getBounds(), Rect (621, 234, 113, 48));
    EXPECT_EQ (ui().outputSlider().getBounds(), Rect (650, 313, 84, 161));
    EXPECT_EQ (ui().syncLengthSlider().getBounds(), Rect (26, 313, 78, 161));
}

TEST_F (EditorLayout, LengthKnobsShareBoundsWhateverSyncSays)
{
    auto* sync = engine().parameters.getParameter ("sync");

    for (float syncValue : { 0.0f, 1.0f })
    {
        SCOPED_TRACE (syncValue);
        sync->setValueNotifyingHost (syncValue);
        // Called directly so the editor sees the new sync value at once rather than on a later
        // timer tick.
        ui().timerCallback();
        editor().setSize (900, 600);

        // W 848, H 548: columns of 94, knobs 261 high.
        EXPECT_EQ (ui().lengthSlider().getBounds(), Rect (26, 313, 94, 261));
        EXPECT_EQ (ui().syncLengthSlider().getBounds(), ui().lengthSlider().getBounds());
        // Going back to 760 x 500 makes the next iteration's setSize (900, 600) a real change of
        // size, so the layout is run again.
        editor().setSize (760, 500);
    }
}

TEST_F (EditorLayout, BelowTheLimitsTheSlicingRunsOutOfRoom)
{
    auto& a = ui();

    // 100 x 100: inner 48 x 48. The header takes 42 rows, the band the last
    // 6, and everything below gets no height; b = 1, c = 5.
    editor().setSize (100, 100);

    struct Case { const char* name; juce::Component& component; Rect expected; };

    // Traced: b = (48 - 40) / 6 = 1, so clear starts at 26 + 5 * 9 = 71 and is 48 - 5 - 40 = 3
    // wide; c = 48 / 9 = 5, so output starts at 66 with the 8 columns left.
    const Case small[] {
        { "title",        a.titleLabel(),     { 26, 26, 48, 42 } },
        { "subtitle",     a.subtitleLabel(),  { 74, 26, 0, 42 } },
        { "status",       a.statusLabel(),    { 74, 26, 0, 42 } },
        { "record",       a.recordButton(),   { 26, 74, 1, 0 } },
        { "sync",         a.syncButton(),     { 62, 74, 1, 0 } },
        { "clear",        a.clearButton(),    { 71, 74, 3, 0 } },
        { "length label", a.lengthLabel(),    { 26, 74, 5, 0 } },
        { "length knob",  a.lengthSlider(),   { 26, 74, 5, 0 } },
        { "mix knob",     a.mixSlider(),      { 61, 74, 5, 0 } },
        { "output knob",  a.outputSlider(),   { 66, 74, 8, 0 } },
    };

    for (const auto& c : small)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.component.getBounds(), c.expected);
    }

    // 80 x 400: inner width 28, so b = -2. Each negative cut moves the row's
    // left edge back by 2; the components get no width; the last gap takes
    // only the 6 columns left.
    editor().setSize (80, 400);

    // Traced: c = 28 / 9 = 3, so speed starts at 29 and output at 26 + 24 = 50 with 4 left; H is
    // 348, so knobs are 348 - 287 = 61 high.
    const Case narrow[] {
        { "record",      a.recordButton(),  { 26, 234, 0, 48 } },
        { "overdub",     a.overdubButton(), { 32, 234, 0, 48 } },
        { "sync",        a.syncButton(),    { 50, 234, 0, 48 } },
        { "clear",       a.clearButton(),   { 54, 234, 0, 48 } },
        { "speed knob",  a.speedSlider(),   { 29, 313, 3, 61 } },
        { "output knob", a.outputSlider(),  { 50, 313, 4, 61 } },
    };

    for (const auto& c : narrow)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.component.getBounds(), c.expected);
    }
}
