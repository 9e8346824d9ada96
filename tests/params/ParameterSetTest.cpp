/*
 * Checks the parameter definitions, the voice and note lookups and the decimal parser against
 * expected values written out by hand. The parameter tests go from a key to a definition index and
 * from there into the definition table, whose entries name a voice, a kind and a row in the
 * numeric or choice table. The voice tests run the note maps in both directions, since several
 * notes may play one voice while a voice is written as a single note. The tests share no changing
 * state, so their order does not matter.
 */
#include "ParameterSet.h"
#include "ParameterText.h"
#include "Voices.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace zelto;

namespace
{
// Looks a definition up by its key. An unknown key throws, which GoogleTest reports as a failure
// of the calling test; without the check, -1 cast to size_t would index far outside the table.
const ParameterDef& def (const char* key)
{
    const int i = definitionIndex (key);
    if (i < 0)
        throw std::runtime_error (key);
    return parameterDefinitions()[size_t (i)];
}
} // namespace

// The engine addresses parameters by table row and the host by definition index: every identifier
// must find its own definition, and each row must lead back to it.
TEST (ParameterSet, LookupsAndTableRowsLeadBackToTheirDefinitions)
{
    const auto& defs = parameterDefinitions();
    // This has to stop the test on failure, because the loop below indexes defs up to
    // kDefinitionCount.
    ASSERT_EQ (int (defs.size()), kDefinitionCount);
    // Together with the row check in the loop this rules out spare rows: each definition is found
    // at a row of its own, and there are as many rows as definitions.
    ASSERT_EQ (int (numericRows().size()) + int (choiceRows().size()), kDefinitionCount);
    int lastNumeric = -1, lastChoice = -1;
    for (int i = 0; i < kDefinitionCount; ++i)
    {
        const ParameterDef& d = defs[size_t (i)];
        EXPECT_EQ (definitionIndex (d.key.c_str()), i) << d.key;
        const auto& rows = d.kind == ParamKind::Int ? numericRows() : choiceRows();
        ASSERT_LT (size_t (d.row), rows.size()) << d.key;
        EXPECT_EQ (rows[size_t (d.row)], i) << d.key;
        int& last = d.kind == ParamKind::Int ? lastNumeric : lastChoice;
        EXPECT_GT (i, last) << d.key << ": the tables keep the registration order";
        last = i;
    }
    // The match is exact: a trailing space or upper case is enough to miss. "bd_rev" is unknown
    // because that voice has no send parameters.
    for (const char* unknown : { "bd_rev", "mute_bd", "fill", "", "bd_tune ", "BD_TUNE" })
        EXPECT_EQ (definitionIndex (unknown), -1) << "'" << unknown << "'";
}

// The engine looks each voice's strip up by identifier at start-up; a missing one would leave a
// voice without its control.
TEST (ParameterSet, EveryVoiceHasItsStripParameters)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const std::string id = voiceId (v);
        for (const char* suffix : { "tune", "decay", "drive", "level", "pan", "rev", "dly", "dist_type" })
        {
            const std::string key = id + "_" + suffix;
            const int i = definitionIndex (key.c_str());
            const bool send = std::string (suffix) == "rev" || std::string (suffix) == "dly";
            // The two sends must be absent for "bd", not merely optional. The continue keeps this
            // expected -1 away from the table access below.
            if (send && id == "bd")
            {
                EXPECT_EQ (i, -1) << key;
                continue;
            }
            ASSERT_GE (i, 0) << key;
            const ParameterDef& d = parameterDefinitions()[size_t (i)];
            EXPECT_EQ (d.voice, v) << key;
            EXPECT_EQ (d.kind == ParamKind::Choice, std::string (suffix) == "dist_type") << key;
        }
    }
}

TEST (ParameterSet, DefaultsLieInTheirRanges)
{
    for (const auto& d : parameterDefinitions())
    {
        // For an Int the default is a raw value up to kRawMax; for a Choice it is an index into
        // the options, so it must be below their number.
        EXPECT_GE (d.defaultValue, 0) << d.key;
        if (d.kind == ParamKind::Int)
        {
            EXPECT_LE (d.defaultValue, kRawMax) << d.key;
            EXPECT_LT (d.min, d.max) << d.key;
            // An exponential range works by the ratio of max to min, which needs a min above zero.
            EXPECT_TRUE (! d.exponential || d.min > 0.0f) << d.key;
        }
        else
        {
            EXPECT_LT (size_t (d.defaultValue), d.options.size()) << d.key;
        }
    }
}

