#pragma once

// The host-visible parameters: one definition list, in registration order, that everything else reads.
//
// The 133 sound and performance parameters are either integers (raw 0 .. 127, with an engine mapping
// to a working value) or choices. The sound engine keeps the integers in its numeric table and the
// choices in its choice table; both tables are this list filtered by kind, so their row order is the
// registration order. The processor appends the mute switches, `fill` and `fill_every` after them.
//
// Built once on first use (call parameterDefinitions() before any real-time work); read-only after.

#include <cstdint>
#include <string>
#include <vector>

namespace zelto
{

enum class ParamKind : std::uint8_t
{
    Int,
    Choice
};

struct ParameterDef
{
    std::string key;  // "bd_tune"
    std::string name; // "BD Tune"
    ParamKind kind = ParamKind::Int;
    float min = 0.0f; // working range of an integer parameter
    float max = 1.0f;
    bool exponential = false;
    int defaultValue = 0; // raw value (0 .. 127) or choice index
    std::vector<std::string> options; // choice parameters only
    int voice = -1;                   // owning voice for per-voice parameters, else -1
    int row = 0;                      // row in the numeric or the choice table
};

constexpr int kDefinitionCount = 133;
constexpr int kNumericCount = 110;
constexpr int kChoiceCount = 23;
constexpr int kRawMax = 127;

const std::vector<ParameterDef>& parameterDefinitions();

// Index into parameterDefinitions() of an identifier, or -1. Does not allocate.
int definitionIndex (const char* key);

// Definition index of each numeric row and each choice row.
const std::vector<int>& numericRows();
const std::vector<int>& choiceRows();

// Working value of an integer parameter for a raw value (the engine mapping).
float workingValue (const ParameterDef& def, int raw);

// Forwarded set: every definition. Sound set: the forwarded set less the rhythm and note-map choices.
bool isSoundParameter (const ParameterDef& def);

// The processor's switches after the definitions.
constexpr const char* kMutePrefix = "mute_";
constexpr const char* kFillId = "fill";
constexpr const char* kFillEveryId = "fill_every";
constexpr const char* kFillEveryOptions[] = { "Off", "2 bars", "4 bars", "8 bars", "16 bars" };
int barsForFillEvery (int choice);     // 0, 2, 4, 8, 16
int fillEveryChoiceForBars (int bars); // 16 → 4, 8 → 3, 4 → 2, 2 → 1, else 0

// Delay divisions of `dly_time`, by choice index.
struct DelayDivision
{
    const char* name;
    double beats;
};
constexpr int kDelayDivisionCount = 16;
constexpr DelayDivision kDelayDivisions[kDelayDivisionCount] = {
    { "1/32", 0.125 },  { "1/16T", 1.0 / 6.0 }, { "1/16", 0.25 },      { "1/8T", 1.0 / 3.0 },
    { "1/16.", 0.375 }, { "1/8", 0.5 },         { "1/4T", 2.0 / 3.0 }, { "1/8.", 0.75 },
    { "1/4", 1.0 },     { "1/2T", 4.0 / 3.0 },  { "1/4.", 1.5 },       { "1/2", 2.0 },
    { "1/2.", 3.0 },    { "1/64T", 1.0 / 24 },  { "1/64", 0.0625 },    { "1/32T", 1.0 / 12 },
};

// Short style names of `rhy_style`, by style number.
constexpr int kStyleCount = 17;
constexpr const char* kStyleNames[kStyleCount] = { "Waltz",  "Shufl",  "SloRck", "Swing",  "FoxTng", "Boogie",
                                                   "Enka",   "Bossa",  "Samba",  "MamCha", "BegRhu", "Rock1",
                                                   "Rock2",  "Rock3",  "Rock4",  "Disco1", "Disco2" };

// Names of the distortion shapes of a voice's dist_type; `master_dist` puts "Off" in front.
constexpr int kShapeCount = 7;
constexpr const char* kShapeNames[kShapeCount] = { "Diode", "Clip", "SAT", "BFZ", "PDIST", "Fold", "Crush" };

} // namespace zelto
