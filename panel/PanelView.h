#pragma once

// PanelView: the panel's web view. The page runs in zelto-webview, a GTK/WebKit process of our own
// found next to the binary that holds this code; its window is embedded here over XEmbed. The host
// process never loads the web engine, and nothing here polls: one thread sleeps in poll() on the
// helper's output until a line or the end arrives. The helper starts once the view is first shown,
// so an editor that a host (or a build step) creates without showing it starts no web engine.
//
// Threads: message thread for everything public. The reader thread only posts lines to the message
// thread; a line that arrives after the view is gone does nothing.

#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace zelto
{

class PanelView : public juce::Component, private juce::Timer
{
public:
    static constexpr const char* kHelperName = "zelto-webview";

    // ORIGIN like "http://127.0.0.1:PORT"; the page may navigate only below it. processEnded runs on
    // the message thread, at most once, when the page's process ends while this view exists.
    PanelView (const juce::String& origin, std::function<void()> processEnded);
    // The same with the helper given explicitly (tests).
    PanelView (const juce::String& origin, std::function<void()> processEnded, const juce::File& helper);
    ~PanelView() override;

    // The helper next to the binary (executable or plug-in library) that contains this code.
    static juce::File helperNextToThisBinary();

    // False when the helper could not be found or started, or ended before showing its window.
    bool started() const { return ! failed_; }
    // Before the helper runs, URL is the page it starts with (once the view is showing); later
    // calls load URL into the running page.
    void goToURL (const juce::String& url);
    // Plug-in keyboard rule: whether the web view takes keys; grabs them when on.
    void setWantsKeys (bool on);
    // Drags the file at PATH out of the page's window as a copy, while the left button is held there
    // (the user pressed on the page). done runs once, on the message thread: true when the drag
    // began; false when it could not (no button held, no helper), or when a newer drag replaced it.
    void startFileDrag (const juce::String& path, std::function<void (bool)> done);

    juce::XEmbedComponent* embedded() const;
    pid_t helperProcess() const { return helperPid_; }
    unsigned long helperWindow() const { return window_; }

    void paint (juce::Graphics& g) override;
    void resized() override;

private:
    struct Embed;
    struct ShowWatcher;
    struct Alive
    {
        PanelView* view = nullptr; // read and cleared on the message thread only
    };

    void startWhenShowing();
    void start (const juce::String& url);
    void handleLine (const std::string& line);
    void answerDrag (bool started);
    // The page's process ended ("ended"), or the helper itself (end of its output).
    void handleEnd (bool helperGone);
    void send (const juce::String& line);
    void flush();
    void timerCallback() override;
    void stopHelper();

    juce::String origin_;
    std::function<void()> processEnded_;
    std::shared_ptr<Alive> alive_;
    juce::File helper_;
    pid_t helperPid_ = -1;
    int commandsFd_ = -1; // our end of the helper's stdin, non-blocking
    int repliesFd_ = -1; // our end of the helper's stdout, read by the reader thread
    int wakeFd_ = -1; // tells the reader thread to stop
    std::thread reader_;
    std::string outgoing_; // command bytes not yet taken by the helper
    juce::String startUrl_; // the first page: the helper's first command
    juce::String waitingUrl_; // a URL asked for before the helper's window existed
    unsigned long window_ = 0; // the helper's X window
    bool failed_ = false;
    bool ended_ = false;
    bool reaped_ = false;
    bool wantsKeys_ = true;
    bool grabWhenShown_ = false;
    std::function<void (bool)> dragDone_; // the drag waiting for the helper's answer
    std::unique_ptr<Embed> embed_;
    std::unique_ptr<ShowWatcher> showWatcher_;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PanelView)
};

} // namespace zelto