TEST (ParameterSet, WorkingValuesFollowTheEngineMapping)
{
    struct Case
    {
        const char* key;
        int raw;
        float expected;
        // The tolerance is absolute, so it grows with the value: floats near 800 lie about 0.00006
        // apart, and 1e-6 would demand an exact match there.
        float tolerance;
    };
    // Linear and exponential ranges are both covered. "bd_level" at 64 gives 2 * 64 / 127 =
    // 1.00787. "rev_hpf" at 62 gives 30 * (800 / 30)^(62 / 127), about 149, where a linear range
    // would give about 406.
    const Case cases[] = {
        { "bd_level", 64, 1.00787f, 1e-4f },  { "bd_level", 127, 2.0f, 1e-6f },  { "rev_hpf", 0, 30.0f, 1e-4f },
        { "rev_hpf", 127, 800.0f, 1e-3f },    { "rev_hpf", 62, 149.0f, 0.5f },   { "bd_tune", 64, 0.0945f, 1e-4f },
        { "hh_tune", 0, 0.5f, 1e-6f },        { "hh_tune", 127, 2.0f, 1e-5f },  { "bd_decay", 44, 0.101f, 1e-3f },
        { "rev_decay", 73, 0.6196f, 1e-3f },  { "bd_pan", 0, -1.0f, 1e-6f },    { "dly_fdbk", 127, 0.85f, 1e-6f },
    };
    for (const auto& c : cases)
        EXPECT_NEAR (workingValue (def (c.key), c.raw), c.expected, c.tolerance) << c.key << " at " << c.raw;
}

TEST (ParameterSet, SoundSetLeavesOutRhythmAndNoteMap)
{
    int sound = 0;
    for (const auto& d : parameterDefinitions())
        sound += isSoundParameter (d) ? 1 : 0;
    // Exactly five definitions are not sound parameters; adding another such definition means
    // changing this number.
    EXPECT_EQ (sound, kDefinitionCount - 5);
    EXPECT_FALSE (isSoundParameter (def ("note_map")));
    EXPECT_TRUE (isSoundParameter (def ("dly_pp")));
}

TEST (ParameterSet, FillIntervalChoices)
{
    const int bars[] = { 0, 2, 4, 8, 16 };
    for (int choice = 0; choice < 5; ++choice)
    {
        EXPECT_EQ (barsForFillEvery (choice), bars[choice]);
        EXPECT_EQ (fillEveryChoiceForBars (bars[choice]), choice);
    }
    // A bar count outside the list falls back to choice 0: 3 is not rounded to 2 or 4, and 32 is
    // not held at 16.
    EXPECT_EQ (fillEveryChoiceForBars (3), 0);
    EXPECT_EQ (fillEveryChoiceForBars (32), 0);
}

TEST (Voices, LookupsAndNoteMaps)
{
    // Voice indexes end at 13. One past the end gives empty strings rather than null, and -1 as
    // its note.
    EXPECT_STREQ (voiceId (13), "mb");
    EXPECT_STREQ (voiceId (14), "");
    EXPECT_STREQ (voiceName (14), "");
    EXPECT_EQ (noteForVoice (14, true), -1);
    EXPECT_EQ (voiceIndexForId ("gu"), 12);
    EXPECT_EQ (voiceIndexForId ("xx"), -1);

    EXPECT_EQ (voiceForNote (42, true), 5) << "GM 42 plays the maracas";
    EXPECT_EQ (noteForVoice (5, true), 42);
    EXPECT_EQ (noteForVoice (3, true), 46);
    // Notes 44 and 46 both play voice 3, which is written as 46, so a 44 that is read and written
    // again comes back as 46.
    EXPECT_EQ (voiceForNote (44, true), 3);
    EXPECT_EQ (voiceForNote (46, true), 3);
    EXPECT_EQ (voiceForNote (39, true), -1);
    EXPECT_EQ (voiceForNote (50, false), -1);
    EXPECT_EQ (voiceForNote (37, true), 2);
    EXPECT_EQ (voiceForNote (37, false), 1);
    EXPECT_EQ (voiceForNote (34, true), -1);
    EXPECT_EQ (voiceForNote (82, true), -1);

    // every voice's own note plays it back under both maps
    for (int v = 0; v < kVoiceCount; ++v)
        for (bool gm : { false, true })
            EXPECT_EQ (voiceForNote (noteForVoice (v, gm), gm), v) << v << (gm ? " GM" : " Rack 36");
}

