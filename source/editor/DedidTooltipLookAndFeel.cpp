/*
 * Lays out and paints tooltips: makeLayout turns the text into a two-style layout, with the part
 * before the first newline as the title and the rest as the body. getTooltipBounds lays the text
 * out at the fixed maximum width to size and place the box. drawTooltip lays the same text out
 * again at the box width minus the padding. Both paths share the typeface, colours and padding, so
 * the box and its text agree.
 */
#include "editor/DedidTooltipLookAndFeel.h"

#include "editor/RelayDrawing.h"

#include <cmath>

namespace ui
{
namespace
{
const juce::Colour titleColour{0xffffd578};
const juce::Colour bodyColour{0xffead0a0};
constexpr float titleHeight = 15.0f;
constexpr float bodyHeight = 14.0f;
constexpr int padX = 10; // text inset; the box is 20 wider and 14 taller than its text
constexpr int padY = 7;
} // namespace

DedidTooltipLookAndFeel::DedidTooltipLookAndFeel(juce::Typeface::Ptr editorTypeface)
    : typeface(std::move(editorTypeface))
{
}

DedidTooltipLookAndFeel::~DedidTooltipLookAndFeel() = default;

juce::TextLayout DedidTooltipLookAndFeel::makeLayout(const juce::String& text, float maxWidth) const
{
    juce::AttributedString s;
    s.setJustification(juce::Justification::left);

    const int newline = text.indexOfChar('\n');
    const auto title = newline >= 0 ? text.substring(0, newline) : text;
    // The body keeps its leading newline, so the layout breaks the line there. Text without a
    // newline is all title and gets no body run.
    const auto body = newline >= 0 ? text.substring(newline) : juce::String();

    s.append(title, relay::readoutFont(typeface, titleHeight), titleColour);
    if (body.isNotEmpty())
        s.append(body, relay::readoutFont(typeface, bodyHeight), bodyColour);

    juce::TextLayout layout;
    layout.createLayout(s, maxWidth);
    return layout;
}

juce::Rectangle<int> DedidTooltipLookAndFeel::getTooltipBounds(const juce::String& tipText,
                                                               juce::Point<int> mouse,
                                                               juce::Rectangle<int> area)
{
    // The measured size is rounded up so the text never overflows its box.
    const auto layout = makeLayout(tipText, maxTextWidth);
    const int tw = (int)std::ceil(layout.getWidth());
    const int th = (int)std::ceil(layout.getHeight());

    // The box opens away from the area's middle. With an area 880 wide, the centre is 440, so a
    // pointer at x 600 puts the box left of it at 600 - 32 - tw, and a pointer at x 300 puts it
    // right at 318. The vertical placement follows the same rule.
    const int centreX = area.getX() + area.getWidth() / 2;
    const int centreY = area.getY() + area.getHeight() / 2;
    const int x = centreX < mouse.x ? mouse.x - 32 - tw : mouse.x + 18;
    const int y = centreY < mouse.y ? mouse.y - 20 - th : mouse.y + 22;

    return juce::Rectangle<int>(x, y, tw + 2 * padX, th + 2 * padY).constrainedWithin(area);
}

void DedidTooltipLookAndFeel::drawTooltip(juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The box is inset by one pixel so the one-pixel outline stays inside the window. The size is
    // clamped at zero for tiny windows.
    const juce::Rectangle<float> box{1.0f, 1.0f, (float)juce::jmax(0, width - 2),
                                     (float)juce::jmax(0, height - 2)};

    g.setColour(juce::Colour(0xff100e12).withAlpha(0.55f));
    // The shadow is the same box moved down and right, drawn first so the fill covers all but its
    // offset edge.
    g.fillRoundedRectangle(box.withPosition(2.5f, 3.0f), 5.0f);

    g.setColour(juce::Colour(0xff161513));
    g.fillRoundedRectangle(box, 5.0f);

    g.setColour(titleColour.withAlpha(0.55f));
    g.drawRoundedRectangle(box, 5.0f, 1.0f);

    const auto layout = makeLayout(text, (float)(width - 2 * padX));
    layout.draw(g, juce::Rectangle<float>((float)padX, (float)padY, (float)(width - 2 * padX),
                                          (float)(height - 2 * padY)));
}
} // namespace ui
