// zelto_vst3_panel_host: the built Zelto.vst3 in a small JUCE host with a window, as a user's host runs
// it. It loads the bundle, plays it on the JACK server named by JACK_DEFAULT_SERVER (an
// AudioProcessorPlayer on an AudioDeviceManager), opens the plug-in's editor in a window, and keeps
// running until SIGTERM or SIGINT; then it closes the editor, stops the audio, deletes the plug-in and
// exits with status 0. Any failure on the way up is printed and ends it with status 1.
//
// The plug-in's editor writes its panel URL to $ZELTO_PANEL_URL_FILE itself once its bridge listens,
// so a browser test can open the same page (tests/browser/run_standalone.sh).

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <csignal>
#include <cstdio>

#ifndef ZELTO_VST3_BINARY
#error "ZELTO_VST3_BINARY must name the shared library inside the built Zelto.vst3"
#endif

namespace
{

volatile std::sig_atomic_t stopRequested = 0;

extern "C" void requestStop (int)
{
    stopRequested = 1;
}

// JUCE installs a SIGINT handler of its own whenever a message manager starts, the plug-in's copy of
// JUCE included; this one is installed after the plug-in and its editor are up.
void catchStopSignals()
{
    struct sigaction action {};
    action.sa_handler = requestStop;
    sigemptyset (&action.sa_mask);
    sigaction (SIGTERM, &action, nullptr);
    sigaction (SIGINT, &action, nullptr);
}

// Zelto.vst3/Contents/<architecture>-linux/Zelto.so -> Zelto.vst3
juce::File bundle()
{
    return juce::File (ZELTO_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
}

// Assertions go to standard error, where the test scripts fail on them, with one exception. A JUCE
// plug-in on Linux runs its own message thread until an editor brings the host's run loop, and calls
// the host back from there (restartComponent after its latency changed in prepareToPlay); JUCE's VST3
// host asserts that it is called on its message thread, then copes by handing the call over. That one
// is noted without the assertion text.
class HostLog : public juce::Logger
{
    void logMessage (const juce::String& message) override
    {
        if (message.contains ("JUCE Assertion failure") && message.contains ("juce_VST3PluginFormat.cpp")
            && ! juce::MessageManager::existsAndIsCurrentThread())
            std::fprintf (stderr, "zelto_vst3_panel_host: the plug-in called the host off the message thread (%s)\n",
                          message.fromFirstOccurrenceOf ("juce_VST3PluginFormat.cpp", true, false).toRawUTF8());
        else
            std::fprintf (stderr, "%s\n", message.toRawUTF8());
    }
};

class EditorWindow : public juce::DocumentWindow
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& editor)
        : juce::DocumentWindow ("Zelto (VST3)", juce::Colours::black, juce::DocumentWindow::closeButton)
    {
        setContentNonOwned (&editor, true);
        setResizable (editor.isResizable(), false);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    void closeButtonPressed() override
    {
        juce::JUCEApplication::getInstance()->systemRequestedQuit();
    }
};

class PanelHost : public juce::JUCEApplication, private juce::Timer
{
public:
    const juce::String getApplicationName() override { return "zelto_vst3_panel_host"; }
    const juce::String getApplicationVersion() override { return "1.0"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        juce::Logger::setCurrentLogger (&log);
        catchStopSignals();
        startTimer (50);
        const auto error = start();
        catchStopSignals();
        if (error.isNotEmpty())
        {
            std::fprintf (stderr, "zelto_vst3_panel_host: %s\n", error.toRawUTF8());
            setApplicationReturnValue (1);
            quit();
        }
    }

    void shutdown() override
    {
        stopTimer();
        if (window != nullptr)
            window->clearContentComponent();
        window.reset();
        editor.reset(); // the host's view of the plug-in's editor tells the plug-in itself
        player.setProcessor (nullptr);
        devices.removeAudioCallback (&player);
        devices.closeAudioDevice();
        plugin.reset();
        juce::Logger::setCurrentLogger (nullptr);
    }

    void systemRequestedQuit() override { quit(); }

private:
    juce::String start()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle().getFullPathName());
        if (found.size() != 1)
            return "expected one plug-in in " + bundle().getFullPathName() + ", found " + juce::String (found.size());

        juce::String error;
        plugin = format.createInstanceFromDescription (*found[0], 48000.0, 256, error);
        if (plugin == nullptr)
            return "cannot load " + bundle().getFullPathName() + ": " + error;

        // The JACK server's playback ports, as a user who chose JACK has it.
        juce::XmlElement setup ("DEVICESETUP");
        setup.setAttribute ("deviceType", "JACK");
        setup.setAttribute ("audioOutputDeviceName", "system");
        setup.setAttribute ("audioInputDeviceName", "");
        setup.setAttribute ("audioDeviceRate", 48000);
        setup.setAttribute ("audioDeviceBufferSize", 256);
        error = devices.initialise (0, 2, &setup, false);
        if (error.isNotEmpty())
            return "audio device: " + error;
        auto* device = devices.getCurrentAudioDevice();
        if (device == nullptr || devices.getCurrentAudioDeviceType() != "JACK")
            return "no JACK device is open (type \"" + devices.getCurrentAudioDeviceType() + "\")";

        player.setProcessor (plugin.get());
        devices.addAudioCallback (&player);

        editor.reset (plugin->createEditorIfNeeded());
        if (editor == nullptr)
            return "the plug-in has no editor";
        window = std::make_unique<EditorWindow> (*editor);
        std::printf ("zelto_vst3_panel_host: playing on JACK at %g Hz, %d frames; editor %d x %d\n",
                     device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples(), editor->getWidth(), editor->getHeight());
        std::fflush (stdout);
        return {};
    }

    void timerCallback() override
    {
        if (stopRequested != 0)
        {
            stopTimer();
            quit();
        }
    }

    HostLog log;
    juce::AudioDeviceManager devices;
    juce::AudioProcessorPlayer player;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::unique_ptr<EditorWindow> window;
};

} // namespace

START_JUCE_APPLICATION (PanelHost)
