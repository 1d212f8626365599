// Prints where the editor puts what a user clicks and sees, and in which
// colours, at the size the window opens with: the session test reads these
// instead of keeping its own copy of the layout and the palette.
//
// One line each, a name and its value: rectangles as "x y width height" in
// the editor's pixels, colours as RRGGBB.
//
//   background, text, accent   the palette's colours
//   track                      the colour of the empty progress track
//   record, sync               the RECORD and SYNC buttons
//   seconds_box                the text box of the SECONDS knob
//   tape                       the tape area, which a press grabs
//   progress                   the progress track along the tape area's foot
//   hint                       the hint line, which changes colour while the tape is held
//
// The track, its colour and the hint are found in the editor's own painting,
// where they have no component of their own.

#include "support/EditorFixture.h"

#include "editor/Palette.h"

#include <cstdio>

namespace
{
    void print (const char* name, juce::Rectangle<int> r)
    {
        std::printf ("%s %d %d %d %d\n", name, r.getX(), r.getY(), r.getWidth(), r.getHeight());
    }

    void print (const char* name, juce::Colour c)
    {
        std::printf ("%s %s\n", name, c.toDisplayString (false).toRawUTF8());
    }

    juce::Rectangle<int> boundsInEditor (juce::Component& editor, juce::Component& child)
    {
        return editor.getLocalArea (&child, child.getLocalBounds());
    }

    /** The editor's own drawing (not its children's) with the engine's published
        state as the audio thread would leave it. */
    juce::Image paintWith (EditorFixture& t, LoopState state, float progress, bool held)
    {
        t.access().loopState() = (int) state;
        t.access().publishedProgress() = progress;
        t.access().tapeHeld() = held;

        juce::Image image (juce::Image::ARGB, t.editor().getWidth(), t.editor().getHeight(), true);
        juce::Graphics g (image);
        t.editor().paint (g);
        return image;
    }

    bool rowDiffers (const juce::Image& a, const juce::Image& b, int y)
    {
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;

        return false;
    }

    /** Where two paintings differ in the first band of changed rows met going
        from row `from` by `step` (1: down, -1: up) within the area: the
        smallest rectangle that holds that band's changed pixels. */
    juce::Rectangle<int> firstChangedBand (const juce::Image& a, const juce::Image& b,
                                           juce::Rectangle<int> area, int from, int step)
    {
        auto inside = [&] (int y) { return y >= area.getY() && y < area.getBottom(); };
        int y = from;

        while (inside (y) && ! rowDiffers (a, b, y))
            y += step;

        juce::Rectangle<int> found;

        for (; inside (y) && rowDiffers (a, b, y); y += step)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    found = found.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                            : found.getUnion ({ x, y, 1, 1 });

        return found;
    }
}

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    EditorFixture t;
    auto& editor = t.editor();
    auto& ui = t.ui();

    print ("background", Palette::background);
    print ("text", Palette::text);
    print ("accent", Palette::accent);

    print ("record", boundsInEditor (editor, ui.recordButton()));
    print ("sync", boundsInEditor (editor, ui.syncButton()));

    if (auto* box = EditorAccess::textBoxOf (ui.lengthSlider()))
        print ("seconds_box", boundsInEditor (editor, *box));

    const auto tape = editor.getTapeArea().toNearestInt();
    print ("tape", tape);

    // The progress bar at its two ends, empty and full while recording: the
    // first band of change from the tape area's foot (the reels turn too).
    const auto empty = paintWith (t, LoopState::empty, 0.0f, false);
    const auto full = paintWith (t, LoopState::recording, 1.0f, false);
    const auto progress = firstChangedBand (empty, full, tape, tape.getBottom() - 1, -1);
    print ("progress", progress);
    print ("track", empty.getPixelAt (progress.getCentreX(), progress.getCentreY()));

    // Holding the tape recolours the hint and the tape runs below it; the
    // hint is the first band of change from the tape area's top.
    const auto running = paintWith (t, LoopState::playing, 0.25f, false);
    const auto held = paintWith (t, LoopState::playing, 0.25f, true);
    print ("hint", firstChangedBand (running, held, tape, tape.getY(), 1));
    return 0;
}
