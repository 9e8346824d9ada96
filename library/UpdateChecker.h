#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace zelto
{

// Tells the user when a newer Zelto is out. Once per start, and at most once a day across starts, a
// background thread asks the maker's update service for the latest version; a newer one becomes the
// notice (its version text and the address of its download page), is stored in the update settings
// file so the next start shows it at once without asking, and bumps a change counter the panel watches.
//
// Threads:
// - The checker's own thread ("Fennick update") runs once: it waits four seconds, offers the notice
//   stored earlier, and asks the service when a day has passed. It alone touches the settings file.
// - The message thread reads the notice (notice, noticeVersion), the change counter, and calls
//   openNotice.
// The notice strings are guarded by a lock; the change counter is atomic. Destroying the checker stops
// its thread (a request in flight is cancelled) and waits at most kStopWaitMs.
//
// The request goes over HTTPS only (redirects included), and a notice only ever opens a page on the
// maker's site. The user can turn the whole check off: "updateCheck" false in the UI object (the JSON
// text under "ui" in UI.settings) means no request and no notice, not even a stored one.
class UpdateChecker : private juce::Thread, private juce::Thread::Listener
{
public:
    struct Notice
    {
        juce::String version; // newer version text, or ""
        juce::String page;    // its download page, or ""
    };

    static constexpr int kStartDelayMs = 4000;
    static constexpr int kStopWaitMs = 4000;
    static constexpr int kConnectTimeoutMs = 6000;
    static constexpr int kMaxRedirects = 2;
    static constexpr int kMaxAnswerBytes = 65536;
    static constexpr int kMaxVersionLength = 32;
    static constexpr int kMaxPageLength = 511;
    static constexpr juce::int64 kSecondsBetweenChecks = 86400;

    // The process-wide checker: the first caller creates and starts it, later callers share it while
    // anyone still holds it. The last holder to let go stops it.
    static std::shared_ptr<UpdateChecker> shared();

    // Where a checker asks, which notice pages it accepts and how long it waits before it begins.
    // Requests go to https:// addresses, and to those `alsoAllowed` accepts when it is given (the
    // program gives none; a test serves its answers from a local plain server this way).
    struct Setup
    {
        juce::String endpoint;
        juce::String pagePrefix;
        int startDelayMs = kStartDelayMs;
        std::function<bool (const juce::String&)> alsoAllowed;
    };

    // A started checker with this setup (shared() makes the program's), or nullptr when its endpoint
    // is not allowed or its page prefix is not an https:// address of plain URL characters.
    static std::unique_ptr<UpdateChecker> create (Setup setup);

    ~UpdateChecker() override;

    Notice notice() const;
    juce::String noticeVersion() const;
    int changeCount() const noexcept { return changes_.load(); }

    // Opens the notice's page in the default browser, when there is a notice and its page is allowed.
    void openNotice() const;

    // Offers a notice: it is kept when the version is a plain version text newer than this program and
    // the page is allowed, otherwise the notice becomes empty. Any change bumps the change counter.
    void setNotice (const juce::String& version, const juce::String& page);

    // True for an address under the allowed page prefix, at most kMaxPageLength characters long, made
    // only of plain URL characters (nothing a shell or an HTML attribute would treat specially).
    bool isAllowedUrl (const juce::String& text) const;

    // Digits and dots only, not empty, at most kMaxVersionLength characters.
    static bool isVersionText (const juce::String& text);

    // Compares dot-separated numbers from the left (a missing part counts 0): true when `candidate`
    // is the later one. "1.4.10" is newer than "1.4.7"; "1.4.7.0" is not.
    static bool isNewerVersion (const juce::String& candidate, const juce::String& current);

    static juce::String programVersion();

    // Update.settings in the Fennick/Zelto folder of the user's application data.
    static juce::File settingsFile();

    // The UI settings file and the names in it that the checker reads.
    static juce::File uiSettingsFile();
    static constexpr const char* kUiKey = "ui";
    static constexpr const char* kUpdateCheckSetting = "updateCheck";

    // False when the UI object holds "updateCheck" as the boolean false; true otherwise (no file, no
    // object, no member, or a member of another type).
    static bool checkingAllowed();

    // True once the check has run to its end, whether it asked, found nothing or was stopped.
    bool isFinished() const { return ! isThreadRunning(); }

private:
    explicit UpdateChecker (Setup setup);

    void run() override;
    void exitSignalSent() override;

    bool isAllowedEndpoint (const juce::String& address) const;
    juce::String fetchAnswer();
    std::unique_ptr<juce::WebInputStream> openRequest (const juce::String& address);
    void forgetRequest (std::unique_ptr<juce::WebInputStream>& stream);

    const Setup setup_;

    juce::CriticalSection lock_; // guards notice_
    Notice notice_;
    std::atomic<int> changes_ { 0 };

    // The request in flight, so that a stop can cancel it from another thread.
    std::mutex requestLock_;
    juce::WebInputStream* request_ = nullptr;

    JUCE_DECLARE_NON_COPYABLE (UpdateChecker)
};

} // namespace zelto
