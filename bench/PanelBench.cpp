// The panel's costs on the message thread and over the bridge: building one tick (60 a second while
// anything moves), the full snapshot, and a call's round trip from a page's WebSocket through the
// network thread, the message thread and back. Run: build/bench/zelto_panel_bench

#include "MessageLoop.h"
#include "PanelClient.h"
#include "ZeltoEditor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <chrono>
#include <vector>

namespace
{

struct Quiet : zelto::PanelHost
{
    bool isStandalone() const override { return false; }
    double zoom() const override { return 1.0; }
    juce::var uiObject() const override { return juce::var (new juce::DynamicObject()); }
    void appAction (const juce::String&) override {}
    void setWebKeys (bool) override {}
    void startFileDrag (const juce::String&, std::function<void (bool)> done) override { done (false); }
};

// A tick as the timer builds and serialises it, with the transport running (every tick is sent)
// and one parameter moving per tick.
void tickBuild (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    zelto::ZeltoProcessor processor;
    Quiet host;
    zelto::PanelFunctions functions (processor, host);
    processor.prepareToPlay (48000.0, 256);
    processor.sequencer().play();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    processor.processBlock (buffer, midi); // running from here on
    auto* level = processor.parameters().getParameter ("rev_level");
    std::uint32_t now = 0;
    functions.tick (now); // the first tick carries every parameter
    float value = 0.0f;
    for (auto _ : state)
    {
        if (state.range (0) != 0)
            level->setValue (value = value > 0.5f ? 0.1f : 0.9f);
        auto payload = functions.tick (now += 16);
        if (! payload)
        {
            state.SkipWithError ("a tick was skipped while running");
            return;
        }
        auto text = zelto::PanelDispatch::eventText ("tick", *payload);
        benchmark::DoNotOptimize (text);
    }
}
BENCHMARK (tickBuild)->Arg (0)->Arg (1)->Unit (benchmark::kMicrosecond);

void snapshot (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    zelto::ZeltoProcessor processor;
    Quiet host;
    zelto::PanelFunctions functions (processor, host);
    for (auto _ : state)
    {
        auto text = juce::JSON::toString (functions.snapshot(), true, 15);
        benchmark::DoNotOptimize (text);
    }
}
BENCHMARK (snapshot)->Unit (benchmark::kMillisecond);

// One call from a page's socket to its completion, the message thread stepped by this thread as the
// application's loop would. Reports the median and the 99th percentile.
void roundTrip (benchmark::State& state, const char* call)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    zelto::ZeltoProcessor processor;
    zelto::ZeltoEditor::Options options;
    options.webView = false;
    zelto::ZeltoEditor editor (processor, std::move (options));
    zelto::test::PageClient page;
    if (page.connectBridge (editor.session()->port(), editor.session()->token()) != 101)
    {
        state.SkipWithError ("no bridge");
        return;
    }
    editor.setVisible (false);
    std::vector<double> ms;
    int id = 0;
    for (auto _ : state)
    {
        const auto text = juce::String (call).replace ("ID", juce::String (++id)).toStdString();
        const auto start = std::chrono::steady_clock::now();
        page.sendText (text);
        // ticks from the editor's timer arrive in between: wait for this call's completion
        const auto marker = "\"promiseId\":" + std::to_string (id) + ",";
        for (;;)
        {
            const auto reply = page.readWhile ([] { zelto::test::dispatchOneMessage(); });
            if (! reply)
            {
                state.SkipWithError ("no reply");
                return;
            }
            if (reply->find (marker) != std::string::npos || reply->find ("\"promiseId\":" + std::to_string (id) + "}") != std::string::npos)
                break;
        }
        ms.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());
    }
    std::sort (ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min (ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK_CAPTURE (roundTrip, setParam, R"({"eventId":"__juce__invoke","payload":{"name":"setParam","params":["volume",0.5],"resultId":ID}})")
    ->Iterations (2000)
    ->Unit (benchmark::kMillisecond);
BENCHMARK_CAPTURE (roundTrip, getState, R"({"eventId":"__juce__invoke","payload":{"name":"getState","params":[],"resultId":ID}})")
    ->Iterations (200)
    ->Unit (benchmark::kMillisecond);

} // namespace

namespace
{

long residentKiB()
{
    std::FILE* status = std::fopen ("/proc/self/status", "r");
    long kib = -1;
    char line[256];
    while (status != nullptr && std::fgets (line, sizeof (line), status) != nullptr)
        if (std::sscanf (line, "VmRSS: %ld", &kib) == 1)
            break;
    if (status != nullptr)
        std::fclose (status);
    return kib;
}

// The editor's ticks (60 a second) to two pages with the transport running, for ZELTO_PANEL_SOAK_SECONDS (default
// 20): the resident size at the start of the second half and at the end, which must not grow.
void soakTwoPages (benchmark::State& state)
{
    const char* env = std::getenv ("ZELTO_PANEL_SOAK_SECONDS");
    const double seconds = env != nullptr ? std::atof (env) : 20.0;
    const juce::ScopedJuceInitialiser_GUI juce;
    zelto::ZeltoProcessor processor;
    zelto::ZeltoEditor::Options options;
    options.webView = false;
    zelto::ZeltoEditor editor (processor, std::move (options));
    zelto::test::PageClient pages[2];
    std::atomic<bool> stop { false };
    std::atomic<long> received { 0 };
    std::vector<std::thread> readers;
    for (auto& page : pages)
    {
        if (page.connectBridge (editor.session()->port(), editor.session()->token()) != 101)
        {
            state.SkipWithError ("no bridge");
            return;
        }
        readers.emplace_back ([&page, &stop, &received] {
            while (! stop && page.read (std::chrono::seconds (2)))
                ++received;
        });
    }
    processor.prepareToPlay (48000.0, 256);
    zelto::LaneEdit lane;
    lane.steps = 0x1111;
    processor.sequencer().setLane (lane);
    processor.sequencer().play();
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;

    long halfway = 0, end = 0;
    for (auto _ : state)
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        bool measuredHalf = false;
        while (juce::Time::getMillisecondCounterHiRes() - start < seconds * 1000.0)
        {
            processor.processBlock (buffer, midi);
            zelto::test::dispatchOneMessage(); // the editor's own 60 Hz timer sends the ticks
            if (! measuredHalf && juce::Time::getMillisecondCounterHiRes() - start > seconds * 500.0)
            {
                halfway = residentKiB();
                measuredHalf = true;
            }
            juce::Thread::sleep (1);
        }
        end = residentKiB();
    }
    stop = true;
    for (auto& reader : readers)
        reader.join();
    state.counters["rss_half_kib"] = double (halfway);
    state.counters["rss_end_kib"] = double (end);
    state.counters["ticks_received"] = double (received.load());
}
BENCHMARK (soakTwoPages)->Iterations (1)->Unit (benchmark::kSecond);

} // namespace
