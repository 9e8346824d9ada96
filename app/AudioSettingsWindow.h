#pragma once

// The standalone application's audio and MIDI settings: JUCE's device selector in a viewport that
// scrolls when the selector outgrows the screen, and a "Done" button. One window per process; closing
// it in any way stores the device setup in the application's settings.
//
// Threads: message thread.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

// JUCE's standalone holder and window, a header of its plug-in client
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

namespace zelto::audiosettings
{

// The window's size and place as a pure function of the screen and the selector, so it can be
// tested as a table.
struct LayoutInput
{
    juce::Rectangle<int> area;   // the user area of the display that holds the anchor
    juce::Rectangle<int> anchor; // the main window's screen bounds; empty when there is none
    juce::Rectangle<int> window; // the settings window's current bounds
    int contentHeight = 0;       // its content's current height
    int selectorHeight = 0;
    bool centre = false;
};

struct Layout
{
    int contentWidth = 0, contentHeight = 0;
    juce::Rectangle<int> window; // where the window goes, title bar included
};

Layout relayout (const LayoutInput& in);

class Content : public juce::Component, private juce::ComponentListener
{
public:
    Content (juce::StandalonePluginHolder& holder, std::function<void()> close);
    ~Content() override;

    std::function<void()> onLayout;
    int selectorHeight() const { return selector_.getHeight(); }

    void resized() override;
    void paint (juce::Graphics& g) override;

private:
    void componentMovedOrResized (juce::Component& component, bool wasMoved, bool wasResized) override;

    juce::AudioDeviceSelectorComponent selector_;
    juce::Viewport viewport_;
    juce::TextButton doneButton_ { "Done" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Content)
};

class Window : public juce::DocumentWindow
{
public:
    Window (juce::StandalonePluginHolder& holder, juce::Component* anchor);

    void closeButtonPressed() override;
    bool keyPressed (const juce::KeyPress& key) override;
    // Sizes and places the window for its screen; centred on the main window when asked.
    void relayout (bool centre);
    // Stores the device setup and lets the window go, a moment later.
    void close();


private:
    juce::StandalonePluginHolder& holder_;
    juce::Component::SafePointer<juce::Component> anchor_;
    Content* content_ = nullptr; // owned by the window
};

// The "audio" action: builds the window when there is none, then brings it to the front.
void showSettingsWindow (juce::StandalonePluginHolder& holder, juce::Component* editor);
void closeSettingsWindowNow(); // at exit

} // namespace zelto::audiosettings
