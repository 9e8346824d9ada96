/*
 * Turns one text frame from a page into one native call and sends the answer back to that page.
 * handle() drops text that is not a readable invoke message, then passes name and arguments to
 * PanelFunctions::call() with a completion that builds the reply through completionText().
 * eventText() wraps other events in the same envelope.
 */
#include "PanelDispatch.h"

#include "JsonRead.h"

namespace zelto
{

namespace
{

juce::String line (const juce::var& v)
{
    // One line, with at most 15 decimal places for a double.
    return juce::JSON::toString (v, true, 15);
}

} // namespace

PanelDispatch::PanelDispatch (PanelFunctions& functions, Send send)
    : functions_ (functions), send_ (std::move (send))
{
}

std::string PanelDispatch::eventText (const juce::String& eventId, const juce::var& payload)
{
    // written by hand so the payload is serialised once, without copying it into a wrapper object
    return ("{\"eventId\":" + line (eventId) + ",\"payload\":" + line (payload) + "}").toStdString();
}

std::string PanelDispatch::completionText (const juce::var& promiseId, const juce::var& result)
{
    auto text = juce::String ("{\"eventId\":\"__juce__complete\",\"payload\":{\"promiseId\":") + line (promiseId);
    // The "result" member is left out for a void or undefined value, instead of being written as
    // null.
    if (! result.isVoid() && ! result.isUndefined())
        text << ",\"result\":" << line (result);
    return (text + "}}").toStdString();
}

void PanelDispatch::handle (BridgeConnectionId page, const std::string& text)
{
    const auto read = readJsonObject (text);
    if (! read)
        return;
    const auto& message = *read;
    if (message.getProperty ("eventId", {}).toString() != "__juce__invoke")
        return;
    const auto payload = message.getProperty ("payload", {});
    const auto name = payload.getProperty ("name", {});
    const auto params = payload.getProperty ("params", {});
    const auto promiseId = payload.getProperty ("resultId", {});
    if (! name.isString())
        return;

    juce::Array<juce::var> args;
    if (const auto* list = params.getArray())
        args = *list;

    // The completion captures a copy of the sender and not this, so a late reply does not touch
    // the dispatcher.
    auto send = send_;
    const bool known = functions_.call (name.toString(), args, [send, page, promiseId] (const juce::var& result) {
        send (page, completionText (promiseId, result));
    });
    // an unknown name still settles the page's promise, with no value
    if (! known)
        send_ (page, completionText (promiseId, {}));
}

} // namespace zelto
