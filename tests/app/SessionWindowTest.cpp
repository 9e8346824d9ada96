// The application's main window on a private display: JUCE's standalone window as Zelto shows it, with
// the panel's editor inside, the system's title bar, and no "Options" button of JUCE's own.

#include "MessageLoop.h"
#include "PresetFiles.h"
#include "ScratchFolder.h"
#include "UiSettings.h"
#include "VirtualDisplay.h"
#include "ZeltoApp.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <cstdlib>
#include <string>
#include <vector>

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
    ASSERT_TRUE (zelto::test::pumpMessagesUntil ([&] {
        auto* holder = window.getPluginHolder();
        auto* shown = holder != nullptr && holder->processor != nullptr ? holder->processor->getActiveEditor() : nullptr;
        return window.isOnDesktop() && shown != nullptr && shown->isShowing();
    }, 10000)) << "waited 10 s for the window on the desktop with its editor showing";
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

// What a window manager sets on a window it maximises or makes full screen, from a connection of the
// test's own (JUCE does not follow it; the window asks for it when it needs it).
void setWindowManagerState (unsigned long window, const std::vector<const char*>& states)
{
    auto* dpy = XOpenDisplay (nullptr);
    ASSERT_NE (dpy, nullptr);
    std::vector<Atom> atoms;
    for (const auto* state : states)
        atoms.push_back (XInternAtom (dpy, state, False));
    XChangeProperty (dpy, window, XInternAtom (dpy, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char*> (atoms.data()), int (atoms.size()));
    XSync (dpy, False);
    XCloseDisplay (dpy);
}

// The size kept for the next start is the last one outside full screen, however the window came to
// fill the screen: JUCE's own full screen, or the window manager's (which JUCE does not see).
TEST (SessionWindow, KeepsTheLastWindowedSizeWhenItQuitsFillingTheScreen)
{
    (void) juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    XSetErrorHandler (tolerateXErrors);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    struct Case
    {
        const char* what;
        std::vector<const char*> states;
        bool jucesOwn;
    };
    const Case cases[] = {
        { "the window manager's full screen", { "_NET_WM_STATE_FULLSCREEN" }, false },
        { "maximised by the window manager", { "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ" }, false },
        { "maximised one way only is still a window", { "_NET_WM_STATE_MAXIMIZED_VERT" }, false },
        { "JUCE's own full screen", {}, true },
    };
    const juce::Rectangle<int> screen (0, 0, 1280, 800);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const bool fills = c.jucesOwn || c.states.size() != 1 || juce::String (c.states[0]).contains ("FULLSCREEN");
        zelto::UiSettings::file().deleteFile();
        const juce::TemporaryFile settingsFile (".settings");
        juce::PropertiesFile settings (settingsFile.getFile(), juce::PropertiesFile::Options());
        zelto::SessionWindow window ("Zelto", &settings);
        auto* holder = window.getPluginHolder();
        ASSERT_NE (holder, nullptr);
        auto* processor = dynamic_cast<zelto::ZeltoProcessor*> (holder->processor.get());
        ASSERT_NE (processor, nullptr);
        auto* editor = dynamic_cast<zelto::ZeltoEditor*> (processor->getActiveEditor());
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (zelto::test::pumpMessagesUntil ([&] { return window.getPeer() != nullptr && editor->isShowing(); }, 10000));
        const auto id = (unsigned long) window.getPeer()->getNativeHandle();

        // a size of the user's
        window.setSize (900, 600);
        ASSERT_EQ (editor->getWidth(), 900);
        const juce::Point<int> windowed (editor->getWidth(), editor->getHeight());
        EXPECT_FALSE (window.fillsScreen());

        // filling the screen (the state first, as window managers do), then quitting
        setWindowManagerState (id, c.states);
        if (c.jucesOwn)
        {
            window.setFullScreen (true);
            window.getPeer()->setBounds (screen, true); // as JUCE's full screen does without a title bar of the system's
        }
        else
            window.setBounds (screen);
        ASSERT_EQ (editor->getWidth(), screen.getWidth());
        EXPECT_EQ (window.fillsScreen(), fills);
        window.storeWindowSize();
        const juce::Point<int> kept = fills ? windowed : juce::Point<int> (editor->getWidth(), editor->getHeight());
        EXPECT_EQ (int (zelto::UiSettings::readUiObject()[zelto::ui::kWindowWidthKey]), kept.x);
        EXPECT_EQ (int (zelto::UiSettings::readUiObject()[zelto::ui::kWindowHeightKey]), kept.y);
        EXPECT_EQ (processor->uiW.load(), kept.x) << "the engine state keeps the same size";
        EXPECT_EQ (processor->uiH.load(), kept.y);

        // back in a window: its sizes count again
        setWindowManagerState (id, {});
        if (c.jucesOwn)
            window.setFullScreen (false);
        window.setSize (1000, 700);
        ASSERT_EQ (editor->getWidth(), 1000);
        EXPECT_FALSE (window.fillsScreen());
        window.storeWindowSize();
        EXPECT_EQ (int (zelto::UiSettings::readUiObject()[zelto::ui::kWindowWidthKey]), 1000);
        EXPECT_EQ (processor->uiW.load(), 1000);
    }
}

