/*
 * Paints the editor's own drawing into an off-screen image and checks single pixels against
 * colours worked out from the palette. A test publishes the loop state, progress and hold through
 * `Painted::publish` and only then calls `paint`, which sizes the editor and redraws it, so every
 * pixel reflects the values set just before. `over` composes a translucent colour onto an opaque
 * one the way the painted layers stack. `near` compares a pixel to that result with a small
 * per-channel tolerance. `pixelAtAngle` turns a reel angle and radius into the pixel to sample,
 * using the reel centres laid out at 760 x 500.
 */
#include "support/EditorFixture.h"

#include "editor/Palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace
{
    /** Paints the editor's own drawing (not its children) into an image, with
        the engine's published values set as the audio thread would leave them. */
    struct Painted  : public EditorFixture
    {
        // Holds the result of the last `paint`; `at` reads from it, so `at` is only meaningful
        // after `paint`.
        juce::Image image;

        // Writes the three values the paint code reads, so it must run before `paint` to affect
        // the image.
        void publish (LoopState state, float progress, bool held)
        {
            access().loopState() = (int) state;
            access().publishedProgress() = progress;
            access().tapeHeld() = held;
        }

        const juce::Image& paint (int width = 760, int height = 500)
        {
            // The size is set first so the layout follows it; the image is made the same size and
            // cleared, so pixels nothing draws stay transparent.
            editor().setSize (width, height);
            image = juce::Image (juce::Image::ARGB, width, height, true);
            juce::Graphics g (image);
            // Calls `paint` on the editor directly, so child components are never drawn into the
            // image.
            editor().paint (g);
            return image;
        }

        juce::Colour at (int x, int y) const   { return image.getPixelAt (x, y); }
    };

    // What a colour at the given alpha gives over an opaque one.
    juce::Colour over (juce::Colour top, float alpha, juce::Colour under)
    {
        // Moves from `under` towards the opaque `top` by `alpha`; for example alpha 46/255 takes
        // about 18% of the top colour and 82% of the under colour.
        return under.interpolatedWith (top.withAlpha (1.0f), alpha);
    }

    ::testing::AssertionResult near (juce::Colour actual, juce::Colour expected, int tolerance = 3)
    {
        // Alpha must match exactly; only the colour channels get the tolerance, which absorbs
        // rounding in blending and anti-aliased edges.
        const bool ok = actual.getAlpha() == expected.getAlpha()
                     && std::abs ((int) actual.getRed()   - (int) expected.getRed())   <= tolerance
                     && std::abs ((int) actual.getGreen() - (int) expected.getGreen()) <= tolerance
                     && std::abs ((int) actual.getBlue()  - (int) expected.getBlue())  <= tolerance;

        if (ok)
            return ::testing::AssertionSuccess();

        // The message names both colours, so a failing case shows how far off the pixel is.
        return ::testing::AssertionFailure() << "pixel " << actual.toDisplayString (true)
                                             << ", expected about " << expected.toDisplayString (true);
    }

    // The same ARGB value the first test pins for `Palette::background.darker (0.45f)`, written
    // out so these constants do not depend on that call.
    const juce::Colour well { 0xff13110f };
    // Alpha 46/255 is the 0x2e byte of text at 0.18; the spoke's 184/255 is the 0xb8 byte of text
    // at 0.72, laid over the disc, not over the well.
    const juce::Colour disc = over (Palette::text, 46.0f / 255.0f, well);
    const juce::Colour spoke = over (Palette::text, 184.0f / 255.0f, disc);

    // Reel centres at 760 x 500; the reels have radius 45, their spokes run
    // from 9 to 38 pixels out, so a point 25 pixels out in a spoke's direction
    // is fully covered by that spoke.
    constexpr float leftReelX = 231.32f, rightReelX = 528.68f, reelY = 149.0f;

    // Angles run clockwise from straight up. x adds `sin` and y subtracts `cos` because screen y
    // grows downward. At 0 degrees on the left reel the result is (231, 124): floor of 231.32, and
    // floor of 149 - 25.
    juce::Point<int> pixelAtAngle (float centreX, float degrees, float radius = 25.0f)
    {
        const auto t = juce::degreesToRadians (degrees);
        return { (int) std::floor (centreX + std::sin (t) * radius),
                 (int) std::floor (reelY - std::cos (t) * radius) };
    }
}

