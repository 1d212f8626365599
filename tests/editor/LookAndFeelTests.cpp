/*
 * Pixel-level tests of CorvaleLookAndFeel. They check which colour ids it sets against a stock
 * LookAndFeel_V4, then render a toggle button and a rotary slider into transparent software images
 * and probe chosen pixels. The anonymous-namespace helpers do four jobs: build blank ARGB
 * canvases, count exact-colour pixels in a rectangle, compare colours per channel with a
 * tolerance, and compute the source-over blend expected at antialiased edges. Each fixture owns a
 * look-and-feel plus the component being drawn. Its draw helper renders onto a fresh canvas sized
 * from the current geometry, so tests may change the component's state or size between calls.
 */
#include "editor/CorvaleLookAndFeel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // The true flag clears the image to transparent, so any pixel the look-and-feel leaves alone
    // reads back with alpha 0. A software image keeps its pixels in memory for getPixelAt.
    juce::Image makeCanvas (int width, int height)
    {
        return juce::Image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    }

    // The area is half-open: getRight and getBottom are excluded, so (7, 0, 97, 48) scans x 7 to
    // 103. Only exact ARGB matches count, so antialiased blends of a colour are not included. An
    // empty area gives 0.
    int countPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour)
    {
        int count = 0;

        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (image.getPixelAt (x, y) == colour)
                    ++count;

        return count;
    }

    // Antialiased edges round their coverage, so partly covered pixels are
    // compared with a tolerance; fully covered ones exactly.
    ::testing::AssertionResult colourNear (juce::Colour actual, juce::Colour expected, int tolerance)
    {
        // Checks that two channel values differ by at most the tolerance, in either direction.
        const auto near = [tolerance] (int a, int b) { return std::abs (a - b) <= tolerance; };

        // Alpha is always compared. RGB is only compared when the expected colour has some alpha,
        // so "clear" with tolerance 0 accepts any fully transparent pixel, whatever its colour
        // channels hold.
        if (near (actual.getAlpha(), expected.getAlpha())
            && (expected.getAlpha() == 0
                || (near (actual.getRed(), expected.getRed())
                    && near (actual.getGreen(), expected.getGreen())
                    && near (actual.getBlue(), expected.getBlue()))))
            return ::testing::AssertionSuccess();

        // Prints both colours and the tolerance so a failing probe shows how far off it was.
        return ::testing::AssertionFailure() << "got " << actual.toDisplayString (true)
                                             << ", expected " << expected.toDisplayString (true)
                                             << " +- " << tolerance;
    }

    /** Source-over of colour at a given coverage onto what is already there. */
    juce::Colour over (juce::Colour below, juce::Colour above, float coverage)
    {
        // Scales the upper colour's alpha by the coverage before compositing. For example, a rim
        // with alpha 178 at coverage 0.5 is laid over the disc with alpha 89.
        return below.overlaidWith (above.withMultipliedAlpha (coverage));
    }

    // Raw ARGB values the tests reuse. Lettering uses text when the button is off and background
    // when it is on, and accent is the on fill the narrow-button test probes for.
    constexpr juce::uint32 background = 0xff1c1a16, text = 0xffebdcb5, accent = 0xffe86837;
}

//==============================================================================
TEST (LookAndFeel, SetsTheSevenColoursAndKeepsTheRestOfV4)
{
    // One row per colour id: a label for failure traces, the raw id value and the exact ARGB
    // expected.
    struct Case { const char* name; int id; juce::uint32 argb; };

    // The two transparent rows must match as full 0x00000000, because getARGB compares all four
    // bytes, not just alpha.
    const Case cases[] {
        { "slider text box text",       0x1001400, 0xffebdcb5 },
        { "slider text box background", 0x1001500, 0x00000000 },
        { "slider text box outline",    0x1001700, 0x00000000 },
        { "text button colour",         0x1000100, 0xff45413a },
        { "text button on colour",      0x1000101, 0xffe86837 },
        { "text button text off",       0x1000102, 0xffebdcb5 },
        { "text button text on",        0x1000103, 0xff1c1a16 },
    };

    CorvaleLookAndFeel lookAndFeel;

    for (const auto& c : cases)
    {
        // SCOPED_TRACE tags every failure inside this iteration with the row's name.
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (lookAndFeel.isColourSpecified (c.id));
        EXPECT_EQ (lookAndFeel.findColour (c.id).getARGB(), c.argb);
    }

    // Everything else is V4's own scheme.
    juce::LookAndFeel_V4 plainV4;

    // A sample of ids the look-and-feel must leave alone, compared with a freshly built V4.
    // textBoxHighlightColourId sits beside the overridden text-box ids, so it guards against
    // setting too wide a range.
    for (auto id : { (int) juce::Slider::rotarySliderFillColourId, (int) juce::Slider::thumbColourId,
                     (int) juce::Label::textColourId, (int) juce::ToggleButton::tickColourId,
                     (int) juce::ResizableWindow::backgroundColourId, (int) juce::Slider::textBoxHighlightColourId })
    {
        SCOPED_TRACE (id);
        EXPECT_EQ (lookAndFeel.findColour (id), plainV4.findColour (id));
    }
}

