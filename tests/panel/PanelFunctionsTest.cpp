// The page's native functions through the socket's dispatch: argument rules, what each changes, and
// what each completes with.

#include "PanelFixture.h"

#include "ParameterSet.h"
#include "RhythmPatterns.h"

#include <cmath>

namespace zelto::test
{
namespace
{

// Drives the page's native functions by name, mostly as invoke texts through the dispatch, and
// checks what each call changed and what came back to the page. Most tests use call(), which
// numbers the request, expects its completion at once and returns the result. Effects are read
// from the sequencer's snapshot, the processor's parameters, the hits of the next block or the
// fake host's records. Tests whose reply must wait for a chooser keep the request's id and look
// for its completion after answering the scripted chooser. Table rows within a test share one
// processor, so a row can depend on the rows before it.
SequencerState seq (ZeltoProcessor& p) { return p.sequencer().snapshot(); }

// Repeats one value as two hexadecimal digits per step, the form of the velocity texts: hex (90,
// 64) is "5a" 64 times, so 128 characters. The padding keeps values below 16 at two digits.
juce::String hex (int value, int count)
{
    juce::String text;
    for (int i = 0; i < count; ++i)
        text << juce::String::toHexString (value).paddedLeft ('0', 2);
    return text;
}

// Counts the gestures' beginnings and ends per parameter index, as a host sees them.
struct HostSide : juce::AudioProcessorListener
{
    std::vector<int> begins, ends;
    // The parentheses pick the vector constructor that takes a size, so each counter starts at 0.
    // The count must cover all the processor's parameters, because the gesture callbacks index
    // without a bounds check.
    explicit HostSide (int count) : begins (size_t (count)), ends (size_t (count)) {}
    // This and the next callback are pure virtual in the JUCE listener, so they need a body even
    // though only gestures are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { ++begins[size_t (index)]; }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { ++ends[size_t (index)]; }
};

// ---------------------------------------------------------------------------------------------------
// The wire

TEST_F (PanelTest, CompletionGoesOnlyToTheAskingPageWithItsPromiseId)
{
    // Both requests finish inside handle, so the replies stand in sent in the order of the calls.
    // Page and promise ids all differ, so a mixed-up reply would show.
    dispatch.handle (3, invokeText ("getState", "[]", 41));
    dispatch.handle (9, invokeText ("audition", "[2]", 42));
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[0].page, 3u);
    EXPECT_EQ (sent[0].message["payload"]["promiseId"], juce::var (41));
    EXPECT_TRUE (sent[0].message["payload"]["result"]["params"].isArray());
    EXPECT_EQ (sent[1].page, 9u);
    // no value: the page sees undefined, so the key is absent
    EXPECT_FALSE (sent[1].message["payload"].getDynamicObject()->hasProperty ("result"));
}

TEST_F (PanelTest, MessagesThatAreNotCallsAreIgnoredAndUnknownNamesSettle)
{
    // The elements are std::string because the last text has a zero byte in its middle; as a plain
    // character array it would end there and test only a truncated call.
    const std::string ignored[] = {
        "not json", "[1,2]", R"({"eventId":"tick","payload":{}})", R"({"eventId":"__juce__invoke","payload":{"name":5}})",
        R"({"eventId":"__juce__invoke"})", R"({"eventId":"__juce__invoke","payload":{"name":"setParam","params":{"a":1}}})",
        R"({"eventId":"__juce__invoke","payload":{"name":"setParam","params":[]})", // cut short
        "{\"eventId\":\"__juce__invoke\",\"\x90\x9e\":{\"name\":\"getState\"}}",   // not UTF-8
        std::string (R"({"eventId":"__juce__invoke","payload":{"name":"get)") + '\0' + R"(State"}})",
    };
    for (const auto& text : ignored)
        dispatch.handle (1, text);
    // a call without a list of arguments is a call with none: it still completes
    ASSERT_EQ (sent.size(), 1u);
    // The single reply belongs to the setParam text whose params is an object. That text has no
    // resultId, so the promise id comes back void.
    EXPECT_EQ (sent[0].message["payload"]["promiseId"], juce::var());

    // An unknown name must still complete, otherwise the page's promise would stay pending for
    // good.
    const auto unknown = completion ("deleteEverything", "[1]");
    ASSERT_TRUE (unknown.has_value());
    EXPECT_FALSE (unknown->getDynamicObject()->hasProperty ("result"));
}

TEST_F (PanelTest, EveryAnnouncedFunctionIsKnown)
{
    // Goes straight to the functions without the dispatch. Each function gets an empty argument
    // list, so this also shows that missing arguments do not keep a function from completing.
    for (const auto* name : PanelFunctions::kNames)
    {
        if (juce::String (name) == "kits" || juce::String (name) == "exchange" || juce::String (name) == "update"
            || juce::String (name) == "dragMidi")
            continue; // choosers, the browser and drags: tested below
        bool completed = false;
        // The return value says whether the name is known. The callback sets a local flag that is
        // checked on the next line, so completion has to happen before call returns.
        EXPECT_TRUE (functions->call (name, {}, [&] (const juce::var&) { completed = true; })) << name;
        EXPECT_TRUE (completed) << name;
    }
}

// ---------------------------------------------------------------------------------------------------
// Parameters

TEST_F (PanelTest, SetParamClampsAndIgnoresWhatItCannotUse)
{
    // the volume is a whole number 0 .. 127: the stored value is the nearest step
    struct Case
    {
        const char* params;
        float volume;
    } cases[] = {
        { R"(["volume", 0.25])", 32 / 127.0f }, { R"(["volume", 1.7])", 1.0f }, { R"(["volume", -3])", 0.0f },
        { R"(["volume", "0.5"])", 64 / 127.0f }, { R"(["volume"])", 64 / 127.0f }, { R"(["nope", 0.1])", 64 / 127.0f },
        { R"(["volume", true])", 1.0f },
    };
    // The rows build on each other. 0.25 * 127 = 31.75 goes to step 32, and 0.5 * 127 = 63.5 goes
    // to step 64. The missing value and the unknown name then leave 64 standing, and true counts
    // as 1.
    for (const auto& c : cases)
    {
        EXPECT_TRUE (call ("setParam", c.params).isVoid());
        EXPECT_NEAR (value ("volume"), c.volume, 1e-6f) << c.params;
    }
}

// What is no finite number (NaN and infinities among them, as texts or as numbers out of a double's
// range) is ignored by every function that takes a number: no value of the engine or the sequencer
// changes, none becomes NaN, and the next tick has no parameter to send. (A NaN in a parameter trips
// JUCE's range assertion, which the test main turns into a failure.)
TEST_F (PanelTest, NumbersThatAreNotFiniteChangeNothing)
{
    // The test ends by playing a block and looking at its hits, so the processor has to be
    // prepared and earlier hits taken first.
    prepareAndPlayABlock();

    // a state away from the defaults, so that a fall back to 0 or to a default shows
    for (const auto* edit : { R"(["volume", 0.25])", R"(["bd_tune", 0.75])", R"(["mute_sd", 1])" })
        call ("setParam", edit);
    call ("seqSolos", "[3]");
    call ("fillEvery", "[4]");
    call ("seqBpm", "[97]");
    call ("seqSwing", "[0.6]");
    call ("seqAccent", "[0.3]");
    // The argument order is lane, low and high half of the steps, length, rate, low and high half
    // of the accents, velocities, fill, fill accents, and last the fill velocities, which are left
    // out here.
    call ("seqLane", "[2, 5, 1, 16, 3, 1, 0, \"" + hex (90, 64) + "\", 3, 1]");
    call ("seqMutes", "[5]");

    const auto values = [this] {
        std::vector<float> all;
        for (auto* p : processor.getParameters())
            all.push_back (p->getValue());
        return all;
    };
    // Joins the page's view of the sequencer with tempo, swing and accent amount from the
    // snapshot, so that a change in any of them shows in one text comparison.
    const auto sequencer = [this] {
        const auto s = seq (processor);
        return juce::JSON::toString (call ("getState")["seq"]) + juce::String (s.bpm) + juce::String (s.swing)
               + juce::String (s.accentAmount);
    };
    const auto valuesBefore = values();
    const auto sequencerBefore = sequencer();
    // Takes the parameter changes of the setup, so that the tick after the bad input has a
    // parameter to send only if that input changed one.
    ASSERT_TRUE (functions->tick (1000).has_value());

    // The entries are pasted into the JSON as they stand: the quoted ones arrive as strings, the
    // last three as an array, an object and null. "1e999" is beyond a double's range and would
    // read as infinity.
    const char* notNumbers[] = { R"("nan")",   R"("NaN")", R"("inf")", R"("-inf")", R"("Infinity")", R"("1e999")",
                                 R"("-1e999")", R"("")",   R"("abc")", "[]",        "{}",             "null" };
    const char* withOne[] = { "seqMutes", "seqSolos", "fillEvery", "seqBpm", "seqSwing", "seqAccent", "audition" };
    // each number of a lane edit in turn
    const char* laneEdits[] = { "[%, 5, 1, 16, 3]", "[2, %, 1, 16, 3]", "[2, 5, %, 16, 3]", "[2, 5, 1, %, 3]",
                                "[2, 5, 1, 16, %]", "[2, 5, 1, 16, 3, %, 0]", "[2, 5, 1, 16, 3, 1, %]",
                                "[2, 5, 1, 16, 3, 1, 0, \"\", %, 1]", "[2, 5, 1, 16, 3, 1, 0, \"\", 3, %]" };
    for (const auto* bad : notNumbers)
    {
        SCOPED_TRACE (bad);
        // The id exists only on ranged parameters, hence the cast; a parameter of another kind is
        // skipped.
        for (auto* p : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
                call ("setParam", "[\"" + ranged->getParameterID() + "\", " + bad + "]");
        for (const auto* name : withOne)
            call (name, juce::String ("[") + bad + "]");
        // One bad number has to drop the whole edit. With "[2, 5, 1, 16, %]", for example, a
        // partial write would clear the accent set above, since five arguments clear the accents.
        for (const auto* edit : laneEdits)
            call ("seqLane", juce::String (edit).replace ("%", bad));
    }

    const auto valuesAfter = values();
    for (std::size_t i = 0; i < valuesAfter.size(); ++i)
    {
        EXPECT_TRUE (std::isfinite (valuesAfter[i])) << processor.getParameters()[int (i)]->getName (64);
        EXPECT_EQ (valuesAfter[i], valuesBefore[i]) << processor.getParameters()[int (i)]->getName (64);
    }
    EXPECT_EQ (sequencer(), sequencerBefore);
    const auto next = functions->tick (1001);
    ASSERT_TRUE (next.has_value());
    // The tick must still carry a params object, only an empty one; the size check below depends
    // on it.
    ASSERT_NE ((*next)["params"].getDynamicObject(), nullptr);
    EXPECT_EQ ((*next)["params"].getDynamicObject()->getProperties().size(), 0) << juce::JSON::toString ((*next)["params"]);
    // An audition sounds at the next block, so one has to be played before the absence of hits
    // means anything.
    block();
    EXPECT_EQ (processor.takeHits(), 0u) << "an audition was asked for";
}

TEST_F (PanelTest, GestureBeginsAndEndsOnTheNamedParameterOnly)
{
    HostSide side (processor.getParameters().size());
    processor.addListener (&side);
    // The listener is told parameter indices while the page uses ids, so the id is translated
    // here.
    const int volume = processor.parameters().getParameter ("volume")->getParameterIndex();
    call ("gesture", R"(["volume", true])");
    call ("gesture", R"(["volume", false])");
    // An unknown id and a missing on/off flag must both do nothing; the sums below would exceed 1
    // if either began or ended a gesture.
    call ("gesture", R"(["nope", true])");
    call ("gesture", R"(["volume"])");
    // The listener is a local and the processor outlives it, so it has to be removed before the
    // test returns.
    processor.removeListener (&side);
    EXPECT_EQ (side.begins[size_t (volume)], 1);
    EXPECT_EQ (side.ends[size_t (volume)], 1);
    // The sum over all parameters shows that no other parameter received a gesture.
    EXPECT_EQ (std::accumulate (side.begins.begin(), side.begins.end(), 0), 1);
    EXPECT_EQ (std::accumulate (side.ends.begin(), side.ends.end(), 0), 1);
}

TEST_F (PanelTest, SeqMutesTouchesOnlyTheSwitchesThatChange)
{
    call ("seqMutes", "[5]"); // voices 0 and 2
    // The listener joins after the first mask is set, so the gestures of that call are not
    // counted.
    HostSide side (processor.getParameters().size());
    processor.addListener (&side);
    // 65535 has 16 bits set but there are 14 voices; the two upper bits are dropped, which is why
    // the state reads 0x3FFF at the end.
    call ("seqMutes", "[65535]");
    processor.removeListener (&side);
    int touched = 0;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const auto id = juce::String (kMutePrefix) + voiceId (v);
        EXPECT_EQ (value (id), 1.0f) << id;
        const int index = processor.parameters().getParameter (id)->getParameterIndex();
        touched += side.begins[size_t (index)];
    }
    // Voices 0 and 2 were already muted, so 14 - 2 = 12 switches begin a gesture. Beginning one on
    // an unchanged switch would raise the count.
    EXPECT_EQ (touched, kVoiceCount - 2);
    EXPECT_EQ (int (call ("getState")["seq"]["mutes"]), 0x3FFF);
}

TEST_F (PanelTest, FillEveryMapsBarsToItsChoice)
{
    struct Case
    {
        int bars, choice, every;
    } cases[] = { { 2, 1, 2 }, { 4, 2, 4 }, { 8, 3, 8 }, { 16, 4, 16 }, { 3, 0, 0 }, { 0, 0, 0 }, { -16, 0, 0 } };
    // The choice is the parameter's index and every is the bar count reported to the page: 8 bars
    // is choice 3 and reads back as 8. A number that is not on the list, such as 3 or -16, selects
    // choice 0, which reads back as 0.
    for (const auto& c : cases)
    {
        call ("fillEvery", "[" + juce::String (c.bars) + "]");
        EXPECT_EQ (juce::roundToInt (raw (kFillEveryId)), c.choice) << c.bars;
        EXPECT_EQ (int (call ("getState")["seq"]["every"]), c.every) << c.bars;
    }
}

TEST_F (PanelTest, ViewStateKeepsStringsOfAtMost512Characters)
{
    // With nothing stored yet the view is void rather than an empty string.
    EXPECT_TRUE (call ("getState")["view"].isVoid());
    const auto longest = juce::String::repeatedString ("v", 512);
    call ("viewState", juce::JSON::toString (juce::Array<juce::var> { longest }));
    EXPECT_EQ (call ("getState")["view"], juce::var (longest));
    // A number, a missing argument and null are no strings, so the stored text has to survive each
    // of them.
    for (const auto* params : { "[5]", "[]", "[null]" })
    {
        call ("viewState", params);
        EXPECT_EQ (call ("getState")["view"], juce::var (longest)) << params;
    }
    call ("viewState", juce::JSON::toString (juce::Array<juce::var> { longest + "v" }));
    EXPECT_EQ (call ("getState")["view"], juce::var (longest));
}

TEST_F (PanelTest, NoteMapShowsInTheSnapshot)
{
    EXPECT_FALSE (bool (call ("getState")["gm"]));
    call ("setParam", R"(["note_map", 1])");
    EXPECT_TRUE (bool (call ("getState")["gm"]));
}

// ---------------------------------------------------------------------------------------------------
// The sequencer

TEST_F (PanelTest, SeqLaneWritesWhatItsArgumentsReach)
{
    // a full call first: velocities, fill, fill accents, fill velocities
    call ("seqLane", "[2, 5, 0, 16, 3, 1, 0, \"" + hex (100, 64) + "\", 3, 1, \"" + hex (90, 16) + "\"]");
    // The snapshot is a copy taken at this moment, so it has to be read again after each edit.
    auto s = seq (processor);
    ASSERT_EQ (s.lane[2], 5u);
    EXPECT_EQ (s.accent[2], 1u);
    // Checks the last of the 64 steps, so a text read only in part would show. The fill velocities
    // below are checked at the last of their 16 values for the same reason.
    EXPECT_EQ (s.vel[2][63], 100);
    EXPECT_EQ (s.fill[2], 3);
    EXPECT_EQ (s.fillAccent[2], 1);
    EXPECT_EQ (s.fillVel[2][15], 90);

    // five arguments: accents cleared, everything else kept
    call ("seqLane", "[2, 7, 0, 16, 3]");
    s = seq (processor);
    EXPECT_EQ (s.lane[2], 7u);
    EXPECT_EQ (s.accent[2], 0u);
    EXPECT_EQ (s.vel[2][0], 100);
    EXPECT_EQ (s.fill[2], 3);
    EXPECT_EQ (s.fillVel[2][0], 90);

    // fewer than five: nothing
    call ("seqLane", "[2, 0, 0, 16]");
    // The rate is missing here, so the edit is dropped whole; had it been applied, the steps would
    // now be 0.
    EXPECT_EQ (seq (processor).lane[2], 7u);
}

TEST_F (PanelTest, SeqLaneRepairsRangesAndReadsBothHalvesOfTheMask)
{
    struct Case
    {
        const char* params;
        int lane;
        std::uint64_t steps;
        int length, rate;
    } cases[] = {
        { "[20, 1, 0, 16, 3]", 13, 1, 16, 3 },
        { "[-4, 1, 0, 0, 3]", 0, 1, 1, 3 },
        { "[5, 0, 1, 100, 9]", 5, std::uint64_t (1) << 32, 64, 5 },
        // the low 32 bits of each number: -1 is all 32 steps; step 31 and step 63
        { "[6, -1, 2147483648, 64, 3]", 6, 0x80000000FFFFFFFFull, 64, 3 },
        { "[7, 4294967297, 0, 64, 0]", 7, 1, 64, 0 },
        { "[8, \"3\", \"1\", \"12\", \"2\"]", 8, 0x100000003ull, 12, 2 },
    };
    // Lane 20 becomes 13 and -4 becomes 0; length 0 becomes 1 and 100 becomes 64; rate 9 becomes
    // 5. A 1 in the high half is step 32, and 4294967297 keeps only its low 32 bits, which is 1.
    // Numbers given as texts are read as numbers.
    for (const auto& c : cases)
    {
        call ("seqLane", c.params);
        const auto s = seq (processor);
        // Compares only the steps inside the lane's length: length 16 gives the mask 0xFFFF.
        // Shifting by 64 is undefined, so a length of 64 starts from 0 instead, and 0 - 1 wraps to
        // all ones.
        EXPECT_EQ (s.lane[c.lane] & ((c.length < 64 ? (std::uint64_t (1) << c.length) : 0) - 1), c.steps & ((c.length < 64 ? (std::uint64_t (1) << c.length) : 0) - 1)) << c.params;
        EXPECT_EQ (s.length[c.lane], c.length) << c.params;
        EXPECT_EQ (s.rate[c.lane], c.rate) << c.params;
    }
}

TEST_F (PanelTest, SeqLaneVelocityTextsAreAllOrNothingAndFillValuesAreClamped)
{
    // The prefix ends after the two accent halves, so the next argument is the velocity text.
    const auto steps = "[1, 1, 0, 16, 3, 0, 0, ";
    call ("seqLane", juce::String (steps) + "\"" + hex (80, 64) + "\"]");
    ASSERT_EQ (seq (processor).vel[1][10], 80);

    // Each text breaks one rule, while its remaining values are a valid 99 that would replace the
    // 80 if the text were applied in part.
    const juce::String rejected[] = {
        "00" + hex (99, 63),            // one value out of range
        hex (99, 63) + "80",            // 128
        hex (99, 63) + "9",             // 127 characters
        hex (99, 63) + "9g",            // not hexadecimal
        hex (99, 64) + "00",            // too long
    };
    // Step 10 comes before the fault in the texts that go wrong at their end, so a value-by-value
    // write would already have changed it.
    for (const auto& text : rejected)
    {
        call ("seqLane", juce::String (steps) + "\"" + text + "\"]");
        EXPECT_EQ (seq (processor).vel[1][10], 80) << text;
        EXPECT_EQ (seq (processor).vel[1][63], 80) << text;
    }
    // Upper-case digits are accepted, and 127 is the highest velocity that passes.
    call ("seqLane", juce::String (steps) + "\"" + hex (0x7f, 63).toUpperCase() + "7F\"]");
    EXPECT_EQ (seq (processor).vel[1][0], 127);

    // fill velocities: each value clamped to 1 .. 127
    call ("seqLane", juce::String (steps) + "\"" + hex (80, 64) + "\", 0, 0, \"00" + hex (0xff, 15) + "\"]");
    // Here 00 is raised to 1 and ff lowered to 127, whereas a 00 among the step velocities rejects
    // that whole text.
    EXPECT_EQ (seq (processor).fillVel[1][0], 1);
    EXPECT_EQ (seq (processor).fillVel[1][1], 127);
    // a fill text of the wrong length leaves them
    call ("seqLane", juce::String (steps) + "\"" + hex (80, 64) + "\", 0, 0, \"" + hex (50, 15) + "\"]");
    // 15 values are 30 characters instead of 32, so the text is ignored and the clamped 1 from
    // before remains.
    EXPECT_EQ (seq (processor).fillVel[1][0], 1);
}

TEST_F (PanelTest, SequencerSettingsAreRepairedNotRejected)
{
    call ("seqBpm", "[500]");
    call ("seqSwing", "[0.1]");
    call ("seqAccent", "[0.7]");
    call ("seqSolos", "[65535]");
    call ("seqEnabled", "[0]");
    const auto s = seq (processor);
    // Tempo 500 is lowered to the maximum and swing 0.1 raised to straight, while the accent
    // amount 0.7 is within range and kept. The solo mask loses the bits above the 14 voices.
    EXPECT_DOUBLE_EQ (s.bpm, kMaxBpm);
    EXPECT_DOUBLE_EQ (s.swing, kStraightSwing);
    EXPECT_DOUBLE_EQ (s.accentAmount, 0.7);
    EXPECT_EQ (s.solos, 0x3FFF);
    EXPECT_FALSE (s.enabled);

    // Presses and anchors are running counts, so the test compares with the values from before the
    // calls and expects one more of each.
    const auto presses = s.fillPresses;
    const auto anchors = s.anchorCount;
    call ("fillPress");
    call ("seqAnchor");
    EXPECT_EQ (seq (processor).fillPresses, presses + 1);
    EXPECT_EQ (seq (processor).anchorCount, anchors + 1);
}

TEST_F (PanelTest, TransportPlaysOnlyForTheExactWordPlay)
{
    struct Case
    {
        const char* params;
        bool playing;
    } cases[] = { { R"(["play"])", true }, { R"(["Play"])", false }, { R"(["play"])", true }, { "[]", true }, { R"(["stop"])", false } };
    // Each row starts from the state the previous one left. "Play" with a capital stops what
    // "play" started, while an empty list leaves the transport playing.
    for (const auto& c : cases)
    {
        call ("transport", c.params);
        EXPECT_EQ (seq (processor).playing, c.playing) << c.params;
    }
}

// ---------------------------------------------------------------------------------------------------
// Previews: the editor's own engine, never the live one

TEST_F (PanelTest, RhythmLanesDescribeTheStyleWithoutTouchingTheLiveRhythm)
{
    // The variation is missing, so the call completes without a value.
    EXPECT_TRUE (call ("rhythmLanes", "[1, 0]").isVoid());
    const auto before = value ("rhy_style");
    const auto lanes = call ("rhythmLanes", "[3, 0, 1]");
    EXPECT_EQ (value ("rhy_style"), before);
    ASSERT_EQ (lanes["lanes"].size(), kVoiceCount);
    bool anyHit = false;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const auto text = lanes["lanes"][v].toString();
        // One character per step: 0 is silent, 1 a hit and 2 an accented hit.
        EXPECT_EQ (text.length(), 64);
        EXPECT_TRUE (text.containsOnly ("012"));
        anyHit = anyHit || text.containsAnyOf ("12");
        // Two hexadecimal digits for each of the 64 steps, silent ones included.
        EXPECT_EQ (lanes["vels"][v].toString().length(), 128);
    }
    EXPECT_TRUE (anyHit);
    EXPECT_GT (int (lanes["ticks"]), 0);
    // out-of-range styles read as style 0
    EXPECT_EQ (juce::JSON::toString (call ("rhythmLanes", "[99, -1, 0]")), juce::JSON::toString (call ("rhythmLanes", "[0, 0, 0]")));
}

// The style pairs at the edges of both ranges each give exactly the rhythm-to-lanes conversion; a second
// style past the last one reads as none.
TEST_F (PanelTest, RhythmLanesAtTheEdgesOfBothStyleRangesMatchTheConversion)
{
    struct Case
    {
        int style, second, variation;
        // The styles the call should be read as. They differ from the request only where the
        // second style is 18, one past the last, which reads as 0, meaning none.
        int expectStyle, expectSecond;
    };
    const Case cases[] = {
        { 16, 17, 1, 16, 17 }, { 0, 17, 0, 0, 17 }, { 16, 0, 0, 16, 0 }, { 0, 18, 0, 0, 0 }, { 0, 18, 1, 0, 0 },
    };
    // the layered second style must show, or the table could not tell it was dropped
    const auto alone = rhythmToLanes (0, 0, 0), layered = rhythmToLanes (0, 17, 0);
    ASSERT_FALSE (std::equal (std::begin (alone.lane), std::end (alone.lane), std::begin (layered.lane)));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "rhythmLanes " << c.style << ", " << c.second << ", " << c.variation);
        const auto reply = call ("rhythmLanes", "[" + juce::String (c.style) + ", " + juce::String (c.second) + ", " + juce::String (c.variation) + "]");
        const auto want = rhythmToLanes (c.expectStyle, c.expectSecond, c.variation);
        ASSERT_EQ (reply["lanes"].size(), kVoiceCount);
        EXPECT_EQ (int (reply["ticks"]), want.ticks);
        EXPECT_EQ (int (reply["inexact"]), int (want.inexact));
        for (int v = 0; v < kVoiceCount; ++v)
        {
            const auto text = reply["lanes"][v].toString();
            ASSERT_EQ (text.length(), kMaxSteps);
            for (int i = 0; i < kMaxSteps; ++i)
            {
                // The lane bit is looked at first, so an accent bit on a step without a hit still
                // gives 0.
                const char expected = ((want.lane[v] >> i) & 1) == 0 ? '0' : ((want.accent[v] >> i) & 1) != 0 ? '2' : '1';
                EXPECT_EQ (char (text[i]), expected) << voiceId (v) << " step " << i;
            }
            EXPECT_EQ (int (reply["length"][v]), want.length[v]) << voiceId (v);
            EXPECT_EQ (int (reply["rate"][v]), want.rate[v]) << voiceId (v);
            // Rebuilds the velocity text from the conversion in the page's format; silent steps
            // are compared as well.
            juce::String vels;
            for (int i = 0; i < kMaxSteps; ++i)
                vels << juce::String::toHexString (int (want.vel[v][i])).paddedLeft ('0', 2);
            EXPECT_EQ (reply["vels"][v].toString(), vels) << voiceId (v);
        }
    }
}

