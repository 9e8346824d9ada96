// The built LV2 bundle run through liblilv, block by block, as an LV2 host runs it: the cost of
// lilv_instance_run as multiples of real time at the host's rate ("x_realtime" = seconds of audio per
// second of CPU time). The plug-in gets every feature it requires (options and bounded block length
// among them), which a bare bench tool does not give.
//
//   Idle:  silence, no events, nothing playing.
//   Rock1: the preset rhythm "Rock-1", switched on through patch:Set on the atom input, with the host
//          reporting a rolling transport at 120 BPM in a time:Position each block (without a host
//          position the plug-in's own transport stays stopped, and so does the rhythm).
//   Beat:  the same MIDI drum beat (GM notes) that the other drum plug-ins below get.
//
// For comparison, other drum plug-ins installed on the system (drumkv1, avldrums) run the same way,
// idle and with the same beat: BM_Other/<name>/... They are only measured when lilv finds them.

#include "Lv2Host.h"
#include "RhythmPatterns.h"

#include <benchmark/benchmark.h>

#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace zelto::hosts
{
namespace
{

constexpr float kBpm = 120.0f;

void reportRealtime (benchmark::State& state, long long frames, double rate)
{
    state.counters["x_realtime"] = benchmark::Counter (double (frames) / rate, benchmark::Counter::kIsRate);
    state.SetItemsProcessed (frames);
}

float mainPeak (const Lv2Instance& instance, int frames)
{
    float peak = 0.0f;
    for (int port = 0; port < 2; ++port)
        for (int i = 0; i < frames; ++i)
            peak = std::max (peak, std::abs (instance.audio (port)[size_t (i)]));
    return peak;
}

// The choice index of `rhy_style` whose style is called `name`, or -1. (There are fewer styles than
// patterns; an index past the last style reads as the first.)
int styleIndex (const char* name)
{
    for (int style = 0; style < kPatternCount; ++style)
        if (std::strcmp (rhythmStyle (style).name, name) == 0)
            return style;
    return -1;
}

bool bundleFound (benchmark::State& state)
{
    if (Lv2World::get().plugin != nullptr)
        return true;
    state.SkipWithError ("no Zelto plug-in in " ZELTO_LV2_BUNDLE);
    return false;
}

bool instantiated (benchmark::State& state, const Lv2Instance& instance)
{
    if (instance.valid())
        return true;
    state.SkipWithError ("lilv could not instantiate the plug-in");
    return false;
}

void BM_Lv2Idle (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    if (! bundleFound (state))
        return;
    Lv2Instance instance (rate, block);
    if (! instantiated (state, instance))
        return;

    instance.beginSequence();
    instance.endSequence();
    long long frames = 0;
    for (auto _ : state)
    {
        instance.run (block);
        benchmark::DoNotOptimize (instance.audio (0).data());
        frames += block;
    }
    reportRealtime (state, frames, rate);
}
BENCHMARK (BM_Lv2Idle)->Args ({ 48000, 128 })->Args ({ 44100, 128 })->Args ({ 48000, 512 });

void BM_Lv2Rock1 (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    const int style = styleIndex ("Rock-1");
    if (style < 0)
    {
        state.SkipWithError ("no rhythm style called Rock-1");
        return;
    }
    if (! bundleFound (state))
        return;
    Lv2Instance instance (rate, block);
    if (! instantiated (state, instance))
        return;

    // first block: the rhythm on, variation A, and the transport rolling from the start
    instance.beginSequence();
    instance.writeParameter ("rhy_mode", 1.0f);
    instance.writeParameter ("rhy_style", float (style));
    instance.writeParameter ("rhy_ab", 0.0f);
    instance.writePosition (0, 0.0, kBpm, 1.0f);
    instance.endSequence();
    instance.run (block);
    float peak = mainPeak (instance, block);

    // from then on only the transport moves on
    const double beatsPerBlock = double (block) * kBpm / (60.0 * rate);
    instance.beginSequence();
    const auto position = instance.writePosition (block, beatsPerBlock, kBpm, 1.0f);
    instance.endSequence();
    const auto advance = [&] {
        position.frame->body += block;
        position.beat->body += beatsPerBlock;
    };

    // a bar and more before timing; the rhythm must be heard in it
    for (int played = block; played < int (rate * 2.5); played += block)
    {
        instance.run (block);
        peak = std::max (peak, mainPeak (instance, block));
        advance();
    }
    if (! (peak > 0.0f))
    {
        state.SkipWithError ("the rhythm is silent on the main output");
        return;
    }

    long long frames = 0;
    for (auto _ : state)
    {
        instance.run (block);
        benchmark::DoNotOptimize (instance.audio (0).data());
        advance();
        frames += block;
    }
    state.SetLabel ("peak " + std::to_string (peak));
    reportRealtime (state, frames, rate);
}
BENCHMARK (BM_Lv2Rock1)->Args ({ 48000, 128 })->Args ({ 44100, 512 });

// ---------------------------------------------------------------------------------------------------
// One MIDI drum beat for every plug-in: GM kick, snare and hats in sixteenths at 120 BPM, a bar long.

struct BeatNote
{
    int sixteenth;
    std::uint8_t note, velocity;
};

const std::vector<BeatNote>& beat()
{
    static const std::vector<BeatNote> notes = [] {
        std::vector<BeatNote> n;
        for (int s = 0; s < 16; ++s)
        {
            n.push_back ({ s, std::uint8_t (s % 4 == 2 ? 46 : 42), std::uint8_t (s % 2 == 0 ? 100 : 70) }); // hats
            if (s % 8 == 0 || s == 10)
                n.push_back ({ s, 36, 110 }); // kick
            if (s % 8 == 4)
                n.push_back ({ s, 38, 105 }); // snare
        }
        return n;
    }();
    return notes;
}

// Calls write (frameInBlock, note, velocity) for the beat's notes that fall into the block at `start`.
template <typename Write>
void beatNotesIn (long long start, int block, double rate, Write&& write)
{
    const double sixteenth = rate * 60.0 / double (kBpm) / 4.0;
    const double bar = 16.0 * sixteenth;
    const double from = std::fmod (double (start), bar);
    for (double offset : { 0.0, bar })
        for (const auto& n : beat())
        {
            const double at = n.sixteenth * sixteenth + offset - from;
            if (at >= 0.0 && at < block)
                write (int (at), n.note, n.velocity);
        }
}

void BM_Lv2Beat (benchmark::State& state)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    if (! bundleFound (state))
        return;
    Lv2Instance instance (rate, block);
    if (! instantiated (state, instance))
        return;
    long long frames = 0;
    bool first = true;
    const auto runBlock = [&] {
        instance.beginSequence();
        if (first)
            instance.writeParameter ("note_map", 1.0f); // GM
        first = false;
        beatNotesIn (frames, block, rate, [&] (int at, std::uint8_t note, std::uint8_t velocity) {
            instance.writeMidi (at, { 0x90, note, velocity });
        });
        instance.endSequence();
        instance.run (block);
        frames += block;
    };
    while (frames < rate * 2)
        runBlock();
    frames = 0;
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (instance.audio (0).data());
    }
    reportRealtime (state, frames, rate);
}
BENCHMARK (BM_Lv2Beat)->Args ({ 48000, 128 })->Args ({ 44100, 128 });

