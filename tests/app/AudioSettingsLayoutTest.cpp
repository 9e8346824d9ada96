// Where the audio settings window goes and how big it is, for the screens and selectors that matter.

#include "AudioSettingsWindow.h"

#include <gtest/gtest.h>

namespace zelto::audiosettings
{
namespace
{

// Feeds hand-built rectangles and heights to relayout and checks the content size and window
// position it returns, so no real window or display is needed. The window's height less its
// content's height gives the title bar, which the expected sizes then subtract from the screen.
// One test runs a table of screens with centring on, and the others cover a window without a frame
// and one that keeps its place.
TEST (AudioSettingsLayout, FitsTheScreenAndFollowsTheSelector)
{
    const juce::Rectangle<int> laptop (0, 0, 1280, 800), narrow (0, 0, 600, 900), low (0, 0, 1024, 400), tiny (0, 0, 1024, 300);
    const juce::Rectangle<int> mainWindow (64, 40, 1152, 720);
    struct Case
    {
        const char* what;
        juce::Rectangle<int> area, anchor;
        int selectorHeight;
        // Expected heights are the selector's plus 52, held between 240 and what the screen
        // leaves: 400 gives 452, 188 gives exactly 240, and 150 would give 202 but is raised to
        // 240.
        int contentW, contentH;
    } cases[] = {
        // 800 - 40 available, minus a 40-pixel title bar
        { "tall selector on a laptop", laptop, mainWindow, 2000, 500, 720 },
        { "selector fits", laptop, mainWindow, 400, 500, 452 },
        { "small selector", laptop, mainWindow, 150, 500, 240 },
        { "just at the small limit", laptop, mainWindow, 188, 500, 240 },
        { "narrow screen", narrow, {}, 400, 500, 452 },
        // 12-pixel margins: 400 - 24 wide, 900 - 12 - 40 high
        { "a 400-pixel-wide screen", { 0, 0, 400, 900 }, {}, 2000, 376, 848 },
        { "low screen", low, mainWindow, 900, 500, 320 },
        { "tiny screen: at least 240", tiny, mainWindow, 900, 500, 240 },
        { "no display known", {}, {}, 2000, 500, 720 },
    };
    for (const auto& c : cases)
    {
        LayoutInput in;
        in.area = c.area;
        in.anchor = c.anchor;
        in.window = { 10, 10, 500, 440 };
        in.contentHeight = 400; // a 40-pixel title bar
        in.selectorHeight = c.selectorHeight;
        in.centre = true;
        const auto out = relayout (in);
        EXPECT_EQ (out.contentWidth, c.contentW) << c.what;
        EXPECT_EQ (out.contentHeight, c.contentH) << c.what;
        // An empty area means no known display, so the result is checked against the 1280 by 800
        // screen that its expected height of 720 implies.
        const auto area = c.area.isEmpty() ? juce::Rectangle<int> (0, 0, 1280, 800) : c.area;
        EXPECT_TRUE (area.contains (out.window)) << c.what << ": " << out.window.toString();
        // Only the horizontal centre is compared, and only where there is an anchor to centre on.
        if (! c.anchor.isEmpty() && area.getHeight() >= out.window.getHeight())
        {
            EXPECT_EQ (out.window.getCentreX(), c.anchor.getCentreX()) << c.what;
        }
    }
}

TEST (AudioSettingsLayout, AssumesATitleBarWhereTheSystemReportsNone)
{
    // before a window manager frames it, the window is its content alone
    LayoutInput in;
    in.area = { 0, 0, 1280, 800 };
    in.window = { 0, 0, 500, 400 };
    in.contentHeight = 400;
    in.selectorHeight = 2000;
    in.centre = true;
    const auto out = relayout (in);
    // Window and content are both 400 high, a difference of 0, yet 40 is still kept for the title
    // bar.
    EXPECT_EQ (out.contentHeight, 800 - 40 - 40);
    EXPECT_EQ (out.window.getHeight(), out.contentHeight + 40);
    EXPECT_TRUE (in.area.contains (out.window)) << out.window.toString();
}

TEST (AudioSettingsLayout, KeepsItsPlaceWhenNotCentredButStaysOnScreen)
{
    LayoutInput in;
    in.area = { 0, 0, 1280, 800 };
    in.window = { 900, 500, 500, 300 };
    in.contentHeight = 260;
    in.selectorHeight = 600;
    in.centre = false;
    const auto out = relayout (in);
    // 600 + 52, below the 720 this screen allows.
    EXPECT_EQ (out.contentHeight, 652);
    EXPECT_EQ (out.window.getX(), 780); // pulled back inside: 1280 - 500
    // The old top of 500 would put the bottom at 1192, so the window moves up to 108.
    EXPECT_EQ (out.window.getY(), 800 - (652 + 40));
    EXPECT_TRUE (in.area.contains (out.window));
}

} // namespace
} // namespace zelto::audiosettings