//==============================================================================
class ToggleButtonDrawing  : public ::testing::Test
{
protected:
    // 111 is odd, so the horizontal centre falls on column 55. The probes below depend on these
    // exact sizes.
    static constexpr int width = 111, height = 48;

    // draw() reads the size back from the button, so a test that calls setSize later gets a canvas
    // of the new size.
    ToggleButtonDrawing()
    {
        button.setSize (width, height);
    }

    // Toggle state is set without notification so no listeners run. The highlighted and down flags
    // go straight to drawToggleButton rather than coming from mouse state, which lets every state
    // combination be drawn without events.
    juce::Image draw (bool on, bool highlighted, bool down)
    {
        button.setToggleState (on, juce::dontSendNotification);
        auto image = makeCanvas (button.getWidth(), button.getHeight());
        juce::Graphics g (image);
        lookAndFeel.drawToggleButton (g, button, highlighted, down);
        return image;
    }

    CorvaleLookAndFeel lookAndFeel;
    // The button text is measured in the font test, so changing it changes the expected widths
    // there.
    juce::ToggleButton button { "OVERDUB" };
};

// For all eight combinations of state and mouse, this checks the fill colour, the one-pixel
// margin, the corner rounding and where the letters fall.
TEST_F (ToggleButtonDrawing, FillsTheRoundedPillAndLettersByStateAndMouse)
{
    struct Case { const char* name; bool on, highlighted, down; juce::uint32 fill; };

    const Case cases[] {
        { "off",                     false, false, false, 0xff45413a },
        { "off highlighted",         false, true,  false, 0xff524f48 },
        { "off down",                false, false, true,  0xff3e3b34 },
        { "off highlighted down",    false, true,  true,  0xff4a4741 },
        { "on",                      true,  false, false, 0xffe86837 },
        { "on highlighted",          true,  true,  false, 0xffe97345 },
        { "on down",                 true,  false, true,  0xffd25e32 },
        { "on highlighted down",     true,  true,  true,  0xffd3683e },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = draw (c.on, c.highlighted, c.down);
        const juce::Colour fill (c.fill);

        // Inside the pill, clear of the centred text.
        for (auto p : { juce::Point<int> (1, 24), juce::Point<int> (4, 24), juce::Point<int> (55, 1),
                        juce::Point<int> (55, 46), juce::Point<int> (109, 24), juce::Point<int> (8, 8) })
        {
            SCOPED_TRACE (p.toString());
            EXPECT_EQ (image.getPixelAt (p.x, p.y), fill);
        }

        // One pixel of margin all round, and rounded corners.
        for (auto p : { juce::Point<int> (0, 24), juce::Point<int> (110, 24),
                        juce::Point<int> (55, 0), juce::Point<int> (55, 47) })
        {
            SCOPED_TRACE (p.toString());
            // Margin pixels must be untouched, so alpha stays at 0.
            EXPECT_EQ (image.getPixelAt (p.x, p.y).getAlpha(), 0);
        }

        // The corner pixels inside the margin are less than half covered, which shows the pill's
        // corners are rounded rather than square.
        EXPECT_LT (image.getPixelAt (1, 1).getAlpha(), 128);
        EXPECT_LT (image.getPixelAt (109, 46).getAlpha(), 128);

        // The lettering: solid strokes in the state's text colour, only inside
        // the text rectangle, and none in the other state's colour.
        const juce::Colour letters (c.on ? background : text);
        const juce::Colour otherLetters (c.on ? text : background);
        // The 7-pixel side insets give x 7 to 103 at full height. Lettering pixels must not appear
        // outside that range.
        const juce::Rectangle<int> textArea (7, 0, width - 14, height);

        // More than 20 exact-colour pixels means solid strokes are present, not just antialiased
        // edges.
        EXPECT_GT (countPixels (image, textArea, letters), 20);
        // If every exact letter-colour pixel lies inside textArea, the two counts are equal.
        EXPECT_EQ (countPixels (image, image.getBounds(), letters), countPixels (image, textArea, letters));
        // Exact match only: a blend of the wrong text colour would not be caught here, but a solid
        // stroke in it would.
        EXPECT_EQ (countPixels (image, image.getBounds(), otherLetters), 0);
    }
}

