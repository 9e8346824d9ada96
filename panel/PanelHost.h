#pragma once

// What the bridge functions need of the editor that shows the page: its mode, size and UI object,
// the options commands that act on the window or the page, keyboard focus and drags out of the window.
//
// Threads: message thread.

#include <juce_core/juce_core.h>

#include <functional>

namespace zelto
{

class PanelHost
{
public:
    virtual ~PanelHost() = default;

    virtual bool isStandalone() const = 0;
    // editor width / design width
    virtual double zoom() const = 0;
    // the UI object handed to the page
    virtual juce::var uiObject() const = 0;
    virtual void appAction (const juce::String& command) = 0;
    virtual void setWebKeys (bool on) = 0;
    // Starts dragging one file out of the window; done (on the message thread, once) says whether
    // the drag started.
    virtual void startFileDrag (const juce::String& path, std::function<void (bool)> done) = 0;
    // The application only: why there is no sound output, or "" when there is.
    virtual juce::String audioProblem() const { return {}; }
};

} // namespace zelto
