#include "ZeltoApp.h"

#include "AudioSettingsWindow.h"
#include "UiSettings.h"
#include "WindowFill.h"

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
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
    QuitSignals() : juce::Thread ("Zelto signals")
    {
        if (::pipe2 (fds_, O_CLOEXEC) != 0)
            return;
        writeEnd() = fds_[1];
        struct sigaction action {};
        action.sa_handler = [] (int) {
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
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
        }
    }

    int fds_[2] { -1, -1 };
};

std::unique_ptr<QuitSignals> quitSignals;

} // namespace

// ---------------------------------------------------------------------------------------------------

SessionWindow::SessionWindow (const juce::String& title, juce::PropertySet* settings)
    : juce::StandaloneFilterWindow (title, juce::Colours::black, settings, false)
{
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
    auto ui = UiSettings::readUiObject();
    ui.getDynamicObject()->setProperty (ui::kWindowWidthKey, size.x);
    ui.getDynamicObject()->setProperty (ui::kWindowHeightKey, size.y);
    UiSettings::writeUiObject (ui);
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
    appProperties_.setStorageParameters (options);
}

void ZeltoApp::initialise (const juce::String&)
{
    // a second start of the same user finds the lock taken and leaves without a window
    const auto lockFile = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Zelto.lock");
    lockFile.getParentDirectory().createDirectory();
    instanceLock_ = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (instanceLock_ >= 0 && ::flock (instanceLock_, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (instanceLock_);
        instanceLock_ = -1;
        quit();
        return;
    }

    if (auto* look = dynamic_cast<juce::LookAndFeel_V4*> (&juce::LookAndFeel::getDefaultLookAndFeel()))
        look->setColourScheme (juce::LookAndFeel_V4::getDarkColourScheme());
    ZeltoEditor::setStandaloneShell (this);
    mainWindow_ = std::make_unique<SessionWindow> (getApplicationName(), appProperties_.getUserSettings());
    quitSignals = std::make_unique<QuitSignals>();
}

void ZeltoApp::shutdown()
{
    quitSignals.reset();
    stateChooser_.reset();
    audiosettings::closeSettingsWindowNow();
    mainWindow_.reset();
    ZeltoEditor::setStandaloneShell (nullptr);
    appProperties_.closeFiles();
    if (instanceLock_ >= 0)
        ::close (instanceLock_);
}

void ZeltoApp::systemRequestedQuit()
{
    if (mainWindow_ != nullptr)
        saveStateOnQuit (UiSettings::readStartLast());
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
    if (keepState)
        h->savePluginState();
    else
        h->settings->removeValue ("filterState");
    if (auto* file = dynamic_cast<juce::PropertiesFile*> (h->settings.get()))
        file->saveIfNeeded();
}

juce::String ZeltoApp::audioProblem() const
{
    auto* h = holder();
    if (h == nullptr)
        return {};
    auto* device = h->deviceManager.getCurrentAudioDevice();
    if (device != nullptr && device->isOpen() && device->getActiveOutputChannels().countNumberOfSetBits() > 0)
        return {};
    return "No audio output: no sound device could be opened. Choose one under Options, Audio settings.";
}

void ZeltoApp::showAudioSettings()
{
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
    stateChooser_->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                [this] (const juce::FileChooser& chooser) {
                                    auto* h2 = holder();
                                    const auto file = chooser.getResult();
                                    if (h2 == nullptr || file == juce::File())
                                        return;
                                    h2->setLastFile (chooser);
                                    auto* zelto = dynamic_cast<ZeltoProcessor*> (h2->processor.get());
                                    juce::MemoryBlock data;
                                    const bool taken = zelto != nullptr && file.getSize() <= (64 << 20) && file.loadFileAsData (data)
                                                       && zelto->loadState (data.getData(), int (data.getSize()));
                                    if (taken)
                                    {
                                        // the page starts over from the loaded state, pattern and all
                                        if (auto* editor = dynamic_cast<ZeltoEditor*> (zelto->getActiveEditor()))
                                            editor->reloadPage();
                                    }
                                    else
                                        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                                                "Error whilst loading",
                                                                                "Couldn't read from the specified file!");
                                });
}

} // namespace zelto

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new zelto::ZeltoApp();
}