// Pins each palette-derived colour to a literal, so a palette change shows up here before it
// breaks the pixel tests; for example text at 0.16 gives alpha 0.16 x 255 = 40.8, rounded to 41,
// which is 0x29.
TEST (TapeDisplay, TheDerivedColoursAreTheDocumentedArgbValues)
{
    struct Case { const char* name; juce::Colour actual; juce::uint32 argb; };

    const Case cases[] = {
        { "panel outline",   Palette::text.withAlpha (0.16f),     0x29ebdcb5 },
        { "well",            Palette::background.darker (0.45f),  0xff13110f },
        { "well outline",    Palette::text.withAlpha (0.18f),     0x2eebdcb5 },
        { "tape, free",      Palette::text.withAlpha (0.28f),     0x47ebdcb5 },
        { "tape, held",      Palette::accent.withAlpha (0.72f),   0xb8e86837 },
        { "reel ring",       Palette::text.withAlpha (0.72f),     0xb8ebdcb5 },
        { "progress track",  Palette::panel.brighter (0.25f),     0xff58554f },
        { "hint, free",      Palette::textDim.withAlpha (0.92f),  0xeb8c816a },
        { "hint, held",      Palette::accent.withAlpha (0.92f),   0xebe86837 },
    };

    for (auto& c : cases)
    {
        // Labels each failure with its case name, since all cases share the one assertion.
        SCOPED_TRACE (c.name);
        EXPECT_EQ (c.actual.getARGB(), c.argb);
    }
}

// Points are chosen well away from any edge, so flat fills can be compared exactly rather than
// with `near`.
TEST (TapeDisplay, BackgroundPanelAndWellAreFilled)
{
    Painted p;
    p.publish (LoopState::empty, 0.0f, false);
    p.paint();

    struct Case { const char* name; int x, y; juce::Colour expected; };

    const Case cases[] = {
        { "window corner, outside the panel",   5,   5,   Palette::background },
        { "bottom right, outside the panel",    754, 494, Palette::background },
        { "panel above the tape area",          100, 40,  Palette::panel },
        { "panel below the tape area",          380, 300, Palette::panel },
        { "panel left of the tape area",        20,  150, Palette::panel },
        { "panel right of the tape area",       740, 150, Palette::panel },
        { "well, left of the reels",            60,  150, well },
        { "well, right of the reels",           700, 150, well },
        { "well, between the tape runs",        380, 150, well },
        { "empty progress track",               380, 212, Palette::panel.brighter (0.25f) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (p.at (c.x, c.y).getARGB(), c.expected.getARGB());
    }
}

// The tape runs and the hint switch colour with the hold. The expected values compose the table's
// alphas over the well: 71 is 0x47 for free tape, 184 is 0xb8 for held tape, and 235 is 0xeb for
// both hints.
TEST (TapeDisplay, TapeRunsAndHintFollowTheHold)
{
    struct Case { const char* name; bool held; juce::Colour tape; juce::Colour hint; };

    const Case cases[] = {
        { "running", false, over (Palette::text, 71.0f / 255.0f, well),    over (Palette::textDim, 235.0f / 255.0f, well) },
        { "held",    true,  over (Palette::accent, 184.0f / 255.0f, well), over (Palette::accent, 235.0f / 255.0f, well) },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Painted p;
        // Playing at 0.25 gives a loop to draw; only `held` changes between the two cases.
        p.publish (LoopState::playing, 0.25f, c.held);
        p.paint();

        // Both runs are 3 pixels thick, centred on y = 104 and y = 194.
        for (int y : { 103, 104, 193, 194 })
            for (int x : { 300, 380, 460 })
                EXPECT_TRUE (near (p.at (x, y), c.tape)) << "tape at " << x << ", " << y;

        // Exact well colour a few rows off each run shows the runs stay 3 pixels thick.
        EXPECT_EQ (p.at (380, 100).getARGB(), well.getARGB()) << "above the upper run";
        EXPECT_EQ (p.at (380, 198).getARGB(), well.getARGB()) << "below the lower run";

        // The hint's densest pixel in its top-left line is the hint colour
        // itself; a stroke of bold text covers some pixels fully.
        juce::Colour densest = well;

        // Scans rows 81 to 94 and columns 40 to 299 for the brightest pixel; the tolerance of 6
        // allows for text rendering.
        for (int y = 81; y < 95; ++y)
            for (int x = 40; x < 300; ++x)
                if (p.at (x, y).getPerceivedBrightness() > densest.getPerceivedBrightness())
                    densest = p.at (x, y);

        EXPECT_TRUE (near (densest, c.hint, 6));
    }
}

// At each tested progress, both reels must show three spokes 120 degrees apart, with the disc
// half-way between them, a bright ring, and a hub.
TEST (TapeDisplay, ReelsTurnThreeTimesPerPassWithTheirSpokes)
{
    struct Case
    {
        const char* name;
        float progress;
        float spokeDegrees;      // one spoke's direction, clockwise from straight up
    };

    // The angle is p x 2 pi x 3: a sixth of a turn at p = 1/18, three whole
    // turns at p = 1; progress outside [0, 1] is drawn clamped.
    const Case cases[] = {
        { "start",                0.0f,          0.0f },
        { "a sixth of a turn",    1.0f / 18.0f,  60.0f },
        { "a twelfth of a turn",  1.0f / 36.0f,  30.0f },
        { "three whole turns",    1.0f,          0.0f },
        { "below 0 drawn as 0",   -0.5f,         0.0f },
    };

    // Each case gets a fresh fixture, so no state carries over from the previous progress.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Painted p;
        p.publish (LoopState::playing, c.progress, false);
        p.paint();

        // Both reels are expected at the same angle for a given progress.
        for (float reelX : { leftReelX, rightReelX })
        {
            SCOPED_TRACE (reelX);

            for (float k : { 0.0f, 120.0f, 240.0f })
            {
                const auto onSpoke = pixelAtAngle (reelX, c.spokeDegrees + k);
                EXPECT_TRUE (near (p.at (onSpoke.x, onSpoke.y), spoke)) << "spoke at " << c.spokeDegrees + k;

                // Half-way between two spokes only the disc shows.
                const auto between = pixelAtAngle (reelX, c.spokeDegrees + k + 60.0f);
                EXPECT_TRUE (near (p.at (between.x, between.y), disc)) << "disc at " << c.spokeDegrees + k + 60.0f;
            }

            // The ring, 2 pixels wide at radius 45, is far brighter than the
            // disc inside it and the well outside; the hub covers the centre.
            for (float degrees : { 90.0f, 270.0f })
            {
                // Radii 40, 45 and 49 sample just inside the ring, on it, and just outside it, at
                // 3 and 9 o'clock.
                const auto ring = pixelAtAngle (reelX, degrees, 45.0f);
                const auto inside = pixelAtAngle (reelX, degrees, 40.0f);
                const auto outside = pixelAtAngle (reelX, degrees, 49.0f);
                EXPECT_GT (p.at (ring.x, ring.y).getRed(), 160);
                EXPECT_TRUE (near (p.at (inside.x, inside.y), disc));
                EXPECT_EQ (p.at (outside.x, outside.y).getARGB(), well.getARGB());
            }

            // The centre pixel, truncated to (231, 149) for the left reel, must have the spoke
            // colour whatever the angle.
            EXPECT_TRUE (near (p.at ((int) reelX, (int) reelY), spoke));
        }
    }
}

