#pragma once

// The page's side of the wire: one JSON object per WebSocket text frame, {"eventId", "payload"}.
// A "__juce__invoke" event {name, params, resultId} calls a native function; its completion goes back
// to the asking page only, as "__juce__complete" {promiseId, result} (no "result" when the function
// completes with no value). Anything else a page sends is ignored.
//
// Threads: message thread. The network thread hands messages over; completions may be late (after a
// chooser closes) and are then sent only while the sender still exists.

#include "BridgeServer.h"
#include "PanelFunctions.h"

#include <functional>
#include <string>

namespace zelto
{

class PanelDispatch
{
public:
    using Send = std::function<void (BridgeConnectionId, std::string)>;

    PanelDispatch (PanelFunctions& functions, Send send);

    // text: the frame's bytes; anything that is not one UTF-8 JSON object is ignored
    void handle (BridgeConnectionId page, const std::string& text);

    // {"eventId": eventId, "payload": payload} on one line.
    static std::string eventText (const juce::String& eventId, const juce::var& payload);
    static std::string completionText (const juce::var& promiseId, const juce::var& result);

private:
    PanelFunctions& functions_;
    Send send_;
};

} // namespace zelto