// Files handed to the window (from the command line or a later start): what loads changes the engine;
// what does not gets an alert naming the file and the panel's reason, a line on standard error, and
// changes nothing.
TEST (SessionWindow, OpensFilesAndSaysWhyOneCannotBeOpened)
{
    (void) juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    XSetErrorHandler (tolerateXErrors);
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    const juce::TemporaryFile settingsFile (".settings");
    juce::PropertiesFile settings (settingsFile.getFile(), juce::PropertiesFile::Options());
    zelto::SessionWindow window ("Zelto", &settings);
    auto* holder = window.getPluginHolder();
    ASSERT_NE (holder, nullptr);
    auto* engine = dynamic_cast<zelto::ZeltoProcessor*> (holder->processor.get());
    ASSERT_NE (engine, nullptr);
    auto* tune = engine->parameters().getParameter ("bd_tune");
    ASSERT_NE (tune, nullptr);

    const zelto::test::ScratchFolder folder ("zelto-open-window");
    const juce::File dir (juce::String (folder.path()));
    zelto::ZeltoProcessor author;
    author.parameters().getParameter ("bd_tune")->setValueNotifyingHost (tune->convertTo0to1 (99.0f));
    const auto preset = zelto::presetDocument (author);
    ASSERT_TRUE (dir.getChildFile ("groove.zeltopreset").replaceWithData (preset.getData(), preset.getSize()));
    ASSERT_TRUE (dir.getChildFile ("broken.kit").replaceWithText ("not a kit"));

    // the alerts on the desktop, by title
    const auto alerts = [] {
        juce::StringArray titles;
        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                titles.add (alert->getName());
        return titles;
    };
    const auto closeAlerts = [] {
        for (int i = juce::TopLevelWindow::getNumTopLevelWindows(); --i >= 0;)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::TopLevelWindow::getTopLevelWindow (i)))
                alert->exitModalState (0);
    };

    struct Case
    {
        const char* what;
        juce::StringArray names;
        int taken;
        juce::String alert; // "" for none
        std::vector<std::string> errorLines;
    };
    const Case cases[] = {
        { "a good preset", { "groove.zeltopreset" }, 1, "", {} },
        { "a file that is not a kit", { "broken.kit" }, 0, "Can't open broken.kit", { "broken.kit: Not a kit file" } },
        { "a missing state", { "gone.zeltostate" }, 0, "Can't open gone.zeltostate", { "gone.zeltostate: Can't read the file" } },
        { "two bad and a good one", { "notes.txt", "groove.zeltopreset", "broken.kit" }, 1, "Can't open 2 files",
          { "notes.txt: Zelto opens presets", "broken.kit: Not a kit file" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        tune->setValueNotifyingHost (tune->convertTo0to1 (10.0f));
        juce::Array<juce::File> files;
        for (const auto& name : c.names)
            files.add (dir.getChildFile (name));

        ::testing::internal::CaptureStderr();
        const int taken = window.openFiles (files);
        const auto errors = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ (taken, c.taken);
        EXPECT_EQ (tune->convertFrom0to1 (tune->getValue()), c.taken > 0 ? 99.0f : 10.0f);
        for (const auto& line : c.errorLines)
            EXPECT_NE (errors.find ("Zelto: can't open " + dir.getFullPathName().toStdString() + "/" + line), std::string::npos)
                << errors;
        if (c.alert.isEmpty())
        {
            zelto::test::pumpMessagesFor (200);
            EXPECT_TRUE (alerts().isEmpty()) << alerts().joinIntoString (", ");
            EXPECT_EQ (errors.find ("Zelto: can't open"), std::string::npos) << errors;
        }
        else
        {
            EXPECT_TRUE (zelto::test::pumpMessagesUntil ([&] { return alerts().contains (c.alert); }, 10000))
                << "waited 10 s for the alert \"" << c.alert << "\"; shown: " << alerts().joinIntoString (", ");
            EXPECT_EQ (alerts().size(), 1);
        }
        closeAlerts();
        ASSERT_TRUE (zelto::test::pumpMessagesUntil ([&] { return alerts().isEmpty(); }, 10000)) << "waited 10 s for the alert to close";
    }
}

} // namespace
