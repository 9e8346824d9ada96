#pragma once

// ZeltoEditor: the processor's editor. It has no controls of its own; its only child is the web view
// that shows the panel page, served by this process's loopback bridge with the editor's own token.
// It sizes itself from the 1152 × 720 design size and a zoom, pushes the engine state to the page
// 60 times a second, and runs the page's native functions.
//
// Threads: message thread, all of it. The bridge's network thread only posts messages here, each
// holding a weak reference, so a message that arrives after the editor is gone does nothing.

#include "BridgeServer.h"
#include "PanelDispatch.h"
#include "PanelFunctions.h"
#include "PanelHost.h"
#include "PanelView.h"
#include "ZeltoProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace zelto
{

// The standalone application's part of the options commands; set by the application.
class StandaloneShell
{
public:
    virtual ~StandaloneShell() = default;
    virtual void showAudioSettings() = 0;
    virtual void saveStateFile() = 0;
    virtual void loadStateFile() = 0;
    virtual void saveStateOnQuit (bool keep) = 0;
    // Why no sound comes out, for the panel's status line; "" when an output device plays.
    virtual juce::String audioProblem() const = 0;
};

// The application's main window, for the editor inside it: whether it fills the screen, full screen
// or maximised, whether JUCE or the window manager made it so.
class ScreenFilling
{
public:
    virtual ~ScreenFilling() = default;
    virtual bool fillsScreen() const = 0;
};

class ZeltoEditor : public juce::AudioProcessorEditor, public PanelHost, private juce::Timer
{
public:
    static constexpr int kDesignWidth = 1152;
    static constexpr int kDesignHeight = 720;
    static constexpr double kMinZoom = 0.5;
    static constexpr double kMaxZoom = 2.0;
    static constexpr int kMaxSize = 8192;
    static constexpr int kTimerMs = 1000 / 60;
    static constexpr int kMaxRebuilds = 3;

    enum class Mode
    {
        automatic, // standalone when the processor runs in the standalone application
        standalone,
        plugin
    };

    struct Options
    {
        Mode mode = Mode::automatic;
        bool webView = true; // tests of sizes and functions run without one
        std::unique_ptr<FileChooserSeam> exchangeChoosers = makeNativeFileChoosers();
        std::unique_ptr<FileChooserSeam> kitChoosers = makeNativeFileChoosers();
    };

    explicit ZeltoEditor (ZeltoProcessor& owner);
    ZeltoEditor (ZeltoProcessor& owner, Options options);
    ~ZeltoEditor() override;

    static juce::AudioProcessorEditor* create (ZeltoProcessor& owner) { return new ZeltoEditor (owner); }
    static void setStandaloneShell (StandaloneShell* shell);

    void setZoom (double zoom);
    void paint (juce::Graphics& g) override;
    void resized() override;

    // The page's address: the bridge root, the token and the UI object as the "ui" parameter. It goes
    // to the web view over its command pipe and never into a command line.
    juce::String startUrl() const;
    // Opens the panel in the system's browser through a one-time launch address of the bridge, so
    // that the token stands in no command line of the shell, the launcher or the browser.
    void openInBrowser();
    // The size the editor had when its window was last not full screen: what the next start opens with.
    juce::Point<int> windowedSize() const;
    BridgeSession* session() const { return session_.get(); }
    PanelFunctions& functions() { return *functions_; }
    PanelDispatch& dispatch() { return *dispatch_; }
    PanelView* panel() const { return panel_.get(); }
    juce::Button& openInBrowserButton() { return openInBrowser_; }
    bool standalone() const { return standalone_; }
    bool startLast() const { return startLast_; }
    int rebuilds() const { return rebuilds_; }

    // The timer's work, callable with a chosen clock; true when a tick was sent.
    bool pushTick (std::uint32_t nowMs);
    // Replaces a web view whose content process ended (bounded; see kMaxRebuilds).
    void rebuildPanel();
    // Loads the page again a moment later, so that it starts over from a fresh snapshot: for when
    // the engine state was replaced as a whole.
    void reloadPage();

    // PanelHost
    bool isStandalone() const override { return standalone_; }
    double zoom() const override { return getWidth() / double (kDesignWidth); }
    juce::var uiObject() const override { return ui_; }
    void appAction (const juce::String& command) override;
    void setWebKeys (bool on) override;
    void startFileDrag (const juce::String& path, std::function<void (bool)> done) override;
    juce::String audioProblem() const override;

private:
    void timerCallback() override;
    void makePanel();
    // Once the web view has failed: its place goes to the message and the browser button.
    void showPanelProblem();
    bool isFullScreen() const;
    bool pageVisible() const;
    void applyUiSettings (const juce::var& changes);
    void reset();

    ZeltoProcessor& processor_;
    const bool standalone_;
    const bool webView_;
    bool constructed_ = false;
    bool startLast_ = true;
    int rebuilds_ = 0;
    juce::var ui_;
    std::unique_ptr<PanelFunctions> functions_;
    std::unique_ptr<PanelDispatch> dispatch_;
    std::unique_ptr<BridgeSession> session_;
    std::unique_ptr<PanelView> panel_;
    // shown instead of the web view when it cannot start: the same page in the system's browser
    juce::TextButton openInBrowser_ { "Open the panel in the web browser" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (ZeltoEditor)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZeltoEditor)
};

} // namespace zelto
