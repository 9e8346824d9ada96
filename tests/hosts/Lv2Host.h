#pragma once

// A small LV2 host on liblilv: the built bundle (ZELTO_LV2_BUNDLE) and nothing else from the system is
// loaded, the plug-in is instantiated with every feature it requires, every port is connected, and
// blocks are run with MIDI, parameter and transport events on the atom input.

#include "HostCases.h"
#include "HostState.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifndef ZELTO_LV2_BUNDLE
#error "ZELTO_LV2_BUNDLE must name the built Zelto.lv2 folder"
#endif

namespace zelto::hosts
{

inline constexpr const char* kPluginUri = "https://fennick.audio/plugins/zelto";
inline constexpr int kAudioOutputs = 2 * (1 + kVoiceCount);

// The host's URI <-> URID table. The plug-in may map from any of its threads.
class UridTable
{
public:
    UridTable()
    {
        map_.handle = this;
        map_.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridTable*> (h)->map (uri); };
        unmap_.handle = this;
        unmap_.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID id) { return static_cast<UridTable*> (h)->unmap (id); };
    }

    LV2_URID map (const char* uri)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        const auto found = ids_.find (uri);
        if (found != ids_.end())
            return found->second;
        uris_.push_back (std::make_unique<std::string> (uri));
        const auto id = LV2_URID (uris_.size());
        ids_.emplace (*uris_.back(), id);
        return id;
    }

    const char* unmap (LV2_URID id)
    {
        const std::lock_guard<std::mutex> lock (mutex_);
        return id >= 1 && id <= uris_.size() ? uris_[id - 1]->c_str() : nullptr;
    }

    LV2_URID_Map* mapFeature() { return &map_; }
    LV2_URID_Unmap* unmapFeature() { return &unmap_; }

private:
    std::mutex mutex_;
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::unique_ptr<std::string>> uris_;
    LV2_URID_Map map_ {};
    LV2_URID_Unmap unmap_ {};
};

// One lilv world with the built bundle loaded (and nothing else from the system).
struct Lv2World
{
    LilvWorld* world = lilv_world_new();
    const LilvPlugin* plugin = nullptr;

    Lv2World()
    {
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, ZELTO_LV2_BUNDLE "/");
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);
        LilvNode* uri = lilv_new_uri (world, kPluginUri);
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);
    }

    ~Lv2World() { lilv_world_free (world); }

    LilvNode* uri (const char* text) { return lilv_new_uri (world, text); }

    static Lv2World& get()
    {
        static Lv2World instance;
        return instance;
    }
};