// ---------------------------------------------------------------------------------------------------
// Other drum plug-ins, as a plain LV2 host runs them: every port connected (controls at their
// defaults, silence on audio inputs), the features they ask for given, their worker run at once.

class OtherPlugin
{
public:
    OtherPlugin (LilvWorld* world, const LilvPlugin* plugin, double rate, int block)
        : block_ (block), sequenceBuffer_ (kCapacity / 8), outputBuffer_ (kCapacity / 8)
    {
        const auto intOption = [&] (const char* key, const std::int32_t* value) {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids_.map (key), sizeof (std::int32_t), urids_.map (LV2_ATOM__Int), value };
        };
        sampleRate_ = float (rate);
        options_ = {
            intOption (LV2_BUF_SIZE__minBlockLength, &minBlock_),
            intOption (LV2_BUF_SIZE__maxBlockLength, &block_),
            intOption (LV2_BUF_SIZE__nominalBlockLength, &block_),
            intOption (LV2_BUF_SIZE__sequenceSize, &sequenceSize_),
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids_.map (LV2_PARAMETERS__sampleRate), sizeof (float), urids_.map (LV2_ATOM__Float), &sampleRate_ },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        schedule_.handle = this;
        schedule_.schedule_work = [] (LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
            return static_cast<OtherPlugin*> (h)->work (size, data);
        };
        features_ = { { LV2_URID__map, urids_.mapFeature() },
                      { LV2_URID__unmap, urids_.unmapFeature() },
                      { LV2_OPTIONS__options, options_.data() },
                      { LV2_BUF_SIZE__boundedBlockLength, nullptr },
                      { LV2_WORKER__schedule, &schedule_ } };
        for (auto& f : features_)
            featurePointers_.push_back (&f);
        featurePointers_.push_back (nullptr);

