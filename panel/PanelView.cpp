#include "PanelView.h"

#include "CleanSpawn.h"
#include "SystemBrowser.h"
#include "webview/BrowserHandOff.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace zelto
{

namespace
{

constexpr juce::uint32 kBackground = 0xFF0B0B0C;
constexpr std::size_t kMaxLine = 1 << 20;
constexpr std::size_t kMaxOutgoing = 4 << 20;
constexpr int kExitWaitMs = 500;
constexpr int kRetryMs = 20;

void closeFd (int& fd)
{
    if (fd >= 0)
        ::close (fd);
    fd = -1;
}

// The reader: sleeps in poll() until the helper writes, ends or the view wakes it to stop; hands
// every line to the message thread.
void readReplies (int fd, int wakeFd, std::function<void (std::string)> line, std::function<void()> end)
{
    std::string pending;
    bool skipping = false;
    char buffer[4096];
    for (;;)
    {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { wakeFd, POLLIN, 0 } };
        const int ready = ::poll (fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || (fds[1].revents & POLLIN) != 0)
            return; // the view is going; it does not want the end reported
        const auto n = ::read (fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
        {
            end();
            return;
        }
        for (ssize_t i = 0; i < n; ++i)
        {
            if (buffer[i] == '\n')
            {
                if (! skipping)
                    line (std::move (pending));
                pending.clear();
                skipping = false;
            }
            else if (! skipping)
            {
                pending += buffer[i];
                if (pending.size() > kMaxLine)
                {
                    pending.clear();
                    skipping = true;
                }
            }
        }
    }
}

} // namespace

// The embedded window, on our background colour until the page draws (XEmbedComponent paints grey).
struct PanelView::Embed : juce::XEmbedComponent
{
    using juce::XEmbedComponent::XEmbedComponent;
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (kBackground)); }
};

// Tells the view when it or any of its parents is shown or gets a window.
struct PanelView::ShowWatcher : juce::ComponentMovementWatcher
{
    explicit ShowWatcher (PanelView& v) : juce::ComponentMovementWatcher (&v), view (v) {}
    void componentMovedOrResized (bool, bool) override {}
    void componentPeerChanged() override { view.startWhenShowing(); }
    void componentVisibilityChanged() override { view.startWhenShowing(); }
    PanelView& view;
};

juce::File PanelView::helperNextToThisBinary()
{
    Dl_info info {};
    link_map* map = nullptr;
    if (::dladdr1 (reinterpret_cast<void*> (&PanelView::helperNextToThisBinary), &info, reinterpret_cast<void**> (&map),
                   RTLD_DL_LINKMAP)
        == 0)
        return {};
    // The main program's link map has no name; its file is /proc/self/exe then.
    juce::String binary = map != nullptr && map->l_name != nullptr && map->l_name[0] != 0 ? juce::String (map->l_name) : juce::String();
    if (binary.isEmpty())
    {
        char path[4096];
        const auto n = ::readlink ("/proc/self/exe", path, sizeof path - 1);
        if (n <= 0)
            return {};
        binary = juce::String::fromUTF8 (path, int (n));
    }
    return juce::File::getCurrentWorkingDirectory().getChildFile (binary).getSiblingFile (kHelperName);
}

PanelView::PanelView (const juce::String& origin, std::function<void()> processEnded)
    : PanelView (origin, std::move (processEnded), helperNextToThisBinary())
{
}

PanelView::PanelView (const juce::String& origin, std::function<void()> processEnded, const juce::File& helper)
    : origin_ (origin), processEnded_ (std::move (processEnded)), alive_ (std::make_shared<Alive>())
{
    alive_->view = this;
    setOpaque (true);
    if (helper.existsAsFile() && ::access (helper.getFullPathName().toRawUTF8(), X_OK) == 0)
        helper_ = helper;
    else
        failed_ = true;
    showWatcher_ = std::make_unique<ShowWatcher> (*this);
}

