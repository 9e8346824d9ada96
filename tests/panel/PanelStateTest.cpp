// The state snapshot and the "tick" event: shapes, and the rules that decide what a tick carries and
// when it is sent, on a clock the test controls.

#include "PanelFixture.h"

#include "ParameterSet.h"

namespace zelto::test
{
namespace
{

class TickTest : public PanelTest
{
protected:
    std::uint32_t now = 100000;

    void SetUp() override
    {
        PanelTest::SetUp();
        prepareAndPlayABlock();
        processor.takePeak();
    }

    // One timer tick 16 ms after the last one.
    std::optional<juce::var> tick()
    {
        now += 16;
        return functions->tick (now);
    }

    // Ticks until the memory of the last change is more than a second old and the idle count is
    // back at the start of a cycle of 15.
    void settle()
    {
        for (int i = 0; i < 200; ++i)
            tick();
    }

    static int paramCount (const juce::var& payload)
    {
        return payload["params"].getDynamicObject()->getProperties().size();
    }
};

// ---------------------------------------------------------------------------------------------------
// The snapshot

TEST_F (PanelTest, SnapshotCarriesEveryRangedParameterInOrder)
{
    const auto state = call ("getState");
    const auto* params = state["params"].getArray();
    ASSERT_NE (params, nullptr);
    ASSERT_EQ (params->size(), 149);
    int choices = 0;
    for (int i = 0; i < params->size(); ++i)
    {
        const auto& p = params->getReference (i);
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (processor.getParameters()[i]);
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (p["id"].toString(), parameter->getParameterID());
        EXPECT_LE (p["name"].toString().length(), 64);
        EXPECT_FLOAT_EQ (float (double (p["value"])), parameter->getValue());
        EXPECT_FLOAT_EQ (float (double (p["def"])), parameter->getDefaultValue());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (parameter))
        {
            ++choices;
            EXPECT_EQ (p["options"].size(), choice->choices.size());
        }
        else
            EXPECT_FALSE (p.getDynamicObject()->hasProperty ("options"));
    }
    EXPECT_GT (choices, 0);

