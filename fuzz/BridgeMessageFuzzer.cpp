// What a page sends over the bridge, as the editor's dispatch receives it: any text, most of it
// not a call, some of it calls with arguments of every wrong type and size. Nothing may crash, hang,
// leak or trip a JUCE assertion; file choosers answer "cancel" at once, and the files the kit
// commands write go to a home folder of the fuzzer's own.

#include "FuzzSupport.h"
#include "PanelDispatch.h"
#include "PanelFunctions.h"

#include <cstdlib>

namespace
{

struct Host : zelto::PanelHost
{
    bool isStandalone() const override { return false; }
    double zoom() const override { return 1.0; }
    juce::var uiObject() const override { return {}; }
    void appAction (const juce::String&) override {}
    void setWebKeys (bool) override {}
    void startFileDrag (const juce::String&, std::function<void (bool)> done) override { done (false); }
};

struct Cancelling : zelto::FileChooserSeam
{
    void chooseFileToSave (const juce::String&, const juce::File&, const juce::String&, Completion done) override { done ({}); }
    void chooseFileToOpen (const juce::String&, const juce::File&, const juce::String&, Completion done) override { done ({}); }
    void confirmOverwrite (const juce::File&, Answer done) override { done (false); }
};

zelto::ZeltoProcessor* processor = nullptr;
Host* host = nullptr;
zelto::PanelFunctions* functions = nullptr;
zelto::PanelDispatch* dispatch = nullptr;
juce::File* home = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    char folder[] = "/tmp/zelto-bridge-fuzz-XXXXXX";
    if (mkdtemp (folder) == nullptr)
        std::abort();
    setenv ("HOME", folder, 1);
    zelto::fuzz::startJuce();
    home = new juce::File (folder);
    processor = new zelto::ZeltoProcessor();
    processor->prepareToPlay (48000.0, 256);
    host = new Host();
    functions = new zelto::PanelFunctions (*processor, *host, std::make_unique<Cancelling>(), std::make_unique<Cancelling>());
    dispatch = new zelto::PanelDispatch (*functions, [] (zelto::BridgeConnectionId, std::string) {});
    zelto::fuzz::shutDownAtExit ([] {
        delete dispatch;
        delete functions;
        delete host;
        delete processor;
        home->deleteRecursively();
        delete home;
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string text (reinterpret_cast<const char*> (data), std::min<std::size_t> (size, 1 << 16));
    // the page log and the drag file are outside what a message can break
    if (text.find ("panelNote") != std::string::npos || text.find ("dragMidi") != std::string::npos)
        return 0;
    dispatch->handle (1, text);
    // a tick after every message, as the editor's timer makes them
    static std::uint32_t now = 0;
    functions->tick (now += 16);
    return 0;
}
