/*
 * Builds the parameter list by appending definitions in a fixed order through Builder, then
 * answers row lists, key lookups and value mappings from it. A definition's position is its index,
 * and its place among those of its own kind is its row, so inserting, moving or removing one
 * shifts what follows. The row lists and the key lookup go through parameterDefinitions(), whose
 * first call builds the list; building must not call back into them.
 */
#include "ParameterSet.h"

#include "Voices.h"

#include <cmath>
#include <cstring>

namespace zelto
{

namespace
{
// What differs between voices in their tune, decay and extra parameters; the rest of a voice's
// ranges are written out in buildDefinitions().
struct VoiceTuning
{
    bool semitoneTune; // -12 .. 12 semitones linear; otherwise a ratio 0.5 .. 2 exponential
    float decayMin, decayMax;
    int decayDefault;
    const char* extraSuffix; // "snappy", "rate" or nullptr
    const char* extraName;
};

// Indexed by voice number, so the rows must stay in the order of kVoices. Decay defaults are raw
// values: 44 for bd works out to 0.03 * (1.0 / 0.03)^(44/127), about 0.10.
constexpr VoiceTuning kTuning[kVoiceCount] = {
    { true, 0.03f, 1.0f, 44, nullptr, nullptr },       // bd
    { true, 0.02f, 0.6f, 41, "snappy", "Snappy" },      // sd
    { true, 0.002f, 0.08f, 32, nullptr, nullptr },     // rs
    { false, 0.01f, 0.6f, 56, nullptr, nullptr },      // hh
    { false, 0.05f, 3.0f, 60, nullptr, nullptr },      // cy
    { false, 0.005f, 0.6f, 37, nullptr, nullptr },     // ma
    { true, 0.005f, 0.2f, 44, nullptr, nullptr },      // cl
    { true, 0.01f, 0.4f, 48, nullptr, nullptr },       // hb
    { true, 0.01f, 0.4f, 48, nullptr, nullptr },       // lb
    { true, 0.03f, 1.2f, 55, nullptr, nullptr },       // lc
    { true, 0.02f, 0.8f, 38, nullptr, nullptr },       // cb
    { false, 0.013f, 1.5f, 76, nullptr, nullptr },     // tb
    { false, 0.05f, 1.0f, 59, "rate", "Rate" },         // gu
    { false, 0.01f, 0.5f, 52, nullptr, nullptr },      // mb
};

std::vector<std::string> optionList (std::initializer_list<const char*> names)
{
    return { names.begin(), names.end() };
}

// Takes the length from the array, so a name added to the table becomes an option by itself. With
// `first` given, every name moves up by one: in master_dist choice 0 is "Off" and shape k is
// choice k + 1.
template <std::size_t N>
std::vector<std::string> optionList (const char* const (&names)[N], const char* first = nullptr)
{
    std::vector<std::string> out;
    if (first != nullptr)
        out.emplace_back (first);
    out.insert (out.end(), std::begin (names), std::end (names));
    return out;
}

// Appends to defs in call order, which makes the order of calls the registration order. `def` is a
// raw value or an option index, not a working value; row stays 0 until buildDefinitions() numbers
// the finished list.
class Builder
{
public:
    std::vector<ParameterDef> defs;

    void integer (std::string key, std::string name, float min, float max, bool exponential, int def, int voice = -1)
    {
        ParameterDef d;
        d.key = std::move (key);
        d.name = std::move (name);
        d.min = min;
        d.max = max;
        d.exponential = exponential;
        d.defaultValue = def;
        d.voice = voice;
        defs.push_back (std::move (d));
    }

