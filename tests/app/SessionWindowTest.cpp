// The application's main window on a private display: JUCE's standalone window as Zelto shows it, with
// the panel's editor inside, the system's title bar, and no "Options" button of JUCE's own.

#include "MessageLoop.h"
#include "VirtualDisplay.h"
#include "ZeltoApp.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cstdlib>

namespace
{

// stopped only after JUCE has closed its connection at the very end
auto* const display = ::testing::AddGlobalTestEnvironment (new zelto::test::VirtualDisplay (true));

int tolerateXErrors (Display*, XErrorEvent*)
{
    return 0; // a bare Xvfb without a window manager answers some property requests with errors
}

TEST (SessionWindow, ShowsTheEditorUnderTheSystemsTitleBarWithoutJucesOptionsButton)
{
    // JUCE opens the display (and sets its own error handlers) on first use; ours goes after
    (void) juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    XSetErrorHandler (tolerateXErrors);
    // no sound server may be started for this
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const juce::TemporaryFile settingsFile (".settings");
    juce::PropertiesFile::Options options;
    juce::PropertiesFile settings (settingsFile.getFile(), options);

    zelto::SessionWindow window ("Zelto", &settings);
    zelto::test::pumpMessagesFor (200);
    EXPECT_EQ (window.getName(), "Zelto");
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());

    auto* holder = window.getPluginHolder();
    ASSERT_NE (holder, nullptr);
    ASSERT_NE (holder->processor, nullptr);
    auto* editor = dynamic_cast<zelto::ZeltoEditor*> (holder->processor->getActiveEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_TRUE (editor->isShowing());
    EXPECT_TRUE (editor->standalone());

    // nothing of JUCE's own on top of the panel: no visible button, no corner resizer
    int buttons = 0;
    for (auto* child : window.getChildren())
        if (auto* button = dynamic_cast<juce::Button*> (child))
        {
            ++buttons;
            EXPECT_FALSE (button->isVisible()) << button->getButtonText();
        }
    EXPECT_EQ (buttons, 1) << "JUCE's Options button is there, hidden";
    for (auto* child : window.getChildren())
        EXPECT_EQ (dynamic_cast<juce::ResizableCornerComponent*> (child), nullptr);
    EXPECT_EQ (window.getContentComponent()->getLocalBounds().getBottom(), window.getHeight())
        << "the panel reaches the window's bottom edge";
}

} // namespace