TEST_F (PanelTest, VoiceWaveDrawsTheVoiceAtItsAudibleLength)
{
    // Without the second argument there is nothing to size the drawing by, and the call completes
    // with no value.
    EXPECT_TRUE (call ("voiceWave", R"(["0"])").isVoid());
    const auto wave = call ("voiceWave", R"(["0", 100])");
    // The reply holds two values for each of the 100 asked for.
    EXPECT_EQ (wave["y"].size(), 200);
    EXPECT_NEAR (double (wave["ms"]), 178.5, 1.0);
    // Voice 14 is one past the last. Unlike a missing argument, it still gets an object, with zero
    // length and no points.
    const auto bad = call ("voiceWave", R"(["14", 100])");
    EXPECT_EQ (double (bad["ms"]), 0.0);
    EXPECT_EQ (bad["y"].size(), 0);
}

// ---------------------------------------------------------------------------------------------------
// Audition, app actions, keys, drags

TEST_F (PanelTest, AuditionPlaysTheClampedVoiceAtTheNextBlock)
{
    prepareAndPlayABlock();
    struct Case
    {
        const char* params;
        std::uint32_t hit;
    } cases[] = { { "[-3]", 1u }, { "[99]", 1u << 13 }, { "[\"4\"]", 1u << 4 }, { "[]", 0u } };
    // Hits are a mask with one bit per voice: -3 is clamped to voice 0 and gives 1, 99 to voice 13
    // and gives 1 << 13. An empty list auditions nothing. takeHits clears the mask, so rows do not
    // add up.
    for (const auto& c : cases)
    {
        call ("audition", c.params);
        block();
        EXPECT_EQ (processor.takeHits(), c.hit) << c.params;
    }
}