TEST (TapeDisplay, ProgressBarLengthAndColourFollowStateAndSize)
{
    struct Case
    {
        const char* name;
        LoopState state;
        float progress;
        int width, height;
        int barEnd;             // x where the bar stops: 40 + (width - 80) x p
        juce::Colour bar;
    };

    // The unfilled track colour, the same as "progress track" in the first test.
    const juce::Colour track = Palette::panel.brighter (0.25f);

    const Case cases[] = {
        { "recording, half way",           LoopState::recording, 0.5f,  760,  500, 380,  Palette::accent },
        { "playing, half way",             LoopState::playing,   0.5f,  760,  500, 380,  Palette::text },
        { "armed, drawn in text colour",   LoopState::armed,     0.25f, 760,  500, 210,  Palette::text },
        { "playing, full",                 LoopState::playing,   1.0f,  760,  500, 720,  Palette::text },
        { "above 1 drawn as 1",            LoopState::playing,   1.7f,  760,  500, 720,  Palette::text },
        { "smallest window, a quarter",    LoopState::recording, 0.25f, 660,  440, 185,  Palette::accent },
        { "largest window, three quarters",LoopState::playing,   0.75f, 1040, 680, 760,  Palette::text },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Painted p;
        p.publish (c.state, c.progress, false);
        p.paint (c.width, c.height);

        // The track runs from x = 40 to width - 40, so it ends at 720 at 760 wide.
        const int trackEnd = c.width - 40;

        // The track's middle row, y = 212, is covered by the bar at full height.
        EXPECT_EQ (p.at (42, 212).getARGB(), c.bar.getARGB()) << "bar start";
        // Samples 3 pixels inside each end of the bar, to avoid anti-aliased edge pixels.
        EXPECT_EQ (p.at (c.barEnd - 3, 212).getARGB(), c.bar.getARGB()) << "bar end";

        // Skipped for a full bar, where `barEnd` equals `trackEnd` and no track shows after it.
        if (c.barEnd < trackEnd)
        {
            EXPECT_EQ (p.at (c.barEnd + 3, 212).getARGB(), track.getARGB()) << "track after the bar";
        }

        // Only checks for not-bar here, since what lies past the track is not pinned.
        EXPECT_NE (p.at (trackEnd + 3, 212).getARGB(), c.bar.getARGB()) << "nothing beyond the track";
        // Rows 208 and 216 are well colour, so the bar stays within the rows between them.
        EXPECT_EQ (p.at (c.barEnd - 3, 208).getARGB(), well.getARGB()) << "bar is 3 pixels tall";
        EXPECT_EQ (p.at (c.barEnd - 3, 216).getARGB(), well.getARGB());
    }
}

// An empty loop at progress 0 still shows free tape at y = 104, the left reel's spoke pointing
// straight up, and an empty track.
TEST (TapeDisplay, EmptyLoopStillDrawsTheWholeTransport)
{
    Painted p;
    p.publish (LoopState::empty, 0.0f, false);
    p.paint();

    EXPECT_TRUE (near (p.at (380, 104), over (Palette::text, 71.0f / 255.0f, well)));
    const auto up = pixelAtAngle (leftReelX, 0.0f);
    EXPECT_TRUE (near (p.at (up.x, up.y), spoke));
    EXPECT_EQ (p.at (42, 212).getARGB(), Palette::panel.brighter (0.25f).getARGB()) << "empty bar";
}