TEST_F (ToggleButtonDrawing, LettersInThirteenPixelBoldCentred)
{
    // The off state's fill is a single flat colour, so any pixel that differs from it was touched
    // by the lettering.
    const auto image = draw (false, false, false);
    const juce::Colour fill (0xff45413a);

    // Extent of every pixel the lettering touched, clear of the pill's corners.
    juce::Rectangle<int> inked;

    // Rows 8 to 39 and columns 7 to 103 avoid the rounded corners, where pixels also differ from
    // the fill.
    for (int y = 8; y < height - 8; ++y)
        for (int x = 7; x < width - 7; ++x)
            if (image.getPixelAt (x, y) != fill)
                inked = inked.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                        : inked.getUnion ({ x, y, 1, 1 });

    // Both widths come from the same system font. If the platform's bold is not more than 4 px
    // wider, the width check below could not tell the weights apart, so the test stops there.
    const auto boldWidth  = juce::Font (13.0f, juce::Font::bold).getStringWidthFloat ("OVERDUB");
    const auto plainWidth = juce::Font (13.0f, juce::Font::plain).getStringWidthFloat ("OVERDUB");
    ASSERT_GT (boldWidth - plainWidth, 4.0f) << "the two weights must be told apart";

    EXPECT_NEAR ((float) inked.getWidth(), boldWidth, 3.0f);
    // width / 2 is integer division, giving 55. Likewise height / 2 gives 24.
    EXPECT_NEAR (inked.getCentreX(), width / 2, 2);
    EXPECT_NEAR (inked.getCentreY(), height / 2, 3);
    // Glyph ink for a 13-pixel font fits between 8 and 13 rows.
    EXPECT_LE (inked.getHeight(), 13);
    EXPECT_GE (inked.getHeight(), 8);
}

// Draws the same state twice, once plainly and once disabled with the button's own colours set,
// and requires the two images to match pixel for pixel.
TEST_F (ToggleButtonDrawing, IgnoresEnabledStateAndTheButtonsOwnColours)
{
    for (bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");

        // The reference run removes any colours the previous loop iteration set, so each iteration
        // starts from the same button.
        button.setEnabled (true);
        button.removeColour (juce::ToggleButton::textColourId);
        button.removeColour (juce::ToggleButton::tickColourId);
        const auto reference = draw (on, true, false);

        button.setEnabled (false);
        // Red, green and blue would show up as differing pixels if the drawing read these ids or
        // the enabled flag.
        button.setColour (juce::ToggleButton::textColourId, juce::Colours::red);
        button.setColour (juce::ToggleButton::tickColourId, juce::Colours::green);
        button.setColour (juce::ToggleButton::tickDisabledColourId, juce::Colours::blue);
        const auto disabled = draw (on, true, false);

        int differing = 0;

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                if (reference.getPixelAt (x, y) != disabled.getPixelAt (x, y))
                    ++differing;

        EXPECT_EQ (differing, 0);
    }
}

TEST_F (ToggleButtonDrawing, NarrowerThanTheTextInsetsDrawsNoText)
{
    // At 12 px wide, the 14 px of side insets leave no room, so no text is drawn.
    button.setSize (12, height);
    const auto image = draw (true, false, false);

    EXPECT_EQ (image.getPixelAt (5, 24), juce::Colour (accent));
    // In the on state, letters use the background colour. Zero exact matches means no solid glyph
    // strokes.
    EXPECT_EQ (countPixels (image, image.getBounds(), juce::Colour (background)), 0);

    // Every pixel in columns 3 to 8, rows 4 to 43 is solid accent, which also rules out blended
    // glyph edges. ASSERT stops at the first bad pixel instead of reporting hundreds.
    for (int y = 4; y < height - 4; ++y)
        for (int x = 3; x < 9; ++x)
            ASSERT_EQ (image.getPixelAt (x, y), juce::Colour (accent)) << x << ", " << y;
}

