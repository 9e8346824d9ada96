#pragma once

// The desktop application: JUCE's standalone holder (devices, the processor, its state) and main
// window, adjusted. One instance only; the native title bar with minimise, maximise and close; the
// panel's options menu instead of JUCE's "Options" button; the engine state kept at quit only when
// the user asked for it ("startLast"); its own audio settings window; state files with a clear
// message when one cannot be read or is not a Zelto state; preset, sound, state and kit files named on
// the command line (what a file manager passes), at start or handed over by a later start.
//
// Threads: message thread, but for SingleInstance's listener (see there).

#include "ZeltoEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <functional>
#include <memory>

// JUCE's standalone holder and window, a header of its plug-in client
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace zelto
{

class ZeltoProcessor;

// The files a command line names (what a desktop entry's %f passes): relative paths are taken from
// folder, "file://" addresses are their local files; arguments beginning with "-" are options.
juce::Array<juce::File> filesOnCommandLine (const juce::StringArray& arguments, const juce::File& folder);

// Loads a preset (.zeltopreset), sound (.zeltosound), state (.zeltostate) or kit (.kit, imported into
// the user's kits and made current) into the processor, by extension in any letter case, with the
// readers the panel's file menu and the application's "load" use. "" when it was taken; otherwise what
// the panel says for it ("Can't read the file", "Not a Zelto preset", "Damaged kit" ...), and nothing
// has changed.
juce::String openFileInEngine (ZeltoProcessor& processor, const juce::File& file);

// A state file (what "save" writes) into the processor: "", "Can't read the file" or "Not a Zelto state".
juce::String loadStateFileInto (ZeltoProcessor& processor, const juce::File& file);

// One running instance per user: a lock file in folder (Zelto.lock) held while the instance runs, and
// beside it a local socket (Zelto.socket, the user's only) on which the running instance takes the
// files a later start hands over. JUCE's own hand-over (anotherInstanceStarted) does nothing on Linux.
//
// Threads: claim and the destructor on the message thread; a thread of its own accepts later starts
// and posts what they hand over to the message thread, where the receiver runs.
class SingleInstance
{
public:
    using Receiver = std::function<void (const juce::Array<juce::File>& files)>;
    enum class Claim
    {
        running,    // this is the running instance now (also when the lock could not be made at all)
        handedOver, // another instance runs and has taken the files
        failed      // another instance holds the lock but took nothing within the time
    };

    explicit SingleInstance (const juce::File& folder);
    // Stops listening, removes the socket and releases the lock.
    ~SingleInstance();

    // Becomes the running instance, or hands files (empty: only "come to the front") to the one that
    // runs. Tries again for up to timeoutMs while another instance is starting or quitting.
    Claim claim (const juce::Array<juce::File>& files, Receiver receiver, int timeoutMs = 10000);

    juce::File lockFile() const { return folder_.getChildFile ("Zelto.lock"); }
    juce::File socketFile() const { return folder_.getChildFile ("Zelto.socket"); }

private:
    class Listener;
    bool tryLock();
    bool handOver (const juce::Array<juce::File>& files) const;

    juce::File folder_;
    int lock_ = -1;
    std::unique_ptr<Listener> listener_;

    JUCE_DECLARE_NON_COPYABLE (SingleInstance)
};

class SessionWindow : public juce::StandaloneFilterWindow, public ScreenFilling
{
public:
    SessionWindow (const juce::String& title, juce::PropertySet* settings);
    void closeButtonPressed() override;
    bool fillsScreen() const override;
    // Writes the editor's last size outside full screen to the UI settings, for the next start.
    void storeWindowSize();
    // Opens each file in the engine (openFileInEngine) and brings the window to the front; the page
    // starts over when one was taken. What could not be opened gets one alert and a line each on
    // standard error. Returns how many were taken.
    int openFiles (const juce::Array<juce::File>& files);
};

class ZeltoApp : public juce::JUCEApplication, private StandaloneShell
{
public:
    ZeltoApp();

    const juce::String getApplicationName() override { return "Zelto"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // One instance per user, checked in initialise (SingleInstance): JUCE's own check locks a file in
    // /var/tmp, which would let only one user of the machine run Zelto at a time, and hands nothing
    // over on Linux.
    bool moreThanOneInstanceAllowed() override { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void systemRequestedQuit() override;

    // Stores the editor's windowed size in the UI settings and, when keepState, the engine state in the
    // holder's settings; otherwise removes it so the next start begins from the defaults.
    void saveStateOnQuit (bool keepState) override;

private:
    void showAudioSettings() override;
    void saveStateFile() override;
    void loadStateFile() override;
    juce::String audioProblem() const override;
    juce::StandalonePluginHolder* holder() const;

    std::unique_ptr<SingleInstance> instance_; // held while this instance runs
    juce::ApplicationProperties appProperties_;
    std::unique_ptr<SessionWindow> mainWindow_;
    std::unique_ptr<juce::FileChooser> stateChooser_;
};

} // namespace zelto