    for (const auto* key : { "seq", "zoom", "ui", "view", "touch", "standalone", "gm", "kits", "dragMidi" })
        EXPECT_TRUE (state.getDynamicObject()->hasProperty (key)) << key;
    EXPECT_FALSE (bool (state["touch"]));
    EXPECT_TRUE (bool (state["dragMidi"]));
    EXPECT_EQ (state["kits"]["msg"].toString(), "");
    EXPECT_EQ (state["ui"]["iface"].toString(), "walnut");
    // no update checker in a bare processor: no "update"
    EXPECT_FALSE (state.getDynamicObject()->hasProperty ("update"));
}

TEST_F (PanelTest, SeparateOutputsAppearOnlyInPlugInsWithMoreThanOneOutputBus)
{
    ASSERT_GT (processor.getBusCount (false), 1);
    processor.separateOutputs = true;
    EXPECT_TRUE (bool (call ("getState")["separateOutputs"]));
    host.standalone = true;
    const auto standalone = call ("getState");
    EXPECT_TRUE (bool (standalone["standalone"]));
    EXPECT_FALSE (standalone.getDynamicObject()->hasProperty ("separateOutputs"));
}

TEST_F (PanelTest, SnapshotMasksAreNonNegativeHalvesAndVelocitiesAreHex)
{
    call ("seqLane", "[4, 2147483648, 2147483648, 64, 3, 2147483648, 0, \"" + juce::String::repeatedString ("7f", 64) + "\"]");
    call ("seqLane", "[5, 1, 0, 16, 3, 0, 0, \"" + juce::String::repeatedString ("0A", 64) + "\", 65535, 32768, \""
                         + juce::String::repeatedString ("10", 16) + "\"]");
    const auto seq = call ("getState")["seq"];
    EXPECT_EQ (juce::int64 (seq["lo"][4]), juce::int64 (2147483648));
    EXPECT_EQ (juce::int64 (seq["hi"][4]), juce::int64 (2147483648));
    EXPECT_EQ (juce::int64 (seq["alo"][4]), juce::int64 (2147483648));
    EXPECT_EQ (juce::int64 (seq["ahi"][4]), 0);
    EXPECT_EQ (seq["vel"][4].toString(), juce::String::repeatedString ("7f", 64));
    EXPECT_EQ (seq["vel"][5].toString(), juce::String::repeatedString ("0a", 64));
    EXPECT_EQ (int (seq["fill"][5]), 65535);
    EXPECT_EQ (int (seq["facc"][5]), 32768);
    EXPECT_EQ (seq["fvel"][5].toString(), juce::String::repeatedString ("10", 16));
    EXPECT_EQ (int (seq["length"][4]), 64);
    EXPECT_EQ (seq["length"].size(), kVoiceCount);
    EXPECT_DOUBLE_EQ (double (seq["bpm"]), kDefaultBpm);
    EXPECT_FALSE (bool (seq["playing"]));
}

// ---------------------------------------------------------------------------------------------------
// Ticks

TEST_F (TickTest, FirstTickCarriesEverythingAndIsSent)
{
    const auto first = tick();
    ASSERT_TRUE (first.has_value());
    EXPECT_EQ (paramCount (*first), 149);
    EXPECT_EQ ((*first)["kit"]["name"].toString(), "Factory Zelto");
    EXPECT_EQ ((*first)["kit"]["src"].toString(), "factory");
    EXPECT_EQ ((*first)["pos"].size(), kVoiceCount);
    for (const auto* key : { "playing", "fill", "fpos", "host", "bpm", "peak", "tick", "hits", "sq" })
        EXPECT_TRUE (first->getDynamicObject()->hasProperty (key)) << key;

    const auto second = tick();
    ASSERT_TRUE (second.has_value()); // within a second of a change
    EXPECT_EQ (paramCount (*second), 0);
    EXPECT_FALSE (second->getDynamicObject()->hasProperty ("kit"));
}

TEST_F (TickTest, IdleTicksGoOutEveryFifteenthUntilSomethingMoves)
{
    tick();
    // a second of ticks after the change, then idle
    int sentInFirstSecond = 0;
    for (std::uint32_t t = 0; t + 16 <= 1000; t += 16)
        sentInFirstSecond += tick().has_value() ? 1 : 0;
    EXPECT_EQ (sentInFirstSecond, 62);
    settle();

    std::vector<int> sentAt;
    for (int i = 1; i <= 45; ++i)
        if (tick())
            sentAt.push_back (i);
    ASSERT_EQ (sentAt.size(), 3u);
    EXPECT_EQ (sentAt[1] - sentAt[0], 15);
    EXPECT_EQ (sentAt[2] - sentAt[1], 15);

    // a hit: sent at once, then every tick for the next second
    call ("audition", "[2]");
    block();
    const auto hit = tick();
    ASSERT_TRUE (hit.has_value());
    EXPECT_EQ (int (juce::int64 ((*hit)["hits"])) & 4, 4);
    for (int i = 0; i < 50; ++i)
        EXPECT_TRUE (tick().has_value()) << i;
}

// Every sequencer change, from any page or a load, moves the edit count that ticks and snapshots
// carry, and an idle tick goes out at once when it moved: so a second page knows its pattern is old.
TEST_F (TickTest, SequencerEditsMoveTheCountInTicksAndSnapshot)
{
    tick();
    settle();
    const auto count = [] (const juce::var& v) { return juce::int64 (v["sq"]); };
    const auto before = count (call ("getState"));
    for (const auto& [name, args] : std::vector<std::pair<const char*, const char*>> {
             { "seqLane", "[3, 5, 0, 16, 3]" }, { "seqSwing", "[0.6]" }, { "seqSolos", "[4]" }, { "seqEnabled", "[false]" } })
    {
        SCOPED_TRACE (name);
        const auto was = count (call ("getState"));
        call (name, args);
        const auto t = tick();
        ASSERT_TRUE (t.has_value()) << "sent at once, though nothing else moved";
        EXPECT_GT (count (*t), was);
        EXPECT_EQ (count (*t), count (call ("getState")));
        settle();
    }
    // a parameter is not a sequencer edit
    const auto was = count (call ("getState"));
    call ("setParam", R"(["rev_level", 0.25])");
    EXPECT_EQ (count (call ("getState")), was);
    EXPECT_GT (was, before);
}

TEST_F (TickTest, AMovedParameterIsCarriedByExactlyOneTick)
{
    tick();
    call ("setParam", R"(["rev_level", 0.75])");
    int carried = 0;
    for (int i = 0; i < 100; ++i)
        if (auto t = tick())
            if ((*t)["params"].getDynamicObject()->hasProperty ("rev_level"))
            {
                ++carried;
                EXPECT_EQ (paramCount (*t), 1);
            }
    EXPECT_EQ (carried, 1);

    functions->forgetSent(); // a new page: everything again
    const auto again = tick();
    ASSERT_TRUE (again.has_value());
    EXPECT_EQ (paramCount (*again), 149);
}

TEST_F (TickTest, HitsBetweenTwoTicksAreOneBitPerVoiceReportedOnce)
{
    tick();
    settle();
    call ("audition", "[1]");
    block();
    call ("audition", "[1]");
    block();
    // two hits of one voice: one bit, in the next tick only
    const auto t = tick();
    ASSERT_TRUE (t.has_value());
    EXPECT_EQ (juce::int64 ((*t)["hits"]), 2);
    EXPECT_GT (double ((*t)["peak"]), 0.0);
    const auto next = tick();
    ASSERT_TRUE (next.has_value());
    EXPECT_EQ (juce::int64 ((*next)["hits"]), 0);
}

TEST_F (TickTest, FillPositionIsMinusOneWhileStoppedAndTempoFollowsTheModel)
{
    call ("seqBpm", "[97.5]");
    call ("fillPress");
    block();
    const auto t = tick();
    ASSERT_TRUE (t.has_value());
    EXPECT_EQ (int ((*t)["fpos"]), -1);
    EXPECT_FALSE (bool ((*t)["host"]));
    EXPECT_DOUBLE_EQ (double ((*t)["bpm"]), 97.5);
    EXPECT_DOUBLE_EQ (double ((*t)["bpm"]), double (call ("getState")["seq"]["bpm"]));
}

// A host that is stopped but moves its tempo: an idle panel shows the new tempo with the next tick.
TEST_F (TickTest, AHostTempoChangeWhileIdleIsSentWithTheNextTick)
{
    struct StoppedHost : juce::AudioPlayHead
    {
        double bpm = 0.0;
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setBpm (bpm);
            info.setIsPlaying (false);
            return info;
        }
    } stopped;
    stopped.bpm = 100.0;
    processor.setPlayHead (&stopped);
    block();
    tick();
    settle();
    for (double bpm : { 133.0, 71.25 })
    {
        stopped.bpm = bpm;
        block();
        const auto t = tick();
        ASSERT_TRUE (t.has_value()) << "an idle tick waited after the tempo moved to " << bpm;
        EXPECT_DOUBLE_EQ (double ((*t)["bpm"]), bpm);
        settle();
    }
    processor.setPlayHead (nullptr);
}

TEST_F (TickTest, PlayheadsRunWhilePlayingAndKeepTicksGoing)
{
    call ("seqLane", "[0, 65535, 0, 16, 3]");
    call ("transport", R"(["play"])");
    tick();
    settle(); // playing counts as a change: nothing is skipped
    int sentTicks = 0, withHits = 0;
    std::set<int> positions;
    for (int i = 0; i < 60; ++i)
    {
        for (int b = 0; b < 3; ++b)
            block(); // 16 ms of audio
        if (auto t = tick())
        {
            ++sentTicks;
            withHits += (juce::int64 ((*t)["hits"]) & 1) != 0 ? 1 : 0;
            EXPECT_TRUE (bool ((*t)["playing"]));
            positions.insert (int ((*t)["pos"][0]));
        }
    }
    EXPECT_EQ (sentTicks, 60);
    EXPECT_GE (positions.size(), 8u);
    EXPECT_GE (withHits, 7);
}

} // namespace
} // namespace zelto::test
