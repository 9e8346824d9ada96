/*
 * Runs the standalone application: its instance lock, its main window, the files it is given and
 * an orderly quit. initialise() first claims the lock; a start that finds it taken sends its files
 * over a local socket and quits, while the lock's holder listens and builds the window. The signal
 * thread and the listener thread post to the message thread, where files are opened and the quit
 * runs. Files go through openFileInEngine(), whose empty string means success. A quit stores the
 * settings first, and shutdown() then releases what initialise() built, the lock last.
 */
#include "ZeltoApp.h"

#include "AudioSettingsWindow.h"
#include "FileExchange.h"
#include "KitFiles.h"
#include "PresetFiles.h"
#include "UiSettings.h"
#include "UserFiles.h"
#include "WindowFill.h"
#include "ZeltoProcessor.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <signal.h>
#include <unistd.h>

namespace zelto
{

namespace
{

// A quit by SIGINT or SIGTERM takes the close button's way out. The handler only writes a byte to a
// pipe; a thread of its own reads it and hands the quit to the message thread.
class QuitSignals : private juce::Thread
{
public:
    // The order matters: the pipe, then its write end where the handler finds it, then the
    // handlers, then the thread. A signal that comes before the thread runs waits in the pipe as a
    // byte. Without a pipe no handler is installed and the signals keep their former effect.
    QuitSignals() : juce::Thread ("Zelto signals")
    {
        if (::pipe2 (fds_, O_CLOEXEC) != 0)
            return;
        writeEnd() = fds_[1];
        struct sigaction action {};
        action.sa_handler = [] (int) {
            // The handler can interrupt code that is about to look at errno, so its own write()
            // must leave no trace there.
            const auto savedErrno = errno;
            const char byte = 1;
            [[maybe_unused]] auto written = ::write (writeEnd(), &byte, 1);
            errno = savedErrno;
        };
        sigemptyset (&action.sa_mask);
        // a signal that lands on this thread while it reads must not end its reading
        action.sa_flags = SA_RESTART;
        ::sigaction (SIGINT, &action, nullptr);
        ::sigaction (SIGTERM, &action, nullptr);
        startThread();
    }

    ~QuitSignals() override
    {
        // The flag is set before the byte is written, so the thread that wakes from read() sees it
        // and leaves its loop; the value 0 posts no quit.
        signalThreadShouldExit();
        const char byte = 0;
        [[maybe_unused]] auto written = ::write (fds_[1], &byte, 1);
        stopThread (1000);
        // the application is closing: a second signal now would cut the saving of its settings short
        ::signal (SIGINT, SIG_IGN);
        ::signal (SIGTERM, SIG_IGN);
        writeEnd() = -1;
        ::close (fds_[0]);
        ::close (fds_[1]);
    }

private:
    // Static, because a signal handler gets no object to work on; -1 stands for no pipe. For the
    // same reason one QuitSignals can exist at a time.
    static int& writeEnd()
    {
        static int fd = -1;
        return fd;
    }