PanelView::~PanelView()
{
    alive_->view = nullptr;
    showWatcher_.reset();
    stopTimer();
    if (embed_ != nullptr)
    {
        removeChildComponent (embed_.get());
        embed_->removeClient(); // gives the helper's window back to the root before the helper goes
        // XEmbedComponent answers a resize of its client with a message that holds a plain pointer
        // to itself; one may be waiting still. Deleted after it: the queue runs in order, and with
        // the client gone no new one comes. (When the queue is shut down first, it is left to the
        // process's end.)
        juce::MessageManager::callAsync ([retired = embed_.release()] { delete retired; });
    }
    stopHelper();
}

void PanelView::startWhenShowing()
{
    if (helperPid_ <= 0 && ! failed_ && startUrl_.isNotEmpty() && isShowing())
        start (startUrl_);
}

void PanelView::start (const juce::String& url)
{
    int commands[2] = { -1, -1 }; // a socket, so that writing to a helper that is gone raises no SIGPIPE
    int replies[2] = { -1, -1 };
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, commands) != 0)
    {
        failed_ = true;
        return;
    }
    if (::pipe2 (replies, O_CLOEXEC) != 0)
    {
        ::close (commands[0]);
        ::close (commands[1]);
        failed_ = true;
        return;
    }
    wakeFd_ = ::eventfd (0, EFD_CLOEXEC);

    SpawnOptions options;
    options.standard = { { commands[1], STDIN_FILENO }, { replies[1], STDOUT_FILENO } };
    const auto path = helper_.getFullPathName().toStdString();
    // the origin only: the page's address carries the token, and arguments are readable by every
    // local user, so the address goes over the pipe as the first command
    const pid_t pid = spawnClean (path, { path, origin_.toStdString() }, options);
    const int error = pid < 0 ? errno : 0;
    ::close (commands[1]);
    ::close (replies[1]);
    if (error != 0 || wakeFd_ < 0)
    {
        ::close (commands[0]);
        ::close (replies[0]);
        closeFd (wakeFd_);
        if (error == 0)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
        failed_ = true;
        return;
    }
    helperPid_ = pid;
    commandsFd_ = commands[0];
    repliesFd_ = replies[0];
    ::fcntl (commandsFd_, F_SETFL, ::fcntl (commandsFd_, F_GETFL) | O_NONBLOCK);
    send ("load " + url);

    std::weak_ptr<Alive> weak = alive_;
    reader_ = std::thread (readReplies, repliesFd_, wakeFd_,
                           [weak] (std::string line) {
                               juce::MessageManager::callAsync ([weak, line = std::move (line)] {
                                   if (auto alive = weak.lock(); alive != nullptr && alive->view != nullptr)
                                       alive->view->handleLine (line);
                               });
                           },
                           [weak] {
                               juce::MessageManager::callAsync ([weak] {
                                   if (auto alive = weak.lock(); alive != nullptr && alive->view != nullptr)
                                       alive->view->handleEnd (true);
                               });
                           });
}

void PanelView::stopHelper()
{
    closeFd (commandsFd_); // end of input: the helper quits
    if (helperPid_ > 0 && ! reaped_)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (kExitWaitMs);
        for (;;)
        {
            const auto done = ::waitpid (helperPid_, nullptr, WNOHANG);
            if (done == helperPid_ || (done < 0 && errno != EINTR))
                break;
            if (std::chrono::steady_clock::now() >= deadline)
            {
                ::kill (helperPid_, SIGKILL);
                while (::waitpid (helperPid_, nullptr, 0) < 0 && errno == EINTR)
                {
                }
                break;
            }
            ::usleep (2000);
        }
        reaped_ = true;
    }
    if (reader_.joinable())
    {
        const std::uint64_t one = 1;
        (void) ! ::write (wakeFd_, &one, sizeof one);
        reader_.join();
    }
    closeFd (repliesFd_);
    closeFd (wakeFd_);
}