// A plug-in instance with every port connected.
class Lv2Instance
{
public:
    Lv2Instance (double rate, int block) : rate_ (rate), block_ (block), forgeBuffer_ (kAtomCapacity / 8), outputAtoms_ (kAtomCapacity / 8)
    {
        auto& w = Lv2World::get();
        midiEvent_ = urids_.map (LV2_MIDI__MidiEvent);
        atomInt_ = urids_.map (LV2_ATOM__Int);
        atomFloat_ = urids_.map (LV2_ATOM__Float);
        atomChunk_ = urids_.map (LV2_ATOM__Chunk);
        patchSet_ = urids_.map (LV2_PATCH__Set);
        patchProperty_ = urids_.map (LV2_PATCH__property);
        patchValue_ = urids_.map (LV2_PATCH__value);
        lv2_atom_forge_init (&forge_, urids_.mapFeature());

        sequenceSize_ = kAtomCapacity;
        const auto intOption = [&] (const char* key, const std::int32_t* value) {
            return LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids_.map (key), sizeof (std::int32_t), atomInt_, value };
        };
        sampleRate_ = float (rate);
        options_ = {
            intOption (LV2_BUF_SIZE__minBlockLength, &minBlock_),
            intOption (LV2_BUF_SIZE__maxBlockLength, &block_),
            intOption (LV2_BUF_SIZE__nominalBlockLength, &block_),
            intOption (LV2_BUF_SIZE__sequenceSize, &sequenceSize_),
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, urids_.map (LV2_PARAMETERS__sampleRate), sizeof (float), atomFloat_, &sampleRate_ },
            LV2_Options_Option { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr },
        };
        mapFeature_ = { LV2_URID__map, urids_.mapFeature() };
        unmapFeature_ = { LV2_URID__unmap, urids_.unmapFeature() };
        optionsFeature_ = { LV2_OPTIONS__options, options_.data() };
        boundedFeature_ = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features_ = { &mapFeature_, &unmapFeature_, &optionsFeature_, &boundedFeature_, nullptr };

        instance_ = lilv_plugin_instantiate (w.plugin, rate, features_.data());
        if (instance_ == nullptr)
            return;

        audio_.assign (size_t (kAudioOutputs), std::vector<float> (size_t (block), 0.0f));
        // every parameter's control port holds its default, as a host starts it
        LilvNode* controlPort = w.uri (LV2_CORE__ControlPort);
        LilvNode* inputPort = w.uri (LV2_CORE__InputPort);
        controls_.reserve (lilv_plugin_get_num_ports (w.plugin));
        for (uint32_t p = 0; p < lilv_plugin_get_num_ports (w.plugin); ++p)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
            const std::string symbol = lilv_node_as_string (lilv_port_get_symbol (w.plugin, port));
            void* data = nullptr;
            if (symbol.rfind ("audio_out_", 0) == 0)
                data = audio_[size_t (std::stoi (symbol.substr (10)) - 1)].data();
            else if (symbol == "in")
                data = forgeBuffer_.data();
            else if (symbol == "out")
                data = outputAtoms_.data();
            else if (symbol == "latency")
                data = &latency_;
            else if (symbol == "freeWheeling")
                data = &freeWheeling_;
            else if (symbol == "enabled")
                data = &enabled_;
            else if (lilv_port_is_a (w.plugin, port, controlPort) && lilv_port_is_a (w.plugin, port, inputPort))
            {
                LilvNode* def = nullptr;
                lilv_port_get_range (w.plugin, port, &def, nullptr, nullptr);
                controls_.push_back (def != nullptr ? lilv_node_as_float (def) : 0.0f);
                lilv_node_free (def);
                data = &controls_.back();
                controlBySymbol_[symbol] = &controls_.back();
            }
            else
                unknownPorts_.push_back (symbol);
            if (data != nullptr)
                lilv_instance_connect_port (instance_, p, data);
        }
        lilv_node_free (controlPort);
        lilv_node_free (inputPort);
        lilv_instance_activate (instance_);
    }

    ~Lv2Instance()
    {
        if (instance_ != nullptr)
        {
            lilv_instance_deactivate (instance_);
            lilv_instance_free (instance_);
        }
    }

    bool valid() const { return instance_ != nullptr; }

    // For a host's window of the plug-in: the instance's handle, the URID map, a port's index.
    LV2_Handle handle() const { return lilv_instance_get_handle (instance_); }
    LV2_URID_Map* uridMap() { return urids_.mapFeature(); }
    static int portIndex (const char* symbol)
    {
        auto& w = Lv2World::get();
        LilvNode* name = lilv_new_string (w.world, symbol);
        const LilvPort* port = lilv_plugin_get_port_by_symbol (w.plugin, name);
        lilv_node_free (name);
        return port != nullptr ? int (lilv_port_get_index (w.plugin, port)) : -1;
    }

    // Saves the plug-in's state through its state interface and restores it with separate outputs
    // on, as a host restoring a session would. Empty on success, else what went wrong.
    std::string restoreWithSeparateOutputs()
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance_, LV2_STATE__interface));
        if (state == nullptr)
            return "no state interface";

        struct Value
        {
            std::string bytes;
            uint32_t type = 0, flags = 0;
        };
        std::map<uint32_t, Value> values;
        const auto store = [] (LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t flags) {
            (*static_cast<std::map<uint32_t, Value>*> (h))[key] = { std::string (static_cast<const char*> (value), size), type, flags };
            return LV2_STATE_SUCCESS;
        };
        if (state->save (lilv_instance_get_handle (instance_), store, &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data())
            != LV2_STATE_SUCCESS)
            return "saving the state failed";

        const auto atomString = urids_.map (LV2_ATOM__String);
        int changed = 0;
        for (auto& [key, value] : values)
        {
            if (value.type != atomString)
                continue;
            juce::MemoryBlock block;
            if (! block.fromBase64Encoding (juce::String::fromUTF8 (value.bytes.c_str())))
                continue;
            const auto edited = withSeparateOutputs (block);
            if (edited.isEmpty())
                continue;
            const auto text = edited.toBase64Encoding();
            value.bytes.assign (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
            ++changed;
        }
        if (changed != 1)
            return "the saved state holds " + std::to_string (changed) + " plug-in states";

        const auto retrieve = [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& all = *static_cast<std::map<uint32_t, Value>*> (h);
            const auto found = all.find (key);
            if (found == all.end())
                return nullptr;
            *size = found->second.bytes.size();
            *type = found->second.type;
            *flags = found->second.flags;
            return found->second.bytes.data();
        };
        if (state->restore (lilv_instance_get_handle (instance_), retrieve, &values, 0, features_.data()) != LV2_STATE_SUCCESS)
            return "restoring the state failed";
        return {};
    }
    // Chooses the bundle's preset called `label` from the host's list, as a host does: lilv restores
    // the preset's state and sets the control ports it names. False when there is no such preset.
    bool loadPreset (const std::string& label)
    {
        auto& w = Lv2World::get();
        LilvNode* presetClass = w.uri (LV2_PRESETS__Preset);
        LilvNode* labelKey = w.uri (LILV_NS_RDFS "label");
        LilvNodes* presets = lilv_plugin_get_related (w.plugin, presetClass);
        bool loaded = false;
        LILV_FOREACH (nodes, i, presets)
        {
            const LilvNode* preset = lilv_nodes_get (presets, i);
            lilv_world_load_resource (w.world, preset);
            LilvNode* name = lilv_world_get (w.world, preset, labelKey, nullptr);
            const bool wanted = name != nullptr && label == lilv_node_as_string (name);
            lilv_node_free (name);
            if (! wanted)
                continue;
            if (LilvState* state = lilv_state_new_from_world (w.world, urids_.mapFeature(), preset))
            {
                const auto setPort = [] (const char* symbol, void* self, const void* value, uint32_t size, uint32_t type) {
                    auto& me = *static_cast<Lv2Instance*> (self);
                    if (size == sizeof (float) && type == me.atomFloat_)
                        me.writeParameter (symbol, *static_cast<const float*> (value));
                };
                lilv_state_restore (state, instance_, setPort, this, 0, features_.data());
                lilv_state_free (state);
                loaded = true;
            }
            break;
        }
        lilv_nodes_free (presets);
        lilv_node_free (labelKey);
        lilv_node_free (presetClass);
        return loaded;
    }

    // Restores program `index` through the state interface alone, leaving the control ports as they
    // are: a host that keeps its own port values over a state it restores.
    bool restoreProgramOnly (std::int32_t index)
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance_, LV2_STATE__interface));
        if (state == nullptr)
            return false;
        struct Program
        {
            LV2_URID key, type;
            std::int32_t index;
        } program { urids_.map ((std::string (kPluginUri) + ":Program").c_str()), atomInt_, index };
        const auto retrieve = [] (LV2_State_Handle h, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags) -> const void* {
            auto& p = *static_cast<Program*> (h);
            if (key != p.key)
                return nullptr;
            *size = sizeof (p.index);
            *type = p.type;
            *flags = LV2_STATE_IS_POD;
            return &p.index;
        };
        return state->restore (lilv_instance_get_handle (instance_), retrieve, &program, 0, features_.data()) == LV2_STATE_SUCCESS;
    }

    // The plug-in's own state as it saves it through the state interface: the processor's XML tree,
    // or nullptr when it cannot be read.
    std::unique_ptr<juce::XmlElement> savedState()
    {
        const auto* state = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance_, LV2_STATE__interface));
        if (state == nullptr)
            return nullptr;
        std::vector<std::string> strings;
        const auto atomString = urids_.map (LV2_ATOM__String);
        struct Saved
        {
            std::vector<std::string>* strings;
            LV2_URID atomString;
        } saved { &strings, atomString };
        const auto store = [] (LV2_State_Handle h, uint32_t, const void* value, size_t size, uint32_t type, uint32_t) {
            auto& s = *static_cast<Saved*> (h);
            if (type == s.atomString)
                s.strings->emplace_back (static_cast<const char*> (value), size);
            return LV2_STATE_SUCCESS;
        };
        if (state->save (lilv_instance_get_handle (instance_), store, &saved, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features_.data())
            != LV2_STATE_SUCCESS)
            return nullptr;
        for (const auto& text : strings)
        {
            juce::MemoryBlock block;
            if (! block.fromBase64Encoding (juce::String::fromUTF8 (text.c_str())) || block.getSize() < 8
                || juce::ByteOrder::littleEndianInt (block.getData()) != 0x21324356)
                continue;
            const auto size = juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
            if (size_t (size) + 8 > block.getSize())
                continue;
            if (auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, int (size))))
                return xml;
        }
        return nullptr;
    }

    const std::vector<std::string>& unknownPorts() const { return unknownPorts_; }
    float latency() const { return latency_; }

    // Runs blocks until `length` frames are made; `events` are absolute frames in time order.
    // Returns every audio output port's signal.
    std::vector<std::vector<float>> play (const std::vector<MidiEvent>& events, bool gmMap, int length)
    {
        std::vector<std::vector<float>> out (size_t (kAudioOutputs), std::vector<float> (size_t (length), 0.0f));
        size_t next = 0;
        for (int start = 0; start < length; start += block_)
        {
            const int n = std::min (block_, length - start);
            beginSequence();
            if (start == 0 && gmMap)
                writeParameter ("note_map", 1.0f);
            for (; next < events.size() && events[next].frame < start + n; ++next)
                writeMidi (events[next].frame - start, events[next].bytes);
            endSequence();

            run (n);
            for (size_t c = 0; c < audio_.size(); ++c)
                std::copy (audio_[c].begin(), audio_[c].begin() + n, out[c].begin() + start);
        }
        return out;
    }

    // One block of `n` frames with the input sequence as it stands; the output sequence is emptied
    // first, as a host gives the plug-in its whole capacity each block.
    void run (int n)
    {
        auto* output = reinterpret_cast<LV2_Atom_Sequence*> (outputAtoms_.data());
        output->atom.size = kAtomCapacity - sizeof (LV2_Atom);
        output->atom.type = atomChunk_;

        lilv_instance_run (instance_, uint32_t (n));
    }

    // An audio output port's buffer (port 0 and 1 are the main pair) as the last block left it.
    const std::vector<float>& audio (int port) const { return audio_[size_t (port)]; }

    // The input sequence is written between these two; it stays as it is for every following block
    // until the next beginSequence().
    void beginSequence()
    {
        lv2_atom_forge_set_buffer (&forge_, reinterpret_cast<uint8_t*> (forgeBuffer_.data()), kAtomCapacity);
        lv2_atom_forge_sequence_head (&forge_, &sequence_, 0);
    }

    void endSequence() { lv2_atom_forge_pop (&forge_, &sequence_); }

    void writeMidi (int frame, const std::array<std::uint8_t, 3>& bytes)
    {
        lv2_atom_forge_frame_time (&forge_, frame);
        lv2_atom_forge_atom (&forge_, 3, midiEvent_);
        lv2_atom_forge_write (&forge_, bytes.data(), 3);
    }

    // A parameter's control port set, as a host's generic controls set it; false when there is none.
    bool writeParameter (const char* id, float value)
    {
        const auto found = controlBySymbol_.find (id);
        if (found == controlBySymbol_.end())
            return false;
        *found->second = value;
        return true;
    }

    // The value of a parameter's control port, or NaN when there is none.
    float controlValue (const char* id) const
    {
        const auto found = controlBySymbol_.find (id);
        return found == controlBySymbol_.end() ? std::numeric_limits<float>::quiet_NaN() : *found->second;
    }

    // A patch:Set of one parameter inside the input sequence, as some hosts send it.
    void writeParameterMessage (const char* id, float value)
    {
        const std::string iri = std::string (kPluginUri) + ":" + id;
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge_, 0);
        lv2_atom_forge_object (&forge_, &object, 0, patchSet_);
        lv2_atom_forge_key (&forge_, patchProperty_);
        lv2_atom_forge_urid (&forge_, urids_.map (iri.c_str()));
        lv2_atom_forge_key (&forge_, patchValue_);
        lv2_atom_forge_float (&forge_, value);
        lv2_atom_forge_pop (&forge_, &object);
    }

    // The fields of a time:Position that move while the transport rolls, inside the input buffer.
    struct PositionFields
    {
        LV2_Atom_Long* frame;
        LV2_Atom_Double* beat;
    };

    // The transport as a host reports it, at the block's first frame: rolling at `speed`, `beat`
    // quarter notes in, at `bpm` in 4/4. A host running on moves the returned fields each block
    // instead of writing the sequence again.
    PositionFields writePosition (std::int64_t frame, double beat, float bpm, float speed)
    {
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_frame_time (&forge_, 0);
        lv2_atom_forge_object (&forge_, &object, 0, urids_.map (LV2_TIME__Position));
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__frame));
        const auto frameRef = lv2_atom_forge_long (&forge_, frame);
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__speed));
        lv2_atom_forge_float (&forge_, speed);
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__beat));
        const auto beatRef = lv2_atom_forge_double (&forge_, beat);
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__beatUnit));
        lv2_atom_forge_int (&forge_, 4);
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__beatsPerBar));
        lv2_atom_forge_float (&forge_, 4.0f);
        lv2_atom_forge_key (&forge_, urids_.map (LV2_TIME__beatsPerMinute));
        lv2_atom_forge_float (&forge_, bpm);
        lv2_atom_forge_pop (&forge_, &object);
        return { reinterpret_cast<LV2_Atom_Long*> (lv2_atom_forge_deref (&forge_, frameRef)),
                 reinterpret_cast<LV2_Atom_Double*> (lv2_atom_forge_deref (&forge_, beatRef)) };
    }