    void choice (std::string key, std::string name, std::vector<std::string> options, int def, int voice = -1)
    {
        ParameterDef d;
        d.key = std::move (key);
        d.name = std::move (name);
        d.kind = ParamKind::Choice;
        d.min = 0.0f;
        // The size has to be read before the next line moves the list away. The list must not be
        // empty, since size() - 1 would wrap around.
        d.max = float (options.size() - 1);
        d.options = std::move (options);
        d.defaultValue = def;
        d.voice = voice;
        defs.push_back (std::move (d));
    }
};

std::string perVoice (int v, const char* suffix)
{
    return std::string (kVoices[v].id) + "_" + suffix;
}

std::string perVoiceName (int v, const char* what)
{
    return std::string (kVoices[v].label) + " " + what;
}

std::vector<ParameterDef> buildDefinitions()
{
    Builder b;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const auto& t = kTuning[v];
        // Raw 64 lies just above the middle of 0 .. 127, so the default is about 0.09 semitones on
        // the linear range and a ratio of about 1.006 on the exponential one.
        if (t.semitoneTune)
            b.integer (perVoice (v, "tune"), perVoiceName (v, "Tune"), -12.0f, 12.0f, false, 64, v);
        else
            b.integer (perVoice (v, "tune"), perVoiceName (v, "Tune"), 0.5f, 2.0f, true, 64, v);
        b.integer (perVoice (v, "decay"), perVoiceName (v, "Decay"), t.decayMin, t.decayMax, true, t.decayDefault, v);
        if (t.extraSuffix != nullptr)
            b.integer (perVoice (v, t.extraSuffix), perVoiceName (v, t.extraName), 0.0f, 1.0f, false, 64, v);
        b.integer (perVoice (v, "drive"), perVoiceName (v, "Drive"), 0.0f, 10.0f, false, 0, v);
        b.choice (perVoice (v, "dist_type"), perVoiceName (v, "Distortion"), optionList (kShapeNames), 0, v);
        b.integer (perVoice (v, "level"), perVoiceName (v, "Level"), 0.0f, 2.0f, false, 64, v);
    }

    b.choice ("master_dist", "Master Dist", optionList (kShapeNames, "Off"), 0);
    b.integer ("master_drive", "Master Drive", 0.0f, 10.0f, false, 0);
    b.integer ("comp", "Comp", 0.0f, 1.0f, false, 0);
    b.integer ("volume", "Volume", 0.0f, 1.0f, false, 100);
    b.integer ("vel_depth", "Velocity", 0.0f, 1.0f, false, 127);
    b.choice ("note_map", "Note Map", optionList ({ "Rack 36", "GM" }), 0);
    b.choice ("hat_choke", "Choke", optionList ({ "Off", "MA/TB", "All3" }), 0);

    for (int v = 1; v < kVoiceCount; ++v) // the bass drum has no sends
    {
        b.integer (perVoice (v, "rev"), perVoiceName (v, "Rev"), 0.0f, 1.0f, false, 0, v);
        b.integer (perVoice (v, "dly"), perVoiceName (v, "Dly"), 0.0f, 1.0f, false, 0, v);
    }

    b.integer ("rev_decay", "REV Decay", 0.2f, 0.93f, false, 73);
    b.integer ("rev_tone", "REV Tone", 0.0f, 1.0f, false, 57);
    b.integer ("rev_hpf", "REV HPF", 30.0f, 800.0f, true, 62);
    b.integer ("rev_level", "REV Level", 0.0f, 1.2f, false, 85);

    // Options follow kDelayDivisions, so a choice index is also an index into that table; the
    // default 7 is "1/8.", 0.75 beats.
    std::vector<std::string> divisions;
    for (const auto& d : kDelayDivisions)
        divisions.emplace_back (d.name);
    b.choice ("dly_time", "DLY Time", std::move (divisions), 7);
    b.integer ("dly_fdbk", "DLY Fdbk", 0.0f, 0.85f, false, 52);
    b.integer ("dly_tone", "DLY Tone", 0.0f, 1.0f, false, 51);
    b.integer ("dly_hpf", "DLY HPF", 30.0f, 800.0f, true, 62);
    b.integer ("dly_level", "DLY Level", 0.0f, 1.2f, false, 85);

