#include "ParameterSet.h"
#include "ParameterText.h"
#include "Voices.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace zelto;

namespace
{
const ParameterDef& def (const char* key)
{
    const int i = definitionIndex (key);
    if (i < 0)
        throw std::runtime_error (key);
    return parameterDefinitions()[size_t (i)];
}
} // namespace

TEST (ParameterSet, HasTheSoundAndPerformanceParametersInRegistrationOrder)
{
    const auto& defs = parameterDefinitions();
    ASSERT_EQ (int (defs.size()), kDefinitionCount);
    EXPECT_EQ (int (numericRows().size()), kNumericCount);
    EXPECT_EQ (int (choiceRows().size()), kChoiceCount);

    const char* expectedStart[] = { "bd_tune", "bd_decay", "bd_drive", "bd_dist_type", "bd_level",
                                    "sd_tune", "sd_decay", "sd_snappy", "sd_drive", "sd_dist_type", "sd_level" };
    for (size_t i = 0; i < std::size (expectedStart); ++i)
        EXPECT_EQ (defs[i].key, expectedStart[i]) << i;

    EXPECT_EQ (defs[72].key, "master_dist");
    EXPECT_EQ (defs[78].key, "hat_choke");
    EXPECT_EQ (defs[79].key, "sd_rev");
    EXPECT_EQ (defs[104].key, "mb_dly");
    EXPECT_EQ (defs[113].key, "dly_level");
    EXPECT_EQ (defs[117].key, "rhy_style2");
    EXPECT_EQ (defs[118].key, "bd_pan");
    EXPECT_EQ (defs[131].key, "mb_pan");
    EXPECT_EQ (defs[132].key, "dly_pp");

    // the engine's tables are the definitions filtered by kind, in the same order
    EXPECT_EQ (defs[size_t (numericRows()[57])].key, "mb_level");
    EXPECT_EQ (defs[size_t (numericRows()[58])].key, "master_drive");
    EXPECT_EQ (defs[size_t (numericRows()[109])].key, "mb_pan");
    EXPECT_EQ (defs[size_t (choiceRows()[14])].key, "master_dist");
    EXPECT_EQ (defs[size_t (choiceRows()[22])].key, "dly_pp");
}

TEST (ParameterSet, NamesDefaultsAndChoices)
{
    EXPECT_EQ (def ("bd_tune").name, "BD Tune");
    EXPECT_EQ (def ("ma_decay").name, "M Decay");
    EXPECT_EQ (def ("gu_rate").name, "G Rate");
    EXPECT_EQ (def ("sd_snappy").name, "SD Snappy");
    EXPECT_EQ (def ("cl_dist_type").name, "C Distortion");
    EXPECT_EQ (def ("rhy_style").name, "RHY Rhythm 1");

    EXPECT_EQ (def ("tb_decay").defaultValue, 76);
    EXPECT_EQ (def ("volume").defaultValue, 100);
    EXPECT_EQ (def ("dly_time").defaultValue, 7);
    EXPECT_EQ (def ("dly_time").options[7], "1/8.");
    EXPECT_EQ (def ("rhy_style").defaultValue, 11);
    EXPECT_EQ (def ("rhy_style").options[11], "Rock1");
    EXPECT_EQ (def ("rhy_style2").options.size(), 18u);
    EXPECT_EQ (def ("master_dist").options.front(), "Off");
    EXPECT_EQ (def ("master_dist").options.back(), "Crush");
    EXPECT_EQ (definitionIndex ("bd_rev"), -1) << "the bass drum has no sends";
    EXPECT_EQ (definitionIndex ("mute_bd"), -1) << "the switches are the processor's";
}

TEST (ParameterSet, WorkingValuesFollowTheEngineMapping)
{
    struct Case
    {
        const char* key;
        int raw;
        float expected;
        float tolerance;
    };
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
    EXPECT_EQ (sound, kDefinitionCount - 5);
    EXPECT_FALSE (isSoundParameter (def ("note_map")));
    EXPECT_TRUE (isSoundParameter (def ("dly_pp")));
}