    void run() override
    {
        char byte = 0;
        while (! threadShouldExit())
        {
            const auto n = ::read (fds_[0], &byte, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1)
                break;
            if (byte == 1)
                juce::MessageManager::callAsync ([] {
                    // Looked up when the message runs, because the application may have gone since
                    // it was posted.
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
        }
    }

    int fds_[2] { -1, -1 };
};

std::unique_ptr<QuitSignals> quitSignals;

constexpr const char* kStateFileExtension = ".zeltostate";
// 64 << 20 is 67,108,864 bytes, which fits the int that loadStateFileInto() casts the size to.
constexpr juce::int64 kMaxStateBytes = juce::int64 (64) << 20;
const char* const kCantRead = "Can't read the file";
const char* const kNotAState = "Not a Zelto state";
const char* const kNotOurKind = "Zelto opens presets (.zeltopreset), sounds (.zeltosound), states (.zeltostate) and kits (.kit)";

// What a later start sends: this line, then each file's absolute path followed by a NUL byte. The
// running instance answers "ok\n" once it has taken the list.
constexpr const char kHandOverHeader[] = "zelto-open 1\n";
constexpr const char kHandOverAnswer[] = "ok\n";
constexpr size_t kMaxHandOverBytes = size_t (1) << 20;
// a start that hangs mid-message must not hold up the next one for long
constexpr int kExchangeTimeoutMs = 3000;

void setTimeouts (int socket, int ms)
{
    // 3000 ms becomes 3 seconds and 0 microseconds; 1500 ms would become 1 and 500,000. The limit
    // holds for a single call, not for a whole exchange, which is why receiveAll() keeps a
    // deadline of its own.
    const timeval limit { ms / 1000, (ms % 1000) * 1000 };
    ::setsockopt (socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt (socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

bool sendAll (int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size())
    {
        // send() may take just part of the bytes, so the loop goes on from where it stopped.
        // MSG_NOSIGNAL turns a peer that has hung up into an error instead of a SIGPIPE, which by
        // default ends the process.
        const auto n = ::send (socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += size_t (n);
    }
    return true;
}

// Reads until the peer closes its side, at most limit bytes, within kExchangeTimeoutMs in all (a peer
// that trickles bytes holds nobody up for longer); nullopt on a timeout, an error or more.
std::optional<std::string> receiveAll (int socket, size_t limit)
{
    std::string bytes;
    char chunk[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + juce::uint32 (kExchangeTimeoutMs);
    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();
        if (now >= deadline)
            return std::nullopt;
        pollfd waiting { socket, POLLIN, 0 };
        // The wait gets what is left of the deadline: after 1200 ms of 3000 it is 1800, however
        // many pieces have arrived.
        const int ready = ::poll (&waiting, 1, int (deadline - now));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        const auto n = ::recv (socket, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        // The peer has closed its sending side, which marks the end of the message.
        if (n == 0)
            return bytes;
        bytes.append (chunk, size_t (n));
        if (bytes.size() > limit)
            return std::nullopt;
    }
}

// The files of a hand-over message; nullopt when it is not one (wrong header, a path that is not
// absolute or not UTF-8, a last path without its NUL).
std::optional<juce::Array<juce::File>> readHandOver (const std::string& message)
{
    const std::string header (kHandOverHeader);
    if (message.compare (0, header.size(), header) != 0)
        return std::nullopt;
    juce::Array<juce::File> files;
    size_t start = header.size();
    // After the 13 header bytes, "/a" NUL "/b" NUL gives end 15 and then 18, and leaves start at
    // 19, the message's size. A header alone gives an empty list, which is valid: a start without
    // files still reaches the running instance.
    while (start < message.size())
    {
        const auto end = message.find ('\0', start);
        if (end == std::string::npos)
            return std::nullopt;
        const auto path = message.substr (start, end - start);
        if (path.empty() || path[0] != '/' || ! juce::CharPointer_UTF8::isValidString (path.data(), int (path.size())))
            return std::nullopt;
        files.add (juce::File (juce::String::fromUTF8 (path.data(), int (path.size()))));
        start = end + 1;
    }
    return files;
}

// A local socket's address. A path too long for sun_path is reached through an open descriptor of its
// folder instead (/proc/self/fd/N/name), which Linux resolves like the folder itself.
class SocketAddress
{
public:
    explicit SocketAddress (const juce::File& file)
    {
        address_.sun_family = AF_UNIX;
        path_ = file.getFullPathName().toStdString();
        // The NUL needs a place too, hence >=: with Linux's 108 bytes a path of 107 still fits.
        if (path_.size() >= sizeof address_.sun_path)
        {
            // O_PATH gives a handle to the folder without the need to read it. It must stay open
            // while the path is used, so this object has to outlive the bind, connect, chmod or
            // unlink call it serves.
            folder_ = ::open (file.getParentDirectory().getFullPathName().toRawUTF8(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (folder_ < 0)
                return;
            path_ = "/proc/self/fd/" + std::to_string (folder_) + "/" + file.getFileName().toStdString();
            if (path_.size() >= sizeof address_.sun_path)
                return;
        }
        std::memcpy (address_.sun_path, path_.c_str(), path_.size() + 1);
        valid_ = true;
    }

    ~SocketAddress()
    {
        if (folder_ >= 0)
            ::close (folder_);
    }

    bool valid() const { return valid_; }
    const char* path() const { return path_.c_str(); }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*> (&address_); }
    socklen_t size() const { return socklen_t (sizeof address_); }

private:
    sockaddr_un address_ {};
    std::string path_;
    int folder_ = -1;
    bool valid_ = false;

    JUCE_DECLARE_NON_COPYABLE (SocketAddress)
};

} // namespace

// ---------------------------------------------------------------------------------------------------

juce::Array<juce::File> filesOnCommandLine (const juce::StringArray& arguments, const juce::File& folder)
{
    juce::Array<juce::File> files;
    // With the folder /home/u, "a.kit" becomes /home/u/a.kit, while an absolute path stays as it
    // is. Whether a file exists is not tested here.
    for (const auto& argument : arguments)
    {
        if (argument.isEmpty() || argument.startsWithChar ('-'))
            continue;
        if (argument.startsWithIgnoreCase ("file://"))
        {
            const auto local = juce::URL (argument).getLocalFile();
            if (local != juce::File())
                files.add (local);
        }
        else
            files.add (folder.getChildFile (argument));
    }
    return files;
}

juce::String loadStateFileInto (ZeltoProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readWholeFile (file, kMaxStateBytes, data))
        return kCantRead;
    // An empty string is the success value here and in openFileInEngine(); other text is the
    // problem to show to the user.
    return processor.loadState (data.getData(), int (data.getSize())) ? juce::String() : juce::String (kNotAState);
}

juce::String openFileInEngine (ZeltoProcessor& processor, const juce::File& file)
{
    const auto extension = file.getFileExtension();
    if (extension.equalsIgnoreCase (kStateFileExtension))
        return loadStateFileInto (processor, file);

    const bool preset = extension.equalsIgnoreCase (kPresetFileExtension);
    const bool sound = extension.equalsIgnoreCase (kSoundFileExtension);
    const bool kit = extension.equalsIgnoreCase (kKitExtension);
    if (! preset && ! sound && ! kit)
        return kNotOurKind;

    juce::MemoryBlock bytes;
    if (! readWholeFile (file, kit ? kMaxKitFileBytes : FileExchange::kMaxReadBytes, bytes))
        return kCantRead;
    if (kit)
    {
        // as the panel's "Import kit": kept among the user's kits and made current
        juce::String storedAs;
        return processor.kits().importKitData (file.getFileName(), bytes, storedAs);
    }
    const auto reply = preset ? parsePreset (processor, bytes) : parseSound (processor, bytes);
    const auto* answer = reply.getDynamicObject();
    // Success is read from the reply's shape: "reload" for a preset, "voice" for a sound. Without
    // that property the text in "msg" is returned.
    const bool taken = answer != nullptr && answer->hasProperty (preset ? "reload" : "voice");
    return taken ? juce::String() : reply["msg"].toString();
}

// ---------------------------------------------------------------------------------------------------

class SingleInstance::Listener : private juce::Thread
{
public:
    // Takes over the listening socket and closes it in the destructor. Without the wake pipe the
    // thread is not started, because nothing could end its unlimited poll().
    Listener (int socket, Receiver receiver)
        : juce::Thread ("Zelto instance"), socket_ (socket), receiver_ (std::move (receiver)),
          alive_ (std::make_shared<std::atomic<bool>> (true))
    {
        if (::pipe2 (wake_, O_CLOEXEC) == 0)
            startThread();
    }

    ~Listener() override
    {
        // Cleared first: receivers run on the message thread, so those still queued find false and
        // do nothing.
        alive_->store (false);
        signalThreadShouldExit();
        if (wake_[1] >= 0)
        {
            const char byte = 0;
            [[maybe_unused]] auto written = ::write (wake_[1], &byte, 1);
        }
        // a start that is being served takes at most the exchange's timeout
        stopThread (2 * kExchangeTimeoutMs);
        for (int fd : { wake_[0], wake_[1], socket_ })
            if (fd >= 0)
                ::close (fd);
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            pollfd watched[2] = { { socket_, POLLIN, 0 }, { wake_[0], POLLIN, 0 } };
            if (::poll (watched, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;
                return;
            }
            // Anything on the wake pipe means leave, before a waiting client is taken.
            if (watched[1].revents != 0 || (watched[0].revents & (POLLERR | POLLNVAL)) != 0)
                return;
            const int client = ::accept4 (socket_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            serve (client);
            ::close (client);
        }
    }

    void serve (int client)
    {
        // the socket file is the user's only; this holds even where its mode would not
        ucred peer {};
        socklen_t length = sizeof peer;
        if (::getsockopt (client, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != ::getuid())
            return;
        setTimeouts (client, kExchangeTimeoutMs);
        const auto message = receiveAll (client, kMaxHandOverBytes);
        auto files = message ? readHandOver (*message) : std::nullopt;
        // Closing without an answer tells the sender that its files were not taken.
        if (! files)
            return;
        // The answer means that the list has arrived, not that the files could be opened; problems
        // show in this instance's window.
        sendAll (client, kHandOverAnswer);
        // The lambda holds copies and the shared flag, not this Listener, which may be deleted
        // before the message runs.
        juce::MessageManager::callAsync ([alive = alive_, receiver = receiver_, handed = std::move (*files)] {
            if (alive->load() && receiver)
                receiver (handed);
        });
    }

    int socket_;
    int wake_[2] { -1, -1 };
    Receiver receiver_;
    std::shared_ptr<std::atomic<bool>> alive_; // false once the instance is going: late posts do nothing
};

SingleInstance::SingleInstance (const juce::File& folder) : folder_ (folder)
{
}

SingleInstance::~SingleInstance()
{
    // Without a listener the socket file is not this instance's and stays. With one, it is removed
    // while the lock is still held; once the lock is free, a new start could already have put its
    // own socket there.
    if (listener_ != nullptr)
    {
        listener_.reset();
        const SocketAddress address (socketFile());
        if (address.valid())
            ::unlink (address.path());
    }
    if (lock_ >= 0)
        ::close (lock_);
}

// True has two meanings: lock_ >= 0 is a lock held, lock_ == -1 is running without one, and
// claim() tells them apart. False leaves -1 as well, and the next try opens the file afresh.
bool SingleInstance::tryLock()
{
    lock_ = ::open (lockFile().getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0)
        return true; // no lock to be had at all (a folder that cannot be written): run without one
    // The kernel drops this lock when the descriptor closes, also after a crash, so a lock file
    // left behind blocks nobody. LOCK_NB returns at once when another instance holds it.
    if (::flock (lock_, LOCK_EX | LOCK_NB) == 0)
        return true;
    ::close (lock_);
    lock_ = -1;
    return false;
}

SingleInstance::Claim SingleInstance::claim (const juce::Array<juce::File>& files, Receiver receiver, int timeoutMs)
{
    folder_.createDirectory();
    // A negative timeout counts as 0, which still allows one try at the lock and one hand-over.
    // The time is checked between tries, so a slow exchange can run past it.
    const auto giveUp = juce::Time::getMillisecondCounter() + juce::uint32 (std::max (0, timeoutMs));
    // The running instance may be between taking the lock and listening, or quitting: try both again.
    while (! tryLock())
    {
        if (handOver (files))
            return Claim::handedOver;
        if (juce::Time::getMillisecondCounter() >= giveUp)
            return Claim::failed;
        juce::Thread::sleep (50);
    }
    // Without the lock, a socket file found here could belong to a live instance, so it is neither
    // removed nor replaced.
    if (lock_ < 0)
        return Claim::running;

    const SocketAddress address (socketFile());
    const int socket = address.valid() ? ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
    if (socket < 0)
    {
        std::cerr << "Zelto: later starts cannot hand files over: no socket at " << socketFile().getFullPathName() << std::endl;
        return Claim::running;
    }
    // one left by an instance that ended without removing it: the lock says that one has gone
    ::unlink (address.path());
    // The mode is narrowed between bind() and listen(), so no connection can be made while it is
    // still wider.
    if (::bind (socket, address.get(), address.size()) != 0 || ::chmod (address.path(), S_IRUSR | S_IWUSR) != 0
        || ::listen (socket, 8) != 0)
    {
        std::cerr << "Zelto: later starts cannot hand files over: " << std::strerror (errno) << std::endl;
        ::close (socket);
        return Claim::running;
    }
    listener_ = std::make_unique<Listener> (socket, std::move (receiver));
    return Claim::running;
}

bool SingleInstance::handOver (const juce::Array<juce::File>& files) const
{
    const SocketAddress address (socketFile());
    if (! address.valid())
        return false;
    const int socket = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return false;
    setTimeouts (socket, kExchangeTimeoutMs);
    bool taken = false;
    // Fails when no instance listens: there is no socket file yet, or one left by an instance that
    // has ended.
    if (::connect (socket, address.get(), address.size()) == 0)
    {
        std::string message (kHandOverHeader);
        for (const auto& file : files)
        {
            message += file.getFullPathName().toStdString();
            message.push_back ('\0');
        }
        // Shutting the sending side ends the message for receiveAll() at the other end and keeps
        // this side open for the answer. Just the exact answer counts; a timeout or another text
        // makes claim() try again while it has time.
        if (sendAll (socket, message) && ::shutdown (socket, SHUT_WR) == 0)
            taken = receiveAll (socket, 16) == std::optional<std::string> (kHandOverAnswer);
    }
    ::close (socket);
    return taken;
}

// ---------------------------------------------------------------------------------------------------

SessionWindow::SessionWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, juce::Colours::black, settings, false)
{
    // Measured before the switch: the system's title bar lies outside the window's bounds, so the
    // window then takes the content's size and the content keeps its own.
    const auto content = getContentComponent() != nullptr ? getContentComponent()->getBounds() : juce::Rectangle<int>();
    setUsingNativeTitleBar (true);
    if (content.getWidth() > 0 && content.getHeight() > 0)
        setSize (content.getWidth(), content.getHeight());
    setTitleBarButtonsRequired (juce::DocumentWindow::allButtons, false);
    // JUCE's "Options" button: the panel's options menu offers all of it
    for (auto* child : getChildren())
        if (dynamic_cast<juce::TextButton*> (child) != nullptr)
            child->setVisible (false);
    setResizable (true, false);
    setVisible (true);
}

bool SessionWindow::fillsScreen() const
{
    return isFullScreen() || windowManagerFillsScreen (getPeer());
}

void SessionWindow::storeWindowSize()
{
    auto* holder = getPluginHolder();
    auto* editor = holder != nullptr && holder->processor != nullptr ? dynamic_cast<ZeltoEditor*> (holder->processor->getActiveEditor())
                                                                      : nullptr;
    if (editor == nullptr)
        return;
    const auto size = editor->windowedSize();
    // Read, changed and written back as a whole, so the other UI settings survive.
    auto ui = UiSettings::readUiObject();
    ui.getDynamicObject()->setProperty (ui::kWindowWidthKey, size.x);
    ui.getDynamicObject()->setProperty (ui::kWindowHeightKey, size.y);
    UiSettings::writeUiObject (ui);
}

int SessionWindow::openFiles (const juce::Array<juce::File>& files)
{
    auto* holder = getPluginHolder();
    auto* zelto = holder != nullptr ? dynamic_cast<ZeltoProcessor*> (holder->processor.get()) : nullptr;
    if (zelto == nullptr)
        return 0;

    int taken = 0;
    juce::Array<juce::File> refused;
    juce::StringArray problems;
    // A refused file does not stop the rest. Of three files with one bad, two are loaded in their
    // order, the page reloads once, one box names the bad one and the result is 2.
    for (const auto& file : files)
    {
        const auto problem = openFileInEngine (*zelto, file);
        if (problem.isEmpty())
        {
            ++taken;
            continue;
        }
        std::cerr << "Zelto: can't open " << file.getFullPathName() << ": " << problem << std::endl;
        refused.add (file);
        problems.add (problem);
    }
    // the page starts over from what was loaded, as after the application's "load"
    if (taken > 0)
        if (auto* editor = dynamic_cast<ZeltoEditor*> (zelto->getActiveEditor()))
            editor->reloadPage();
    // Also reached with an empty list, so starting Zelto again without files brings this window
    // forward.
    toFront (true);
    if (refused.size() == 1)
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Can't open " + refused.getFirst().getFileName(), problems[0]);
    else if (refused.size() > 1)
    {
        juce::StringArray lines;
        for (int i = 0; i < refused.size(); ++i)
            lines.add (refused[i].getFileName() + ": " + problems[i]);
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "Can't open " + juce::String (refused.size()) + " files",
                                                lines.joinIntoString ("\n"));
    }
    return taken;
}

void SessionWindow::closeButtonPressed()
{
    if (auto* app = dynamic_cast<ZeltoApp*> (juce::JUCEApplication::getInstance()))
        app->saveStateOnQuit (UiSettings::readStartLast());
    juce::JUCEApplication::quit();
}

// ---------------------------------------------------------------------------------------------------

ZeltoApp::ZeltoApp()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Zelto";
    options.filenameSuffix = ".settings";
    options.osxLibrarySubFolder = "Application Support";
    // the folder of the UI settings and the instance lock: ~/.config, or XDG_CONFIG_HOME when set
    options.folderName = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getFullPathName();
    // Must be set before initialise() asks for the user settings, whose file it places.
    appProperties_.setStorageParameters (options);
}

void ZeltoApp::initialise (const juce::String&)
{
    // JUCE's own command line string quotes arguments with spaces; the array holds them as given
    const auto files = filesOnCommandLine (getCommandLineParameterArray(), juce::File::getCurrentWorkingDirectory());

    // a second start of the same user hands its files to the running instance and leaves without a window
    instance_ = std::make_unique<SingleInstance> (juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory));
    // The receiver runs on the message thread, so not before initialise() has returned. The null
    // test covers a message that runs while there is no window.
    const auto claim = instance_->claim (files, [this] (const juce::Array<juce::File>& handed) {
        if (mainWindow_ != nullptr)
            mainWindow_->openFiles (handed);
    });
    // Both other results end this start, but just a failed claim sets the exit code to 1. quit()
    // leads to shutdown(), which copes with the members that are still null.
    if (claim != SingleInstance::Claim::running)
    {
        if (claim == SingleInstance::Claim::failed)
        {
            std::cerr << "Zelto: another Zelto holds " << instance_->lockFile().getFullPathName()
                      << " but does not answer; nothing was opened" << std::endl;
            setApplicationReturnValue (1);
        }
        instance_.reset();
        quit();
        return;
    }

    if (auto* look = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        look->setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
    // Set before the window is built, because building it brings up the editor.
    ZeltoEditor::setStandaloneShell (this);
    mainWindow_ = std::make_unique<SessionWindow> (getApplicationName(), appProperties_.getUserSettings());
    quitSignals = std::make_unique<QuitSignals>();
    if (! files.isEmpty())
        mainWindow_->openFiles (files);
}

void ZeltoApp::shutdown()
{
    // Stopped first, so that no signal posts a quit while the parts go. The chooser and the
    // settings window come next, because both rely on the main window's holder. The settings file
    // is closed after the window that uses it, and the lock is given up last, so a new start does
    // not overlap with this clean-up.
    quitSignals.reset();
    stateChooser_.reset();
    audiosettings::closeSettingsWindowNow();
    mainWindow_.reset();
    ZeltoEditor::setStandaloneShell (nullptr);
    appProperties_.closeFiles();
    instance_.reset();
}

void ZeltoApp::systemRequestedQuit()
{
    if (mainWindow_ != nullptr)
        saveStateOnQuit (UiSettings::readStartLast());
    // Cancelled dialogs need the message loop to unwind, so the quit is asked for again after 100
    // ms, until no modal component is left. The saving above then runs once more.
    if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        juce::Timer::callAfterDelay (100, [] {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    else
        quit();
}

juce::StandalonePluginHolder* ZeltoApp::holder() const
{
    return mainWindow_ != nullptr ? mainWindow_->getPluginHolder() : nullptr;
}

void ZeltoApp::saveStateOnQuit (bool keepState)
{
    auto* h = holder();
    if (h == nullptr || h->settings == nullptr)
        return;
    mainWindow_->storeWindowSize();
    // Without keepState an earlier stored state is removed as well, or the next start would load
    // it.
    if (keepState)
        h->savePluginState();
    else
        h->settings->removeValue ("filterState");
    // Written to disk now, not left to a later save.
    if (auto* file = dynamic_cast<juce::PropertiesFile*> (h->settings.get()))
        file->saveIfNeeded();
}

juce::String ZeltoApp::audioProblem() const
{
    auto* h = holder();
    if (h == nullptr)
        return {};
    auto* device = h->deviceManager.getCurrentAudioDevice();
    // An open device with no active output channel is silent too and counts as a problem.
    if (device != nullptr && device->isOpen() && device->getActiveOutputChannels().countNumberOfSetBits() > 0)
        return {};
    return "No audio output: no sound device could be opened. Choose one under Options, Audio settings.";
}

void ZeltoApp::showAudioSettings()
{
    // The editor serves to find the main window; without one the settings are centred on the
    // primary display.
    if (auto* h = holder())
        audiosettings::showSettingsWindow (*h, h->processor != nullptr ? h->processor->getActiveEditor() : nullptr);
}

void ZeltoApp::saveStateFile()
{
    if (auto* h = holder())
        h->askUserToSaveState();
}

void ZeltoApp::loadStateFile()
{
    auto* h = holder();
    if (h == nullptr || h->processor == nullptr)
        return;
    // JUCE's own loader reports only unreadable files; a file that is not a Zelto state would be
    // ignored without a word, so this one checks that the engine took it
    stateChooser_ = std::make_unique<juce::FileChooser> ("Load a saved state", h->getLastFile(), "");
    // launchAsync() returns at once, so the chooser lives in a member; a local one would be gone
    // before the user picks.
    stateChooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [this] (const juce::FileChooser& chooser) {
                                    // Fetched again, because the window may have closed while the
                                    // chooser was open.
                                    auto* h2 = holder();
                                    const auto file = chooser.getResult();
                                    if (h2 == nullptr || file == juce::File())
                                        return;
                                    h2->setLastFile (chooser);
                                    auto* zelto = dynamic_cast<ZeltoProcessor*> (h2->processor.get());
                                    if (zelto == nullptr)
                                        return;
                                    const auto problem = loadStateFileInto (*zelto, file);
                                    if (problem.isEmpty())
                                    {
                                        // the page starts over from the loaded state, pattern and all
                                        if (auto* editor = dynamic_cast<ZeltoEditor*> (zelto->getActiveEditor()))
                                            editor->reloadPage();
                                    }
                                    else
                                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                "Error whilst loading", problem);
                                });
}

} // namespace zelto

juce::JUCEApplicationBase* juce_CreateApplication();
// JUCE's start-up code calls this by name, outside any namespace, and takes ownership of the
// result.
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new zelto::ZeltoApp();
}