        instance_ = lilv_plugin_instantiate (plugin, rate, featurePointers_.data());
        if (instance_ == nullptr)
            return;
        worker_ = static_cast<const LV2_Worker_Interface*> (lilv_instance_get_extension_data (instance_, LV2_WORKER__interface));

        LilvNode* audioPort = lilv_new_uri (world, LV2_CORE__AudioPort);
        LilvNode* controlPort = lilv_new_uri (world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (world, LV2_ATOM__AtomPort);
        LilvNode* inputPort = lilv_new_uri (world, LV2_CORE__InputPort);
        const uint32_t ports = lilv_plugin_get_num_ports (plugin);
        controls_.assign (ports, 0.0f);
        std::vector<float> defaults (ports, 0.0f);
        lilv_plugin_get_port_ranges_float (plugin, nullptr, nullptr, defaults.data());
        for (uint32_t p = 0; p < ports; ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
            const bool input = lilv_port_is_a (plugin, port, inputPort);
            void* data = nullptr;
            if (lilv_port_is_a (plugin, port, audioPort))
            {
                audio_.emplace_back (size_t (block), 0.0f);
                data = audio_.back().data();
                if (! input && firstOutput_ < 0)
                    firstOutput_ = int (audio_.size()) - 1;
            }
            else if (lilv_port_is_a (plugin, port, controlPort))
            {
                controls_[p] = std::isnan (defaults[p]) ? 0.0f : defaults[p];
                data = &controls_[p];
            }
            else if (lilv_port_is_a (plugin, port, atomPort))
                data = input ? sequenceBuffer_.data() : outputBuffer_.data();
            lilv_instance_connect_port (instance_, p, data);
        }
        for (auto* node : { audioPort, controlPort, atomPort, inputPort })
            lilv_node_free (node);
        lv2_atom_forge_init (&forge_, urids_.mapFeature());
        midiEvent_ = urids_.map (LV2_MIDI__MidiEvent);
        lilv_instance_activate (instance_);
    }

    // Deactivated, not freed: drumkv1 aborts when an instance is freed while its worker thread
    // still runs, so every instance lives until the process ends.
    ~OtherPlugin()
    {
        if (instance_ != nullptr)
            lilv_instance_deactivate (instance_);
    }

    bool valid() const { return instance_ != nullptr && firstOutput_ >= 0; }

    // One block with the given MIDI note-ons (frame, note, velocity).
    template <typename Notes>
    void run (Notes&& notes)
    {
        lv2_atom_forge_set_buffer (&forge_, reinterpret_cast<uint8_t*> (sequenceBuffer_.data()), kCapacity);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head (&forge_, &sequence, 0);
        notes ([this] (int at, std::uint8_t note, std::uint8_t velocity) {
            const std::uint8_t bytes[3] { 0x90, note, velocity };
            lv2_atom_forge_frame_time (&forge_, at);
            lv2_atom_forge_atom (&forge_, 3, midiEvent_);
            lv2_atom_forge_write (&forge_, bytes, 3);
        });
        lv2_atom_forge_pop (&forge_, &sequence);
        auto* output = reinterpret_cast<LV2_Atom_Sequence*> (outputBuffer_.data());
        output->atom.size = kCapacity - sizeof (LV2_Atom);
        output->atom.type = urids_.map (LV2_ATOM__Chunk);

        lilv_instance_run (instance_, uint32_t (block_));
        for (auto& r : responses_)
            worker_->work_response (lilv_instance_get_handle (instance_), uint32_t (r.size()), r.data());
        responses_.clear();
        if (worker_ != nullptr && worker_->end_run != nullptr)
            worker_->end_run (lilv_instance_get_handle (instance_));
    }

    const std::vector<float>& output() const { return audio_[size_t (firstOutput_)]; }

private:
    static constexpr uint32_t kCapacity = 32768;