// Every incoming note from 34 to 82 with the voice it plays under each map (-1: ignored): a note left
// out of, or added to, either map fails here.
TEST (Voices, EveryIncomingNoteUnderBothMaps)
{
    constexpr int bd = 0, sd = 1, rs = 2, hh = 3, cy = 4, ma = 5, cl = 6, hb = 7, lb = 8, lc = 9, cb = 10, tb = 11, gu = 12,
                  mb = 13, none = -1;
    struct Note
    {
        int note, gm, rack36;
    };
    // Each row is the note, then its voice under GM and under Rack 36. Note 42 plays voice 5 under
    // GM, but 42 - 36 = 6 under Rack 36, which covers just 36 to 49.
    const Note notes[] = {
        { 34, none, none }, { 35, bd, none }, { 36, bd, bd },     { 37, rs, sd },     { 38, sd, rs },     { 39, none, hh },
        { 40, cl, cy },     { 41, lc, ma },   { 42, ma, cl },     { 43, lb, hb },     { 44, hh, lb },     { 45, hb, lc },
        { 46, hh, cb },     { 47, none, tb }, { 48, gu, gu },     { 49, cy, mb },     { 50, mb, none },   { 51, cy, none },
        { 52, cy, none },   { 53, none, none }, { 54, tb, none }, { 55, cy, none },   { 56, cb, none },   { 57, cy, none },
        { 58, none, none }, { 59, cy, none }, { 60, hb, none },   { 61, lb, none },   { 62, lc, none },   { 63, lc, none },
        { 64, lc, none },   { 65, none, none }, { 66, none, none }, { 67, none, none }, { 68, none, none }, { 69, none, none },
        { 70, ma, none },   { 71, none, none }, { 72, none, none }, { 73, gu, none }, { 74, gu, none },   { 75, cl, none },
        { 76, none, none }, { 77, none, none }, { 78, none, none }, { 79, none, none }, { 80, mb, none }, { 81, mb, none },
        { 82, none, none },
    };
    for (const auto& n : notes)
    {
        EXPECT_EQ (voiceForNote (n.note, true), n.gm) << "GM note " << n.note;
        EXPECT_EQ (voiceForNote (n.note, false), n.rack36) << "Rack 36 note " << n.note;
    }
    // -1 and 128 are no MIDI notes at all; they must be ignored like the unmapped ones, not used
    // as an index.
    for (int outside : { -1, 0, 33, 127, 128 })
        for (bool gm : { false, true })
            EXPECT_EQ (voiceForNote (outside, gm), none) << outside << (gm ? " GM" : " Rack 36");

    // and the note each voice is written as
    const int gmNoteOfVoice[kVoiceCount] = { 36, 38, 37, 46, 49, 42, 40, 45, 43, 41, 56, 54, 48, 50 };
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (noteForVoice (v, true), gmNoteOfVoice[v]) << voiceId (v);
        // Rack 36 writes voices as consecutive notes from 36, so voice 13 becomes 49, the last
        // note that map accepts.
        EXPECT_EQ (noteForVoice (v, false), 36 + v) << voiceId (v);
    }
}

TEST (ParameterText, ParsesDecimals)
{
    double x = 0.0;
    EXPECT_TRUE (parseDecimal (" 64 ", x));
    EXPECT_EQ (x, 64.0);
    EXPECT_TRUE (parseDecimal ("+1e2", x));
    EXPECT_EQ (x, 100.0);
    // Several of these would pass strtod: "nan", "inf" and "0x10" are valid there, and "12abc"
    // would be read as 12. "1e999" is too large for a double, and the last text has an exponent
    // too long for any integer type.
    for (const char* bad : { "", " ", "abc", "12abc", "nan", "inf", "1e999", "--3", "+-3", "++3", "+ 3", "0x10", "1,5",
                             "2222222222222222222222222e2222222222222222222222" })
        EXPECT_FALSE (parseDecimal (bad, x)) << bad;

}