// The page's notes go to standard error, often a terminal: nothing in them may move the cursor, clear
// the screen or turn the text's direction around, and a note has a bounded length.
TEST (PanelNote, EscapesWhatATerminalWouldActOnAndBoundsTheLength)
{
    const auto a = [] (int count) { return juce::String::repeatedString ("a", count); };
    const struct
    {
        juce::String note;
        std::string written;
    } cases[] = {
        { "plain words 12.5 %", "plain words 12.5 %" },
        { juce::CharPointer_UTF8 ("Gr\xc3\xbc\xc3\x9f \xe2\x99\xaa \xe6\xbc\xa2"), "Gr\xc3\xbc\xc3\x9f \xe2\x99\xaa \xe6\xbc\xa2" },
        { "line\nnext\r\tend", "line\\x0Anext\\x0D\\x09end" },
        { "\x1b[2J\x1b]0;title\x07", "\\x1B[2J\\x1B]0;title\\x07" },
        { "del\x7f", "del\\x7F" },
        { juce::String::charToString (0x85) + juce::String::charToString (0x9b) + "1m", "\\u{0085}\\u{009B}1m" },
        { "abc" + juce::String::charToString (0x202E) + "fed", "abc\\u{202E}fed" },
        { juce::String::charToString (0x202A) + juce::String::charToString (0x202B) + juce::String::charToString (0x202C)
              + juce::String::charToString (0x202D),
          "\\u{202A}\\u{202B}\\u{202C}\\u{202D}" },
        { juce::String::charToString (0x2066) + juce::String::charToString (0x2067) + juce::String::charToString (0x2068)
              + juce::String::charToString (0x2069),
          "\\u{2066}\\u{2067}\\u{2068}\\u{2069}" },
        { juce::String::charToString (0x200E) + juce::String::charToString (0x200F) + juce::String::charToString (0x061C)
              + juce::String::charToString (0x2028) + juce::String::charToString (0x2029),
          "\\u{200E}\\u{200F}\\u{061C}\\u{2028}\\u{2029}" },
        // a backslash in the note cannot pass for an escape
        { "C:\\x41", "C:\\\\x41" },
        { a (kMaxNoteCharacters), a (kMaxNoteCharacters).toStdString() },
        { a (kMaxNoteCharacters + 1), a (kMaxNoteCharacters).toStdString() + "\xe2\x80\xa6" },
        { "\n" + a (5000), "\\x0A" + a (kMaxNoteCharacters - 1).toStdString() + "\xe2\x80\xa6" },
    };
    // The bound counts characters of the note, not of its escapes: a line break followed by 5000
    // letters keeps the escape and kMaxNoteCharacters - 1 letters. The ellipsis comes on top, and
    // only when something was cut.
    for (const auto& c : cases)
        EXPECT_EQ (escapedNote (c.note), c.written) << c.note.substring (0, 40);
}