    // The work is done at once; its responses reach the plug-in after the block.
    LV2_Worker_Status work (uint32_t size, const void* data)
    {
        if (worker_ == nullptr)
            return LV2_WORKER_ERR_UNKNOWN;
        const auto respond = [] (LV2_Worker_Respond_Handle h, uint32_t n, const void* bytes) {
            auto* self = static_cast<OtherPlugin*> (h);
            const auto* b = static_cast<const std::uint8_t*> (bytes);
            self->responses_.emplace_back (b, b + n);
            return LV2_WORKER_SUCCESS;
        };
        return worker_->work (lilv_instance_get_handle (instance_), respond, this, size, data);
    }

    UridTable urids_;
    std::int32_t block_;
    std::int32_t minBlock_ = 1;
    std::int32_t sequenceSize_ = kCapacity;
    float sampleRate_ = 0.0f;
    std::vector<LV2_Options_Option> options_;
    LV2_Worker_Schedule schedule_ {};
    std::vector<LV2_Feature> features_;
    std::vector<const LV2_Feature*> featurePointers_;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;
    std::vector<std::vector<std::uint8_t>> responses_;
    std::vector<std::vector<float>> audio_;
    std::vector<float> controls_;
    std::vector<std::uint64_t> sequenceBuffer_, outputBuffer_;
    LV2_Atom_Forge forge_ {};
    LV2_URID midiEvent_ = 0;
    int firstOutput_ = -1;
};

// The system's LV2 plug-ins, loaded once.
struct SystemWorld
{
    LilvWorld* world = nullptr;

    SystemWorld()
    {
        // drumkv1 starts a Qt application when instantiated; without a display it needs this
        ::setenv ("QT_QPA_PLATFORM", "offscreen", 0);
        world = lilv_world_new();
        lilv_world_load_all (world);
    }
    ~SystemWorld() { lilv_world_free (world); }

    const LilvPlugin* find (const char* uri) const
    {
        LilvNode* node = lilv_new_uri (world, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), node);
        lilv_node_free (node);
        return plugin;
    }

    static SystemWorld& get()
    {
        static SystemWorld instance;
        return instance;
    }
};

void runOther (benchmark::State& state, const char* uri, bool playing)
{
    const double rate = double (state.range (0));
    const int block = int (state.range (1));
    auto& w = SystemWorld::get();
    OtherPlugin plugin (w.world, w.find (uri), rate, block);
    if (! plugin.valid())
    {
        state.SkipWithError ("lilv could not instantiate the plug-in");
        return;
    }
    long long frames = 0;
    float peak = 0.0f;
    const auto runBlock = [&] {
        plugin.run ([&] (auto&& write) {
            if (playing)
                beatNotesIn (frames, block, rate, write);
        });
        frames += block;
    };
    // two seconds first: anything loaded on the first blocks is loaded, the beat is heard
    while (frames < rate * 2)
    {
        runBlock();
        for (float x : plugin.output())
            peak = std::max (peak, std::abs (x));
    }
    frames = 0;
    for (auto _ : state)
    {
        runBlock();
        benchmark::DoNotOptimize (plugin.output().data());
    }
    if (playing)
        state.SetLabel ("peak " + std::to_string (peak));
    reportRealtime (state, frames, rate);
}

// Registered only when the system has them.
[[maybe_unused]] const bool othersRegistered = [] {
    const std::pair<const char*, const char*> others[] = {
        { "drumkv1", "http://drumkv1.sourceforge.net/lv2" },
        { "avldrums", "http://gareus.org/oss/lv2/avldrums#BlackPearl" },
    };
    for (const auto& [name, uri] : others)
    {
        if (SystemWorld::get().find (uri) == nullptr)
            continue;
        const std::string base = std::string ("BM_Other/") + name;
        benchmark::RegisterBenchmark ((base + "/Idle").c_str(), [uri = uri] (benchmark::State& s) { runOther (s, uri, false); })
            ->Args ({ 48000, 128 })
            ->Args ({ 44100, 128 });
        benchmark::RegisterBenchmark ((base + "/Beat").c_str(), [uri = uri] (benchmark::State& s) { runOther (s, uri, true); })
            ->Args ({ 48000, 128 })
            ->Args ({ 44100, 128 });
    }
    return true;
}();

} // namespace
} // namespace zelto::hosts