void PanelView::handleLine (const std::string& text)
{
    const auto line = juce::String::fromUTF8 (text.data(), int (text.size()));
    if (line.startsWith ("window ") && embed_ == nullptr)
    {
        const auto id = (unsigned long) line.substring (7).getLargeIntValue();
        if (id == 0)
            return;
        window_ = id;
        embed_ = std::make_unique<Embed> (id, true, false);
        embed_->setWantsKeyboardFocus (wantsKeys_);
        addAndMakeVisible (*embed_);
        resized();
        if (grabWhenShown_ && wantsKeys_)
            embed_->grabKeyboardFocus();
        grabWhenShown_ = false;
        if (waitingUrl_.isNotEmpty())
            send ("load " + waitingUrl_);
        waitingUrl_.clear();
    }
    else if (line.startsWith ("open "))
    {
        const auto url = line.substring (5);
        if ((url.startsWith ("https://") || url.startsWith ("http://")) && ! BrowserHandOff::isLocalOrNumericAddress (url.toStdString()))
            openInSystemBrowser (url);
    }
    else if (line == "drag started" || line == "drag refused")
    {
        answerDrag (line == "drag started");
    }
    else if (line == "ended")
    {
        handleEnd (false);
    }
}

void PanelView::startFileDrag (const juce::String& path, std::function<void (bool)> done)
{
    answerDrag (false);
    if (embed_ == nullptr || ended_ || commandsFd_ < 0 || ! juce::File::isAbsolutePath (path)
        || path.containsChar ('\n') || path.containsChar ('\r'))
    {
        done (false);
        return;
    }
    dragDone_ = std::move (done);
    send ("drag " + path);
}

void PanelView::answerDrag (bool started)
{
    if (auto done = std::exchange (dragDone_, nullptr))
        done (started);
}

void PanelView::handleEnd (bool helperGone)
{
    answerDrag (false);
    if (helperGone && helperPid_ > 0 && ! reaped_ && ::waitpid (helperPid_, nullptr, WNOHANG) == helperPid_)
        reaped_ = true;
    if (helperGone && embed_ == nullptr && ! ended_)
    {
        // gone before it showed anything: it cannot start here (no display, a broken install)
        failed_ = true;
        ended_ = true;
        repaint();
        if (auto* parent = getParentComponent())
            parent->repaint();
        return;
    }
    if (ended_)
        return;
    ended_ = true;
    if (processEnded_)
        processEnded_();
}

void PanelView::goToURL (const juce::String& url)
{
    if (failed_ || url.containsChar ('\n') || url.containsChar ('\r'))
        return;
    if (helperPid_ <= 0)
    {
        startUrl_ = url; // the first page, sent once the helper runs
        startWhenShowing();
    }
    else if (embed_ == nullptr)
        waitingUrl_ = url;
    else
        send ("load " + url);
}

void PanelView::send (const juce::String& line)
{
    if (commandsFd_ < 0)
        return;
    const auto text = line.toStdString() + "\n";
    if (outgoing_.size() + text.size() > kMaxOutgoing)
        return; // a helper that takes nothing for this long is stuck; it will be rebuilt or closed
    outgoing_ += text;
    flush();
}

void PanelView::flush()
{
    while (! outgoing_.empty() && commandsFd_ >= 0)
    {
        const auto n = ::send (commandsFd_, outgoing_.data(), outgoing_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0)
        {
            outgoing_.erase (0, std::size_t (n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            startTimer (kRetryMs); // the helper is busy; never wait for it here
            return;
        }
        outgoing_.clear(); // the helper is gone; its end is reported by the reader
    }
    stopTimer();
}

void PanelView::timerCallback()
{
    flush();
}

void PanelView::setWantsKeys (bool on)
{
    wantsKeys_ = on;
    grabWhenShown_ = on;
    if (embed_ == nullptr)
        return;
    embed_->setWantsKeyboardFocus (on);
    if (on)
        embed_->grabKeyboardFocus();
    else if (embed_->hasKeyboardFocus (true))
        juce::Component::unfocusAllComponents();
}

juce::XEmbedComponent* PanelView::embedded() const
{
    return embed_.get();
}

void PanelView::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (kBackground));
}

void PanelView::resized()
{
    if (embed_ != nullptr)
        embed_->setBounds (getLocalBounds());
}

} // namespace zelto