TEST_F (PanelTest, PanelNoteWritesTheEscapedNoteToStandardError)
{
    testing::internal::CaptureStderr();
    // The JSON parser turns both escapes into the real characters, so the function has to escape
    // them again on output.
    call ("panelNote", R"(["\u001b[2Jgone\u202Eevil"])");
    // A call without a note still writes its line, with nothing after the prefix.
    call ("panelNote");
    EXPECT_EQ (testing::internal::GetCapturedStderr(), "Fennick panel: \\x1B[2Jgone\\u{202E}evil\nFennick panel: \n");
}

TEST_F (PanelTest, AppActionsAndKeysGoToTheHostAsTheModeAllows)
{
    call ("appAction", R"(["zoom:1.5"])");
    // A missing command reaches the host as an empty string instead of being dropped.
    call ("appAction", "[]");
    EXPECT_EQ (host.actions, (std::vector<juce::String> { "zoom:1.5", "" }));

    call ("webKeys", "[true]");
    call ("webKeys", "[]");
    // The mode is switched between calls, so it has to be read at each call. Of the three webKeys
    // calls only the first arrives: the second has no flag and the third comes in standalone mode.
    host.standalone = true;
    call ("webKeys", "[false]");
    EXPECT_EQ (host.webKeys, std::vector<bool> { true });
}

TEST_F (PanelTest, DragMidiStartsADragOfTheWrittenFile)
{
    // 15 sets the first four steps of lane 0, so the file has notes to hold.
    call ("seqLane", "[0, 15, 0, 16, 3]");
    EXPECT_TRUE (bool (call ("dragMidi")));
    ASSERT_EQ (host.drags.size(), 1u);
    EXPECT_TRUE (juce::File (host.drags[0]).existsAsFile());
    EXPECT_TRUE (host.drags[0].endsWithIgnoreCase (".mid"));
    // The fake host reports this flag as the outcome of the drag, and the page's reply has to pass
    // it on.
    host.dragStarts = false;
    EXPECT_FALSE (bool (call ("dragMidi")));
}

// ---------------------------------------------------------------------------------------------------
// Kits

TEST_F (PanelTest, KitCommandsReplyWithTheListAndTheirMessage)
{
    struct Case
    {
        const char* params;
        const char* msg;
        const char* current;
    } cases[] = {
        { R"(["load", "factory", "Dry Room"])", "Loaded Dry Room", "Dry Room" },
        { R"(["step"])", "Loaded Tape Disco", "Tape Disco" },
        { R"(["step", -2])", "Loaded Dry Room", "Dry Room" }, // one kit per step, whatever the size
        { R"(["saveAs", "Mine"])", "Saved Mine to Your kits", "Mine" },
        { R"(["save"])", "Saved Mine", "Mine" },
        { R"(["dance"])", "", "Mine" },
        { "[]", "", "Mine" },
        { R"(["delete", "mine"])", "Deleted Mine", "Custom" }, // the sound stays, as a custom kit
    };
    // The rows must run in this order. Stepping by -2 from Tape Disco goes back one kit to Dry
    // Room, save writes to the kit saveAs made current, and delete finds Mine although it is
    // spelled in lower case. Unknown or missing commands reply with the lists and an empty
    // message.
    for (const auto& c : cases)
    {
        const auto reply = call ("kits", c.params);
        EXPECT_EQ (reply["msg"].toString(), juce::String (c.msg)) << c.params;
        EXPECT_EQ (reply["cur"]["name"].toString(), juce::String (c.current)) << c.params;
        EXPECT_EQ (reply["factory"].size(), 5) << c.params;
        EXPECT_TRUE (reply["user"].isArray()) << c.params;
    }
    // a failing operation replies with its own error text
    const auto failed = call ("kits", R"(["load", "user", "Nobody"])");
    // The wording of the error is left open; it only has to be present and not read as a success.
    EXPECT_TRUE (failed["msg"].toString().isNotEmpty());
    EXPECT_FALSE (failed["msg"].toString().startsWith ("Loaded"));
}

TEST_F (PanelTest, KitExportCompletesWhenTheChooserClosesAndNotAfterTheEditorIsGone)
{
    // The id is kept because call() expects a completion at once, and this one waits for the
    // chooser.
    const auto first = nextId;
    dispatch.handle (7, invokeText ("kits", R"(["export"])", nextId++));
    EXPECT_FALSE (completionFor (first).has_value());
    ASSERT_EQ (kitScript->requests.size(), 1u);
    // An empty file stands for a cancelled chooser; the promise still settles, with an empty
    // message.
    kitScript->requests[0].done ({}); // cancelled
    ASSERT_TRUE (completionFor (first).has_value());
    EXPECT_EQ ((*completionFor (first))["result"]["msg"].toString(), "");

    const auto second = nextId;
    dispatch.handle (7, invokeText ("kits", R"(["import"])", nextId++));
    ASSERT_EQ (kitScript->requests.size(), 2u);
    // Copies the callback before the functions are destroyed. The script is shared with the
    // fixture and outlives them, so the answer can still come late, as from a dialog left open.
    auto late = kitScript->requests[1].done;
    functions.reset();
    // Answers with a chosen file rather than a cancel, so that there would be something to import
    // and report if the callback still acted.
    late (juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("x.kit"));
    EXPECT_FALSE (completionFor (second).has_value());
}

TEST_F (PanelTest, ExchangeRepliesThroughTheFileExchange)
{
    const auto id = nextId;
    dispatch.handle (7, invokeText ("exchange", R"(["presetLoad"])", nextId++));
    // the chooser is asked, and the page's promise waits for its answer
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! exchangeScript->requests.empty(); }, 5000));
    ASSERT_EQ (exchangeScript->requests.size(), 1u);
    // Gives a completion sent too early time to arrive before its absence is checked.
    pumpMessagesFor (50);
    EXPECT_FALSE (completionFor (id).has_value());
    exchangeScript->requests[0].done ({}); // cancelled
    // The reply, too, may need the message loop, so the test waits for it with a time limit.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return completionFor (id).has_value(); }, 5000));
    const auto result = (*completionFor (id))["result"];
    ASSERT_NE (result.getDynamicObject(), nullptr);
    EXPECT_EQ (result["msg"].toString(), ""); // a cancel says nothing
}

} // namespace
} // namespace zelto::test