//==============================================================================
class RotarySliderDrawing  : public ::testing::Test
{
protected:
    // The knob's area as the first column's knob gets it at the initial size,
    // less its text box.
    static constexpr int width = 78, height = 141;
    // Half of 78 and 141, so the disc is centred on the canvas.
    static constexpr float centreX = 39.0f, centreY = 70.5f;

    juce::Image draw (float position)
    {
        // The angles come from a default-constructed Slider, so the test uses JUCE's default
        // rotary range rather than anything set on the fixture's slider.
        const auto angles = juce::Slider().getRotaryParameters();
        auto image = makeCanvas (width, height);
        juce::Graphics g (image);
        lookAndFeel.drawRotarySlider (g, 0, 0, width, height, position,
                                      angles.startAngleRadians, angles.endAngleRadians, slider);
        return image;
    }

    /** The pixel under the point `distance` from the centre towards the angle
        (0 up, growing clockwise). */
    static juce::Point<int> along (float angle, float distance)
    {
        // Sine drives x and minus cosine drives y because y grows downward. floor picks the pixel
        // containing the point. For example, along (0, 16) is (39, floor (54.5)) = (39, 54).
        return { (int) std::floor (centreX + distance * std::sin (angle)),
                 (int) std::floor (centreY - distance * std::cos (angle)) };
    }

    CorvaleLookAndFeel lookAndFeel;
    juce::Slider slider;
};

TEST_F (RotarySliderDrawing, DiscAndRimOfTheWorkedExample)
{
    // Bounds (10, 10, 58, 121): radius 29, disc (10, 41.5, 58, 58) around
    // (39, 70.5), rim 2 px wide centred on the disc's edge.
    const auto image = draw (0.0f);   // pointer to the lower left, clear of the probes

    // The rim is the background colour at alpha 178, drawn over the disc on its inner half and
    // over nothing on its outer half.
    const juce::Colour disc (0xff4e4b44), rim (juce::Colour (background).withAlpha ((juce::uint8) 178));
    const juce::Colour clear (0x00000000);

    struct Case { const char* name; int x, y; juce::Colour expected; int tolerance; };

    // Tolerance is 0 where a pixel is fully inside or outside a shape, and larger on antialiased
    // edges. For example, the disc's top edge is at y 41.5, so the rim spans 40.5 to 42.5. Row 40
    // is then half covered by rim over nothing, and row 42 is half rim over disc.
    const Case cases[] {
        { "centre",                   39, 70, disc,                               0 },
        { "inside the left rim",      11, 70, disc,                               1 },
        { "left rim over the disc",   10, 70, over (disc, rim, 1.0f),             3 },
        { "left rim outside",          9, 70, rim,                                4 },
        { "left of the rim",           8, 70, clear,                              0 },
        { "right rim outside",        68, 70, rim,                                4 },
        { "right of the rim",         69, 70, clear,                              0 },
        { "above the rim",            39, 39, clear,                              0 },
        { "top rim, outer half",      39, 40, rim.withMultipliedAlpha (0.5f),     6 },
        { "top rim over the disc",    39, 42, over (disc, rim, 0.5f),             4 },
        { "inside the top rim",       39, 43, disc,                               1 },
        { "inside the bottom rim",    39, 97, disc,                               1 },
        { "bottom rim, outer half",   39, 100, rim.withMultipliedAlpha (0.5f),    6 },
        { "below the rim",            39, 101, clear,                             0 },
        { "bounds corner",            10, 10, clear,                              0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (colourNear (image.getPixelAt (c.x, c.y), c.expected, c.tolerance));
    }
}

TEST_F (RotarySliderDrawing, PointerTurnsFromStartToEndAngle)
{
    // JUCE's default rotary range runs from 1.2 pi to 2.8 pi: position 0.5
    // points straight up.
    constexpr auto pi = juce::MathConstants<float>::pi;

    struct Case { const char* name; float position, angle; };

    // Each angle is start plus position times the span. For example, 1.2 pi + 0.25 × 1.6 pi = 1.6
    // pi.
    const Case cases[] {
        { "start",  0.0f,  1.2f * pi },
        { "quarter", 0.25f, 1.6f * pi },
        { "middle", 0.5f,  2.0f * pi },
        { "end",    1.0f,  2.8f * pi },
    };

    const juce::Colour disc (0xff4e4b44), pointer (accent);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto image = draw (c.position);

        // The bar runs from 10.4 to 22 px out from the centre, 3 px wide with
        // round ends of radius 1.5; a pixel under its straight part is fully
        // covered.
        for (float d : { 13.0f, 16.0f, 19.0f })
        {
            SCOPED_TRACE (d);
            const auto p = along (c.angle, d);
            EXPECT_TRUE (colourNear (image.getPixelAt (p.x, p.y), pointer, 1));
        }

        // Nothing of it short of its inner end, beyond its outer end, beside
        // it or in the opposite direction.
        for (auto p : { along (c.angle, 0.0f), along (c.angle, 7.0f), along (c.angle, 25.0f),
                        along (c.angle + 0.5f * pi, 16.0f), along (c.angle - 0.5f * pi, 16.0f),
                        along (c.angle + pi, 16.0f) })
        {
            SCOPED_TRACE (p.toString());
            EXPECT_EQ (image.getPixelAt (p.x, p.y), disc);
        }
    }

    // Straight up: the bar spans x 37.5 to 40.5 and y 48.5 to 60.1, its round
    // ends leaving rows 50 to 57 fully covered.
    const auto middle = draw (0.5f);

    // Columns 38 and 39 lie wholly inside x 37.5 to 40.5, while 36 and 41 lie wholly outside it.
    for (int y = 50; y <= 57; ++y)
    {
        EXPECT_TRUE (colourNear (middle.getPixelAt (38, y), pointer, 1)) << y;
        EXPECT_TRUE (colourNear (middle.getPixelAt (39, y), pointer, 1)) << y;
        EXPECT_EQ (middle.getPixelAt (36, y), disc) << y;
        EXPECT_EQ (middle.getPixelAt (41, y), disc) << y;
    }

    // Row 47 is above the bar's top at 48.5 and row 61 is below its bottom at 60.1, so both show
    // only the disc.
    EXPECT_EQ (middle.getPixelAt (39, 47), disc);
    EXPECT_EQ (middle.getPixelAt (39, 61), disc);
}

