/*
 * Draws the window's background panel and the tape transport: two reels turning with the loop, the
 * tape between them, a progress bar and a hint line. getTapeArea gives the one rectangle that
 * painting, the tape gestures' hit test and the timer's partial repaint all share.
 * drawTapeTransport reads the loop state, progress and hold flag from the processor on each paint.
 * The timer repaints only this area every 33 ms, so the reels and bar animate without redrawing
 * the knobs.
 */
#include "CorvaleAudioProcessorEditor.h"
#include "Palette.h"

#include <cmath>

juce::Rectangle<float> CorvaleAudioProcessorEditor::getTapeArea() const
{
    // The width is found in whole pixels first, so the area's right edge is
    // the same pixel column for drawing, hit testing and repainting.
    return { (float) margin, (float) (margin + headerHeight) + tapeInsetTop,
             (float) (getWidth() - 2 * margin), tapeHeight };
}

void CorvaleAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (Palette::background);

    // The panel sits 14 px inside the window edge, so the 26 px margin leaves 12 px between its
    // border and the controls.
    const auto panel = getLocalBounds().toFloat().reduced (14.0f);
    g.setColour (Palette::panel);
    g.fillRoundedRectangle (panel, 12.0f);
    g.setColour (Palette::text.withAlpha (0.16f));
    g.drawRoundedRectangle (panel, 12.0f, 1.0f);

    drawTapeTransport (g, getTapeArea());
}

void CorvaleAudioProcessorEditor::drawTapeTransport (juce::Graphics& g, juce::Rectangle<float> area)
{
    g.setColour (Palette::background.darker (0.45f));
    g.fillRoundedRectangle (area, 8.0f);
    g.setColour (Palette::text.withAlpha (0.18f));
    g.drawRoundedRectangle (area, 8.0f, 1.0f);

    // Three separate atomic reads: the picture may mix values of two blocks,
    // which the next repaint, 33 ms later, corrects.
    const auto state = audioProcessor.getLoopState();
    // Clamped so the bar never overdraws its track and the reels turn at most three times,
    // whatever the engine publishes.
    const float progress = juce::jlimit (0.0f, 1.0f, audioProcessor.getLoopProgress());
    const bool held = audioProcessor.isTapeHeld();

    const float x = area.getX(), y = area.getY(), w = area.getWidth(), h = area.getHeight();
    const float cy = y + h * 0.5f;
    // At the fixed 150 px tape height, 0.31 × 150 gives 46.5, so the 45 px cap applies.
    const float reelRadius = juce::jmin (h * 0.31f, 45.0f);
    const float xL = x + w * 0.29f;
    const float xR = x + w * 0.71f;

    // These two lines, joining the reels' tops and bottoms, are the tape; they turn accent while
    // it is held.
    g.setColour (held ? Palette::accent.withAlpha (0.72f) : Palette::text.withAlpha (0.28f));
    g.drawLine (xL, cy - reelRadius, xR, cy - reelRadius, 3.0f);
    g.drawLine (xL, cy + reelRadius, xR, cy + reelRadius, 3.0f);

    auto drawReel = [&g, &reelRadius] (juce::Point<float> centre, float angle)
    {
        const float cx = centre.x, cyReel = centre.y, r = reelRadius;
        const juce::Rectangle<float> square (cx - r, cyReel - r, r * 2.0f, r * 2.0f);

        g.setColour (Palette::text.withAlpha (0.18f));
        g.fillEllipse (square);
        g.setColour (Palette::text.withAlpha (0.72f));
        g.drawEllipse (square, 2.0f);

        // Angle 0 points a spoke straight up; growing angles turn clockwise.
        for (int k = 0; k < 3; ++k)
        {
            const float t = (float) k * juce::MathConstants<float>::twoPi / 3.0f + angle;
            const float s = std::sin (t), c = std::cos (t);
            // Spokes run from 9 px off the centre to 7 px inside the rim, thick enough to show the
            // turning.
            g.drawLine (cx + s * 9.0f, cyReel - c * 9.0f,
                        cx + s * (r - 7.0f), cyReel - c * (r - 7.0f), 5.0f);
        }

        g.fillEllipse (cx - 6.0f, cyReel - 6.0f, 12.0f, 12.0f);
    };

    // Three turns per pass through the loop.
    const float angle = progress * juce::MathConstants<float>::twoPi * 3.0f;
    // Both reels take the same angle, so they turn in step.
    drawReel ({ xL, cy }, angle);
    drawReel ({ xR, cy }, angle);

    g.setColour (Palette::panel.brighter (0.25f));
    g.fillRoundedRectangle ({ x + 14.0f, y + h - 13.0f, w - 28.0f, 3.0f }, 1.5f);
    g.setColour (state == LoopState::recording ? Palette::accent : Palette::text);
    // At 760 px wide the area is 708 px and the track 680 px, so a progress of 0.5 fills 340 px.
    g.fillRoundedRectangle ({ x + 14.0f, y + h - 13.0f, (w - 28.0f) * progress, 3.0f }, 1.5f);

    g.setColour ((held ? Palette::accent : Palette::textDim).withAlpha (0.92f));
    g.setFont (juce::Font (10.0f, juce::Font::bold));
    // One line of hint text, 14 px in from the sides and 7 px down from the top, so it clears the
    // reels.
    g.drawFittedText (held ? "TAPE HELD  /  DRAG LEFT OR RIGHT" : "HOLD TO BRAKE  /  DRAG TO SCRUB",
                      area.toNearestInt().reduced (14, 7),
                      juce::Justification::topLeft, 1);
}
