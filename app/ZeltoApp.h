#pragma once

// The desktop application: JUCE's standalone holder (devices, the processor, its state) and main
// window, adjusted. One instance only; the native title bar with minimise, maximise and close; the
// panel's options menu instead of JUCE's "Options" button; the engine state kept at quit only when
// the user asked for it ("startLast"); its own audio settings window; state files with a clear
// message when one cannot be read or is not a Zelto state.
//
// Threads: message thread.

#include "ZeltoEditor.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

// JUCE's standalone holder and window, a header of its plug-in client
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace zelto
{

class SessionWindow : public juce::StandaloneFilterWindow, public ScreenFilling
{
public:
    SessionWindow (const juce::String& title, juce::PropertySet* settings);
    void closeButtonPressed() override;
    bool fillsScreen() const override;
    // Writes the editor's last size outside full screen to the UI settings, for the next start.
    void storeWindowSize();
};

class ZeltoApp : public juce::JUCEApplication, private StandaloneShell
{
public:
    ZeltoApp();

    const juce::String getApplicationName() override { return "Zelto"; }
    const juce::String getApplicationVersion() override { return JucePlugin_VersionString; }
    // One instance per user, checked in initialise: JUCE's own check locks a file in /var/tmp, which
    // would let only one user of the machine run Zelto at a time.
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

    int instanceLock_ = -1; // held while this instance runs
    juce::ApplicationProperties appProperties_;
    std::unique_ptr<SessionWindow> mainWindow_;
    std::unique_ptr<juce::FileChooser> stateChooser_;
};

} // namespace zelto