TEST_F (RotarySliderDrawing, DrawsNoArcTrackOrThumb)
{
    // Only three colours appear: the disc, the rim and the pointer; the
    // slider's own colours (V4's arc and thumb) never do.
    slider.setColour (juce::Slider::rotarySliderFillColourId, juce::Colours::red);
    slider.setColour (juce::Slider::rotarySliderOutlineColourId, juce::Colours::green);
    slider.setColour (juce::Slider::thumbColourId, juce::Colours::blue);

    const auto image = draw (0.3f);

    for (auto colour : { juce::Colours::red, juce::Colours::green, juce::Colours::blue })
        EXPECT_EQ (countPixels (image, image.getBounds(), colour), 0);

    // Outside the rim's outer circle (radius 30) the image stays empty.
    for (int y = 0; y < height; ++y)
    {
        for (int x = 0; x < width; ++x)
        {
            // Measures from each pixel's centre. The 31-pixel cut-off leaves one pixel beyond the
            // rim's outer radius of 30 for antialiasing.
            if (juce::Point<float> ((float) x + 0.5f, (float) y + 0.5f).getDistanceFrom ({ centreX, centreY }) > 31.0f)
            {
                ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0) << x << ", " << y;
            }
        }
    }
}

TEST_F (RotarySliderDrawing, SmallAreaKeepsTenPixelMargin)
{
    // Bounds never go negative: a 20 px area leaves a zero-sized disc.
    auto image = makeCanvas (20, 20);
    {
        juce::Graphics g (image);
        // The angle range is passed directly as 0 to 1 radians, not from a Slider.
        lookAndFeel.drawRotarySlider (g, 0, 0, 20, 20, 0.5f, 0.0f, 1.0f, slider);
    }

    // Probes near two opposite corners of the 20 px area must still be transparent.
    EXPECT_EQ (image.getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (17, 17).getAlpha(), 0);
}