TEST (ParameterSet, DocumentListsEveryRecordWithItsOptions)
{
    const std::string doc = parameterDocument();
    size_t records = 0;
    for (size_t p = doc.find ("{\"key\":"); p != std::string::npos; p = doc.find ("{\"key\":", p + 1))
        ++records;
    EXPECT_EQ (records, size_t (kDefinitionCount));
    EXPECT_NE (doc.find ("{\"key\":\"bd_tune\",\"name\":\"BD Tune\",\"type\":\"int\",\"min\":0,\"max\":127,\"default\":64}"), std::string::npos);
    EXPECT_NE (doc.find ("{\"key\":\"note_map\",\"name\":\"Note Map\",\"type\":\"enum\",\"min\":0,\"max\":1,\"default\":0,\"options\":[\"Rack 36\",\"GM\"]}"),
               std::string::npos);
    EXPECT_LT (doc.find ("\"mb_pan\""), doc.find ("\"dly_pp\""));
}

TEST (ParameterSet, FillIntervalChoices)
{
    const int bars[] = { 0, 2, 4, 8, 16 };
    for (int choice = 0; choice < 5; ++choice)
    {
        EXPECT_EQ (barsForFillEvery (choice), bars[choice]);
        EXPECT_EQ (fillEveryChoiceForBars (bars[choice]), choice);
    }
    EXPECT_EQ (fillEveryChoiceForBars (3), 0);
    EXPECT_EQ (fillEveryChoiceForBars (32), 0);
}

TEST (Voices, LookupsAndNoteMaps)
{
    EXPECT_STREQ (voiceId (13), "mb");
    EXPECT_STREQ (voiceId (14), "");
    EXPECT_STREQ (voiceName (14), "");
    EXPECT_EQ (noteForVoice (14, true), -1);
    EXPECT_EQ (voiceIndexForId ("gu"), 12);
    EXPECT_EQ (voiceIndexForId ("xx"), -1);

    EXPECT_EQ (voiceForNote (42, true), 5) << "GM 42 plays the maracas";
    EXPECT_EQ (noteForVoice (5, true), 42);
    EXPECT_EQ (noteForVoice (3, true), 46);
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

    const int gmAliases[][2] = { { 35, 0 }, { 75, 6 }, { 64, 9 }, { 70, 5 }, { 61, 8 }, { 60, 7 }, { 74, 12 }, { 59, 4 }, { 81, 13 } };
    for (const auto& a : gmAliases)
        EXPECT_EQ (voiceForNote (a[0], true), a[1]) << a[0];
    for (int unassigned : { 47, 53, 58, 65, 69, 71, 72, 76, 79 })
        EXPECT_EQ (voiceForNote (unassigned, true), -1) << unassigned;
}

TEST (ParameterText, ParsesDecimalsAndRoundsHalfUp)
{
    double x = 0.0;
    EXPECT_TRUE (parseDecimal (" 64 ", x));
    EXPECT_EQ (x, 64.0);
    EXPECT_TRUE (parseDecimal ("+1e2", x));
    EXPECT_EQ (x, 100.0);
    for (const char* bad : { "", " ", "abc", "12abc", "nan", "inf", "1e999", "--3", "+-3", "++3", "+ 3", "0x10", "1,5",
                             "2222222222222222222222222e2222222222222222222222" })
        EXPECT_FALSE (parseDecimal (bad, x)) << bad;

    EXPECT_EQ (roundRawValue (64.5), 65);
    EXPECT_EQ (roundRawValue (64.49), 64);
    EXPECT_EQ (roundRawValue (-3.0), -2) << "trunc (-3 + 0.5)";
    EXPECT_EQ (roundRawValue (1e300), 1000000);
}