    b.choice ("rhy_mode", "RHY Mode", optionList ({ "Off", "Play" }), 0);
    b.choice ("rhy_ab", "RHY A/B", optionList ({ "A", "B" }), 0);
    b.choice ("rhy_style", "RHY Rhythm 1", optionList (kStyleNames), 11);
    b.choice ("rhy_style2", "RHY Rhythm 2", optionList (kStyleNames, "Off"), 0);

    // The pans stand here and not in the first voice loop; moving them there would change the
    // index of nearly every definition and the rows of the numeric ones.
    for (int v = 0; v < kVoiceCount; ++v)
        b.integer (perVoice (v, "pan"), perVoiceName (v, "Pan"), -1.0f, 1.0f, false, 64, v);

    b.choice ("dly_pp", "DLY Ping-Pong", optionList ({ "Off", "On" }), 0);

    // Each kind counts its own rows. The list begins bd_tune, bd_decay, bd_drive, bd_dist_type,
    // bd_level, which get numeric rows 0, 1, 2, choice row 0 and numeric row 3.
    int numeric = 0, choice = 0;
    for (auto& d : b.defs)
        d.row = d.kind == ParamKind::Int ? numeric++ : choice++;
    // A member is not moved implicitly on return; without std::move the whole list would be
    // copied.
    return std::move (b.defs);
}

// The inverse of ParameterDef::row: entry r is the definition whose row is r, because both count
// the same list in the same order.
std::vector<int> rowsOfKind (ParamKind kind)
{
    std::vector<int> rows;
    const auto& defs = parameterDefinitions();
    for (int i = 0; i < int (defs.size()); ++i)
        if (defs[size_t (i)].kind == kind)
            rows.push_back (i);
    return rows;
}
} // namespace

const std::vector<ParameterDef>& parameterDefinitions()
{
    static const std::vector<ParameterDef> defs = buildDefinitions();
    return defs;
}

int definitionIndex (const char* key)
{
    if (key == nullptr)
        return -1;
    const auto& defs = parameterDefinitions();
    for (int i = 0; i < int (defs.size()); ++i)
        if (std::strcmp (defs[size_t (i)].key.c_str(), key) == 0)
            return i;
    return -1;
}

// Built on its own first call, apart from the definitions, so that call allocates too.
const std::vector<int>& numericRows()
{
    static const std::vector<int> rows = rowsOfKind (ParamKind::Int);
    return rows;
}

const std::vector<int>& choiceRows()
{
    static const std::vector<int> rows = rowsOfKind (ParamKind::Choice);
    return rows;
}

// Raw 0 gives min and kRawMax gives max; raw is not clamped here. An exponential range multiplies
// by equal factors per step: rev_hpf at 62 is 30 * (800 / 30)^(62/127), about 149. A minimum of 0
// or less has no such ratio and falls back to the linear form.
float workingValue (const ParameterDef& def, int raw)
{
    const double r = double (raw) / kRawMax;
    const double lo = double (def.min), hi = double (def.max);
    if (def.exponential && lo > 0.0)
        return float (lo * std::pow (hi / lo, r));
    return float (lo + (hi - lo) * r);
}

// Goes by key, so a new definition counts as a sound parameter unless it is listed here.
bool isSoundParameter (const ParameterDef& def)
{
    for (const char* excluded : { "rhy_mode", "rhy_ab", "rhy_style", "rhy_style2", "note_map" })
        if (def.key == excluded)
            return false;
    return true;
}

int barsForFillEvery (int choice)
{
    // Same order as kFillEveryOptions; fillEveryChoiceForBars() must stay its inverse.
    constexpr int kBars[] = { 0, 2, 4, 8, 16 };
    return choice >= 0 && choice < 5 ? kBars[choice] : 0;
}

int fillEveryChoiceForBars (int bars)
{
    switch (bars)
    {
        case 16: return 4;
        case 8: return 3;
        case 4: return 2;
        case 2: return 1;
        default: return 0;
    }
}

} // namespace zelto