private:
    static constexpr uint32_t kAtomCapacity = 32768;

    UridTable urids_;
    double rate_;
    std::int32_t block_;
    std::int32_t minBlock_ = 1;
    std::int32_t sequenceSize_ = 0;
    float sampleRate_ = 0.0f;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature mapFeature_ {}, unmapFeature_ {}, optionsFeature_ {}, boundedFeature_ {};
    std::vector<const LV2_Feature*> features_;
    LilvInstance* instance_ = nullptr;

    std::vector<std::uint64_t> forgeBuffer_; // 8-byte aligned atom buffers
    std::vector<std::uint64_t> outputAtoms_;
    LV2_Atom_Forge forge_ {};
    LV2_Atom_Forge_Frame sequence_ {};
    std::vector<std::vector<float>> audio_;
    float latency_ = -1.0f;
    float freeWheeling_ = 0.0f;
    float enabled_ = 1.0f;
    std::vector<float> controls_; // reserved up front: the plug-in holds pointers into it
    std::map<std::string, float*> controlBySymbol_;
    std::vector<std::string> unknownPorts_;
    LV2_URID midiEvent_ = 0, atomInt_ = 0, atomFloat_ = 0, atomChunk_ = 0, patchSet_ = 0, patchProperty_ = 0, patchValue_ = 0;
};

} // namespace zelto::hosts
