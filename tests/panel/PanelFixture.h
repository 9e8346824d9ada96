#pragma once

// A processor with the page's native functions on a host played by the test, driven through the
// same dispatch as the bridge's socket: each call is a "__juce__invoke" text and its completion is
// read back from what the dispatch sends to the asking page.

#include "MessageLoop.h"
#include "PanelDispatch.h"
#include "PanelFunctions.h"
#include "ScriptedChoosers.h"
#include "UserFiles.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zelto::test
{

struct FakeHost : PanelHost
{
    bool standalone = false;
    double zoomFactor = 1.0;
    juce::var ui = juce::JSON::parse (R"({"iface":"walnut"})");
    std::vector<juce::String> actions;
    std::vector<bool> webKeys;
    std::vector<juce::String> drags;
    bool dragStarts = true;

    bool isStandalone() const override { return standalone; }
    double zoom() const override { return zoomFactor; }
    juce::var uiObject() const override { return ui; }
    void appAction (const juce::String& command) override { actions.push_back (command); }
    void setWebKeys (bool on) override { webKeys.push_back (on); }
    void startFileDrag (const juce::String& path, std::function<void (bool)> done) override
    {
        drags.push_back (path);
        done (dragStarts);
    }
};

struct Sent
{
    BridgeConnectionId page;
    juce::var message;
};

class PanelTest : public ::testing::Test
{
protected:
    ZeltoProcessor processor;
    FakeHost host;
    std::shared_ptr<ChooserScript> exchangeScript = std::make_shared<ChooserScript>();
    std::shared_ptr<ChooserScript> kitScript = std::make_shared<ChooserScript>();
    std::unique_ptr<PanelFunctions> functions = std::make_unique<PanelFunctions> (
        processor, host, std::make_unique<ScriptedChoosers> (exchangeScript), std::make_unique<ScriptedChoosers> (kitScript));
    std::vector<Sent> sent;
    PanelDispatch dispatch { *functions, [this] (BridgeConnectionId page, std::string text) {
                                sent.push_back ({ page, juce::JSON::parse (juce::String (text)) });
                            } };
    int nextId = 1;

    void SetUp() override { settingsFolder().deleteRecursively(); }

    static std::string invokeText (const juce::String& name, const juce::String& paramsJson, int resultId)
    {
        return (R"({"eventId":"__juce__invoke","payload":{"name":)" + juce::JSON::toString (name) + R"(,"params":)"
                + paramsJson + R"(,"resultId":)" + juce::String (resultId) + "}}")
            .toStdString();
    }

    // The completion's payload for a call made now, or nothing when no completion arrived.
    std::optional<juce::var> completion (const juce::String& name, const juce::String& paramsJson = "[]", BridgeConnectionId page = 7)
    {
        const int id = nextId++;
        dispatch.handle (page, invokeText (name, paramsJson, id));
        return completionFor (id);
    }

    std::optional<juce::var> completionFor (int id)
    {
        for (const auto& s : sent)
            if (s.message["eventId"] == juce::var ("__juce__complete") && s.message["payload"]["promiseId"] == juce::var (id))
                return s.message["payload"];
        return std::nullopt;
    }

    // The call's result; void when it completed with no value.
    juce::var call (const juce::String& name, const juce::String& paramsJson = "[]")
    {
        const auto payload = completion (name, paramsJson);
        EXPECT_TRUE (payload.has_value()) << name << " did not complete";
        return payload ? payload->getProperty ("result", {}) : juce::var();
    }

    // Audio blocks of 256 samples at 48 kHz, as a host plays them.
    juce::AudioBuffer<float> buffer { 2, 256 };
    juce::MidiBuffer midi;

    void block() { processor.processBlock (buffer, midi); }

    // Prepared and one block played, its hits taken: what follows starts from a quiet processor.
    void prepareAndPlayABlock()
    {
        processor.prepareToPlay (48000.0, 256);
        block();
        processor.takeHits();
    }

    float value (const juce::String& id)
    {
        auto* p = processor.parameters().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return p != nullptr ? p->getValue() : -1.0f;
    }

    float raw (const juce::String& id)
    {
        auto* p = processor.parameters().getParameter (id);
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : -1.0f;
    }
};

} // namespace zelto::test
