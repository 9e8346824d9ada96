// The engine state: written whole, read back whole, and refused whole when any part is wrong.

#include "ParameterSet.h"
#include "ProcessorFixture.h"

#include <functional>

using namespace zelto;
using namespace zelto::test;

namespace
{
// Goes through the same binary block a host would store, so the tests see what is really written,
// not an internal tree. The returned tree belongs to the caller and is detached from the
// processor: editing it changes nothing until load() hands it back. JUCE gives null when the block
// holds no readable XML, hence the null assertions in some tests.
std::unique_ptr<juce::XmlElement> stateOf (ZeltoProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), int (block.getSize()));
}

// Counterpart of stateOf(). setStateInformation returns nothing, so a refusal can only be noticed
// by comparing observe() before and after the call.
void load (ZeltoProcessor& p, const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    p.setStateInformation (block.getData(), int (block.getSize()));
}

// Everything a state carries that can be compared: parameter values and the sequencer's stored fields.
struct Observed
{
    // Real-unit values in getParameters() order, without ids. Two lists can be compared by index
    // because both come from the same processor class.
    std::vector<float> values;
    SequencerState sequencer;

    // Works on copies, since both sides are const, and levels the fields that must not decide the
    // comparison. A loaded processor is stopped whatever the source was doing, so tests check the
    // transport separately. Mutes and the fill interval have parameters of their own (mute_*,
    // fill_every) and are therefore still compared through values. A new sequencer field takes
    // part automatically unless it is levelled in the loop.
    bool operator== (const Observed& o) const
    {
        SequencerState a = sequencer, b = o.sequencer;
        for (auto* s : { &a, &b })
        {
            s->playing = false;
            s->transportGeneration = 0;
            s->fillPresses = 0;
            s->anchorCount = 0;
            s->mutes = 0;
            s->fillEvery = 0;
        }
        return values == o.values && a == b;
    }
};

// The cast result is used unchecked: each parameter of the processor has to be a
// RangedAudioParameter, or this dereferences null.
Observed observe (ZeltoProcessor& p)
{
    Observed o;
    for (auto* param : p.getParameters())
        o.values.push_back (dynamic_cast<juce::RangedAudioParameter*> (param)->convertFrom0to1 (param->getValue()));
    o.sequencer = p.sequencer().snapshot();
    return o;
}

// The processor under test and the setRaw() helper come from the ProcessorTest base; tests that
// need a second instance create their own.
class StateTest : public ProcessorTest
{
protected:
    // A processor with something in every part of the state.
    void fillEverything (ZeltoProcessor& p)
    {
        // Takes the raw value in the parameter's own units and normalises it, because
        // setValueNotifyingHost expects 0 to 1. The id has to exist, since the looked-up pointer
        // is not checked.
        auto set = [&p] (const char* id, float raw) {
            auto* param = p.parameters().getParameter (id);
            param->setValueNotifyingHost (param->convertTo0to1 (raw));
        };
        set ("bd_tune", 20);
        set ("sd_dist_type", 4);
        set ("dly_pp", 1);
        set ("rhy_style2", 7);
        // The two mutes are set as parameters, not on the sequencer. They should turn up in the
        // sequencer's "mutes" mask as bits 3 and 13.
        set ("mute_hh", 1);
        set ("mute_mb", 1);
        set ("fill_every", 2); // 4 bars
        LaneEdit e;
        e.lane = 3;
        // Bits 0, 8 and 63: the first, ninth and last of 64 steps. The top bit would be lost or
        // turned negative if the mask passed through a narrower or signed number on its way to
        // text and back. The length of 64 keeps that last step inside the lane.
        e.steps = 0x8000000000000101u;
        // Bit 8 alone, so one of the three active steps is accented and a mix-up of the two masks
        // would show.
        e.accents = 0x0000000000000100u;
        e.length = 64;
        // The highest rate that loads; AnyFailedCheckLeavesEverythingUntouched expects 6 to be
        // refused.
        e.rate = 5;
        std::array<std::uint8_t, kMaxSteps> vels {};
        vels.fill (110);
        // 1 and 127 are the two ends of the accepted velocity range: 00 and 80 hex (128) are
        // refused on loading. The remaining steps hold 110, which is 6e in the stored text.
        vels[8] = 1;
        vels[63] = 127;
        e.vels = vels;
        // Steps 4 to 7 of the fill, with step 4 accented. The small values also check that leading
        // zeros are kept, since the text must be "00f0" and not "f0".
        e.fill = LaneEdit::FillMasks { 0x00f0, 0x0010 };
        std::array<std::uint8_t, kFillSteps> fillVels {};
        fillVels.fill (110);
        fillVels[4] = 77;
        e.fillVels = fillVels;
        p.sequencer().setLane (e);
        p.sequencer().setTempo (97.5);
        p.sequencer().setSwing (0.62);
        p.sequencer().setAccentAmount (0.8);
        p.sequencer().setSolos (0x0011);
        p.sequencer().setEnabled (false);
        // 1.25 has an exact binary form, so the tests can compare the float with == after its trip
        // through decimal text.
        p.uiScale = 1.25f;
        p.uiW = 900;
        p.uiH = 600;
        p.separateOutputs = true;
        p.midiOut = true;
    }
};
} // namespace

TEST_F (StateTest, RoundTripReproducesEverythingAndStopsTheTransport)
{
    fillEverything (processor);
    const auto xml = stateOf (processor);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("version"), 2);
    const auto* seq = xml->getChildByName ("SEQUENCER");
    ASSERT_NE (seq, nullptr);
    EXPECT_EQ (seq->getStringAttribute ("lane3"), "8000000000000101");
    EXPECT_EQ (seq->getStringAttribute ("fill3"), "00f0");
    EXPECT_EQ (seq->getStringAttribute ("fillacc3"), "0010");
    // One bit per voice: 8 + 8192 = 8200, from the mute_hh and mute_mb parameters.
    EXPECT_EQ (seq->getIntAttribute ("mutes"), (1 << 3) | (1 << 13));
    // The bar count is stored, not the choice index: fill_every was set to index 2, and 4 is
    // written.
    EXPECT_EQ (seq->getIntAttribute ("fillEvery"), 4);
    EXPECT_FALSE (seq->hasAttribute ("vel0")) << "default velocities are not written";
    // Two hex digits for each of 64 steps.
    EXPECT_EQ (seq->getStringAttribute ("vel3").length(), 128);

    ZeltoProcessor other;
    // Started before loading, so that the stopped transport checked below is the work of the load
    // and not just the initial condition.
    other.sequencer().play();
    load (other, *xml);
    EXPECT_TRUE (observe (other) == observe (processor));
    EXPECT_FALSE (other.sequencer().snapshot().playing);
    EXPECT_EQ (other.uiScale.load(), 1.25f);
    EXPECT_EQ (other.uiW.load(), 900);
    EXPECT_EQ (other.uiH.load(), 600);
    EXPECT_TRUE (other.separateOutputs.load());
    EXPECT_TRUE (other.midiOut.load());
    // Stricter than comparing values: number formatting, digit case and attribute order of the
    // sequencer element must also come out the same.
    EXPECT_EQ (stateOf (other)->getChildByName ("SEQUENCER")->toString(), seq->toString()) << "written again, the same text";
}

// Each case damages one thing in a fresh copy of a valid state and loads it into a processor
// holding different content. Nothing observable may change, so a loader has to finish its checks
// before it applies the first value.
TEST_F (StateTest, AnyFailedCheckLeavesEverythingUntouched)
{
    using Edit = std::function<void (juce::XmlElement&, juce::XmlElement&)>;
    // Finds a parameter element by id. The cast on the null return gives the lambda one deduced
    // return type; a bare nullptr would not compile beside the pointer returned in the loop.
    auto param = [] (juce::XmlElement& root, const char* id) {
        for (auto* c : root.getChildIterator())
            if (c->getStringAttribute ("id") == id)
                return c;
        return static_cast<juce::XmlElement*> (nullptr);
    };
    // Many values sit just past a limit. 16384 is 1 << 14, the first bit beyond the voices 0 to
    // 13. The velocity texts keep their full 128 digits (63 times "6e" plus one pair), so the
    // length is right and only the last value, 0 or 128, can cause the refusal. The short fill
    // velocities have 31 digits, leaving half a pair. Wrong text such as "nan", "inf" or "1.5" for
    // a mask must be refused, not rounded or read as zero.
    const std::pair<const char*, Edit> cases[] = {
        { "root tag", [] (auto& root, auto&) { root.setTagName ("OtherState"); } },
        // XML names are case-sensitive
        { "root tag in another case", [] (auto& root, auto&) { root.setTagName ("zeltoState"); } },
        { "sequencer tag in another case", [] (auto&, auto& seq) { seq.setTagName ("Sequencer"); } },
        { "parameter tag in another case", [param] (auto& root, auto&) { param (root, "bd_tune")->setTagName ("param"); } },
        { "version 3", [] (auto& root, auto&) { root.setAttribute ("version", 3); } },
        { "no version", [] (auto& root, auto&) { root.removeAttribute ("version"); } },
        { "no sequencer", [] (auto& root, auto& seq) { root.removeChildElement (&seq, true); } },
        { "no bpm", [] (auto&, auto& seq) { seq.removeAttribute ("bpm"); } },
        { "no enabled", [] (auto&, auto& seq) { seq.removeAttribute ("enabled"); } },
        { "mutes too large", [] (auto&, auto& seq) { seq.setAttribute ("mutes", 16384); } },
        { "mutes fractional", [] (auto&, auto& seq) { seq.setAttribute ("mutes", "1.5"); } },
        { "solos negative", [] (auto&, auto& seq) { seq.setAttribute ("solos", -1); } },
        { "enabled yes", [] (auto&, auto& seq) { seq.setAttribute ("enabled", "yes"); } },
        { "swing 0.8", [] (auto&, auto& seq) { seq.setAttribute ("swing", 0.8); } },
        { "swing nan", [] (auto&, auto& seq) { seq.setAttribute ("swing", "nan"); } },
        { "no accent amount", [] (auto&, auto& seq) { seq.removeAttribute ("accentAmount"); } },
        { "accent amount 1.5", [] (auto&, auto& seq) { seq.setAttribute ("accentAmount", 1.5); } },
        { "bpm 301", [] (auto&, auto& seq) { seq.setAttribute ("bpm", 301); } },
        { "bpm text", [] (auto&, auto& seq) { seq.setAttribute ("bpm", "fast"); } },
        { "length 0", [] (auto&, auto& seq) { seq.setAttribute ("length5", 0); } },
        { "rate 6", [] (auto&, auto& seq) { seq.setAttribute ("rate5", 6); } },
        { "no rate", [] (auto&, auto& seq) { seq.removeAttribute ("rate13"); } },
        { "lane of 15 digits", [] (auto&, auto& seq) { seq.setAttribute ("lane3", "000000000000101"); } },
        { "lane not hex", [] (auto&, auto& seq) { seq.setAttribute ("lane3", "000000000000010g"); } },
        { "no accent", [] (auto&, auto& seq) { seq.removeAttribute ("accent2"); } },
        { "velocity 00", [] (auto&, auto& seq) { seq.setAttribute ("vel3", juce::String::repeatedString ("6e", 63) + "00"); } },
        { "velocity 80", [] (auto&, auto& seq) { seq.setAttribute ("vel3", juce::String::repeatedString ("6e", 63) + "80"); } },
        { "fill of 3 digits", [] (auto&, auto& seq) { seq.setAttribute ("fill3", "0f0"); } },
        { "fill velocities short", [] (auto&, auto& seq) { seq.setAttribute ("fillvel3", juce::String::repeatedString ("6e", 15) + "6"); } },
        { "fillEvery 3", [] (auto&, auto& seq) { seq.setAttribute ("fillEvery", 3); } },
        { "unknown parameter", [param] (auto& root, auto&) { param (root, "bd_tune")->setAttribute ("id", "bd_color"); } },
        { "duplicate parameter", [param] (auto& root, auto&) { param (root, "sd_tune")->setAttribute ("id", "bd_tune"); } },
        // every parameter present, one of them twice: only the duplicate check can refuse it
        { "duplicate parameter, none missing", [] (auto& root, auto&) {
             auto* twice = root.createNewChildElement ("PARAM");
             twice->setAttribute ("id", "bd_tune");
             twice->setAttribute ("value", 10);
         } },
        { "value above range", [param] (auto& root, auto&) { param (root, "bd_level")->setAttribute ("value", 128); } },
        { "choice above range", [param] (auto& root, auto&) { param (root, "note_map")->setAttribute ("value", 2); } },
        { "value not a number", [param] (auto& root, auto&) { param (root, "bd_level")->setAttribute ("value", "inf"); } },
        { "missing dly_pp", [param] (auto& root, auto&) { root.removeChildElement (param (root, "dly_pp"), true); } },
        { "foreign child", [] (auto& root, auto&) { root.createNewChildElement ("EXTRA"); } },
    };

    ZeltoProcessor source;
    fillEverything (source);
    const auto valid = stateOf (source);
    fillEverything (processor);
    // The processor was filled exactly like the source, so without another tempo (140 against
    // 97.5) a state loaded by mistake would look the same as one refused.
    processor.sequencer().setTempo (140.0);
    const Observed before = observe (processor);
    for (const auto& [name, edit] : cases)
    {
        // A deep copy per case, so that edits do not pile up and each refusal has a single cause.
        // The processor, by contrast, is not reset between cases: one wrongly accepted state can
        // make the later cases fail too, so look at the first failure.
        auto xml = std::make_unique<juce::XmlElement> (*valid);
        edit (*xml, *xml->getChildByName ("SEQUENCER"));
        load (processor, *xml);
        EXPECT_TRUE (observe (processor) == before) << name;
    }
    const char notXml[] = "not a state";
    processor.setStateInformation (notXml, sizeof (notXml));
    EXPECT_TRUE (observe (processor) == before);

    // JUCE's parser never returns from a processing instruction followed by text in an element
    juce::MemoryBlock written;
    juce::AudioProcessor::copyXmlToBinary (*valid, written);
    // Strips the wrapping: 4 bytes of marker and 4 of text length in front, and one terminating
    // zero behind, which makes 8 to skip and 9 to subtract from the size.
    const auto validText = juce::String::fromUTF8 (static_cast<const char*> (written.getData()) + 8, int (written.getSize()) - 9);
    // The stored length leaves out the terminating zero, while the write includes it, hence the +
    // 1 on the last call only. Building the block by hand allows text that an XmlElement could not
    // produce.
    auto blockOf = [] (const juce::String& text) {
        juce::MemoryOutputStream block; // laid out as copyXmlToBinary writes it
        block.writeInt (0x21324356);
        block.writeInt (int (text.getNumBytesAsUTF8()));
        block.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return block.getMemoryBlock();
    };
    // Places the instruction and the text inside the root, just before the sequencer element. The
    // refusal has to happen before the text reaches JUCE's parser; otherwise this test hangs
    // instead of failing.
    const auto hanging = blockOf (validText.replace ("<SEQUENCER", "<?x y?>text<SEQUENCER"));
    processor.setStateInformation (hanging.getData(), int (hanging.getSize()));
    EXPECT_TRUE (observe (processor) == before);
    // Control for the block above: it shows that the hand-made layout is readable, so the earlier
    // refusal was due to the inserted text.
    const auto plain = blockOf (validText);
    processor.setStateInformation (plain.getData(), int (plain.getSize()));
    EXPECT_FALSE (observe (processor) == before) << "the same block without the instruction loads";

    load (processor, *valid); // and the unedited tree does load
    EXPECT_FALSE (observe (processor) == before);
}

TEST_F (StateTest, AcceptedVariations)
{
    ZeltoProcessor source;
    fillEverything (source);
    const auto valid = stateOf (source);

    // version 1: no accent amount, no accents
    auto v1 = std::make_unique<juce::XmlElement> (*valid);
    // The version decides what may be absent. The same removals are refused in a version 2 state,
    // but in version 1 a missing accent amount becomes 0.5 and missing accents become empty masks.
    // The source had 0.8 and a set bit in lane 3, so leftovers would show.
    v1->setAttribute ("version", 1);
    auto* seq = v1->getChildByName ("SEQUENCER");
    seq->removeAttribute ("accentAmount");
    for (int v = 0; v < kVoiceCount; ++v)
        seq->removeAttribute ("accent" + juce::String (v));
    seq->setAttribute ("lane3", "8000000000000101"); // and an uppercase lane below
    // Uppercase digits are accepted on reading although the writer produces lowercase ones.
    seq->setAttribute ("lane4", "ABCDEF0123456789");
    load (processor, *v1);
    auto s = processor.sequencer().snapshot();
    EXPECT_EQ (s.accentAmount, 0.5);
    EXPECT_EQ (s.accent[3], 0u);
    EXPECT_EQ (s.lane[4], 0xabcdef0123456789u);

    // no mute switch parameters (they travel in "mutes"), geometry out of range
    auto clamped = std::make_unique<juce::XmlElement> (*valid);
    // Runs backwards because removing a child moves the later ones down by one; a forward loop
    // would skip the neighbour of each removed element.
    for (int i = clamped->getNumChildElements(); --i >= 0;)
        if (clamped->getChildElement (i)->getStringAttribute ("id").startsWith ("mute_"))
            clamped->removeChildElement (clamped->getChildElement (i), true);
    clamped->setAttribute ("uiScale", 5.0);
    clamped->setAttribute ("uiW", -1);
    // The state loaded just before had turned separate outputs on, so the false expected below
    // means that this text switches it off, not that it was ignored.
    clamped->setAttribute ("separateOutputs", "true");
    load (processor, *clamped);
    EXPECT_EQ (processor.uiScale.load(), 2.0f);
    EXPECT_EQ (processor.uiW.load(), 0);
    EXPECT_FALSE (processor.separateOutputs.load()) << "only exactly 1 turns it on";
    // With its own element removed, this value can only come from the "mutes" mask, where bit 3 is
    // set. The snare's bit is clear, so mute_sd reads 0.
    EXPECT_EQ (processor.parameters().getRawParameterValue ("mute_hh")->load(), 1.0f);
    EXPECT_EQ (processor.parameters().getRawParameterValue ("mute_sd")->load(), 0.0f);
    EXPECT_EQ (processor.parameters().getRawParameterValue ("fill_every")->load(), 2.0f);
}

TEST_F (StateTest, GeometryNumbersAreDecimalsAndClamped)
{
    ZeltoProcessor source;
    const auto valid = stateOf (source);
    const struct
    {
        // Kept as text so that rows can hold input that is no number at all, or one too large for
        // an int or a float.
        const char* scale;
        const char* width;
        float loadedScale;
        int loadedWidth;
    } cases[] = {
        { "1.25", "900", 1.25f, 900 },
        { "1.5x", "900px", 1.0f, 0 }, // not numbers: the defaults
        { "0.1", "1e3", 0.5f, 1000 },
        { "5", "99999999999999999999", 2.0f, 8192 },
        { "2222222222222222222222e2222222222", "-99999999999999999999", 1.0f, 0 },
    };
    // All rows load into one processor, so each starts from the previous result. Row one leaves
    // 1.25 and 900, so the 1.0 and 0 of row two prove that unreadable text resets to the defaults
    // and does not keep the old value. Readable numbers are limited to 0.5 to 2 for the scale and
    // 0 to 8192 for the size: twenty nines end at 8192 without wrapping. A scale whose exponent
    // overflows counts as unreadable and gives 1.0, not the upper limit.
    for (const auto& c : cases)
    {
        auto xml = std::make_unique<juce::XmlElement> (*valid);
        xml->setAttribute ("uiScale", c.scale);
        xml->setAttribute ("uiW", c.width);
        xml->setAttribute ("uiH", c.width);
        load (processor, *xml);
        EXPECT_EQ (processor.uiScale.load(), c.loadedScale) << c.scale;
        EXPECT_EQ (processor.uiW.load(), c.loadedWidth) << c.width;
        EXPECT_EQ (processor.uiH.load(), c.loadedWidth) << c.width;
    }
}

TEST_F (StateTest, AStateWithAnotherParameterCountIsRefusedWithALogLine)
{
    // the lines written to the log while it lives
    class LogLines : public juce::Logger
    {
    public:
        // Takes over JUCE's global logger and puts the previous one back on destruction, so keep
        // these objects in a narrow scope and destroy them in reverse order of creation.
        LogLines() : previous_ (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
        ~LogLines() override { juce::Logger::setCurrentLogger (previous_); }
        juce::StringArray lines;

    private:
        void logMessage (const juce::String& message) override
        {
            // JUCE reports its assertions through the logger, so one that fires during a load
            // fails the test even where the lines are not compared.
            if (message.contains ("JUCE Assertion failure"))
                ADD_FAILURE() << message;
            lines.add (message);
        }
        juce::Logger* previous_;
    };

    ZeltoProcessor source;
    fillEverything (source);
    const auto valid = stateOf (source);
    auto removed = std::make_unique<juce::XmlElement> (*valid);
    for (auto* c : removed->getChildIterator())
        if (c->getStringAttribute ("id") == "dly_pp")
        {
            // Deletes the element the iterator stands on, so the loop has to end at once.
            removed->removeChildElement (c, true);
            break;
        }
    auto added = std::make_unique<juce::XmlElement> (*valid);
    auto* newer = added->createNewChildElement ("PARAM");
    newer->setAttribute ("id", "bd_color");
    newer->setAttribute ("value", 3);
    auto badTempo = std::make_unique<juce::XmlElement> (*valid);
    // Leaves the parameter count intact, so the refusal comes from the tempo alone and must stay
    // silent in the log.
    badTempo->getChildByName ("SEQUENCER")->setAttribute ("bpm", 301);

    const Observed before = observe (processor);
    const struct
    {
        const char* name;
        // A reference into the trees owned by the unique_ptrs above, which have to outlive the
        // table.
        const juce::XmlElement& state;
        const char* line; // "" for no line
    } cases[] = {
        { "one parameter fewer", *removed, "Zelto: saved state not loaded: it holds 132 parameters, this version has 133" },
        { "one parameter more", *added, "Zelto: saved state not loaded: it holds 134 parameters, this version has 133" },
        { "refused for another reason", *badTempo, "" },
    };
    for (const auto& c : cases)
    {
        LogLines log;
        load (processor, c.state);
        EXPECT_TRUE (observe (processor) == before) << c.name;
        // Joining compares the whole log at once: an extra line fails as surely as a wrong one,
        // and an empty log equals the "" of the last row.
        EXPECT_EQ (log.lines.joinIntoString ("\n"), c.line) << c.name;
    }

    LogLines log;
    load (processor, *valid);
    EXPECT_FALSE (observe (processor) == before) << "the full state loads";
    EXPECT_TRUE (log.lines.isEmpty());
}

TEST_F (StateTest, PresetsCarryNoHostFieldsAndLoadWhilePlaying)
{
    fillEverything (processor);
    // Puts a foreign property on the parameter tree itself, to show that the preset leaves it out
    // and does not simply copy the tree's attributes.
    processor.parameters().state.setProperty ("view", "grid", nullptr);
    const auto preset = processor.presetXml();
    ASSERT_NE (preset, nullptr);
    for (const char* host : { "view", "uiScale", "uiW", "uiH", "separateOutputs", "midiOut", "kitSrc", "kitName", "kitEdited" })
        EXPECT_FALSE (preset->hasAttribute (host)) << host;
    EXPECT_EQ (preset->getIntAttribute ("version"), 2);

    ZeltoProcessor other;
    other.sequencer().play();
    // Read after play(), so the later comparison shows that loading a preset neither stops nor
    // restarts the transport, unlike loading a state.
    const auto generation = other.sequencer().snapshot().transportGeneration;
    ASSERT_TRUE (other.loadPresetXml (*preset));
    const auto s = other.sequencer().snapshot();
    EXPECT_TRUE (s.playing) << "the transport keeps running";
    EXPECT_EQ (s.transportGeneration, generation);
    EXPECT_EQ (s.lane[3], 0x8000000000000101u);
    EXPECT_EQ (other.parameters().getRawParameterValue ("bd_tune")->load(), 20.0f);
    EXPECT_EQ (other.parameters().getRawParameterValue ("mute_mb")->load(), 1.0f);

    auto broken = std::make_unique<juce::XmlElement> (*preset);
    broken->getChildByName ("SEQUENCER")->setAttribute ("fillEvery", 5);
    // Moves bd_tune away from the preset's 20. The broken preset has good parameters and a bad
    // sequencer field, so the value staying at 0 shows that parameters are not applied before the
    // sequencer part is checked.
    other.parameters().getParameter ("bd_tune")->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (other.loadPresetXml (*broken));
    EXPECT_EQ (other.parameters().getRawParameterValue ("bd_tune")->load(), 0.0f);
}

TEST_F (StateTest, InstrumentLookups)
{
    Instrument& instrument = processor;
    EXPECT_EQ (instrument.voiceParameterIds (0), juce::StringArray ({ "bd_tune", "bd_decay", "bd_drive", "bd_dist_type", "bd_level", "bd_pan" }));
    EXPECT_EQ (instrument.voiceParameterIds (1).size(), 9) << "sd has snappy, rev and dly";
    // 14 is one past the last voice. The lookups answer it with an empty list, an empty id or -1,
    // so callers can probe without checking the range first.
    EXPECT_TRUE (instrument.voiceParameterIds (14).isEmpty());
    EXPECT_EQ (instrument.voiceOfNote (81, true), 13);
    EXPECT_EQ (instrument.voiceOfNote (81, false), -1);
    EXPECT_EQ (instrument.noteOfVoice (14, true), -1);
    EXPECT_EQ (instrument.voiceIdOf (14), "");
    EXPECT_EQ (instrument.voiceNameOf (13), "Metal Beat");
    EXPECT_EQ (&instrument.processor(), &processor);
}

TEST_F (StateTest, RenderCopyPlaysTheSamePatternAtItsOwnClampedTempo)
{
    LaneEdit e;
    e.lane = 0;
    e.steps = 0xffff;
    processor.sequencer().setLane (e);
    // Disabled on purpose: the copy has to come out enabled and playing in spite of this.
    processor.sequencer().setEnabled (false);
    setRaw ("bd_tune", 3.0f);

    // 500 is limited to 300, whereas a saved state with a tempo above 300 is refused.
    auto copy = processor.makeRenderCopy (500.0);
    auto* zelto = dynamic_cast<ZeltoProcessor*> (copy.get());
    ASSERT_NE (zelto, nullptr);
    EXPECT_FALSE (zelto->isMainInstance());
    const auto s = zelto->sequencer().snapshot();
    EXPECT_EQ (s.bpm, 300.0);
    EXPECT_TRUE (s.enabled);
    EXPECT_TRUE (s.playing);
    EXPECT_EQ (s.lane[0], 0xffffu);
    EXPECT_EQ (zelto->parameters().getRawParameterValue ("bd_tune")->load(), 3.0f);
    EXPECT_FALSE (processor.sequencer().snapshot().enabled) << "the live sequencer is untouched";

    // Preparation has to come before the first block. 512 samples at 44.1 kHz last under 12 ms and
    // a beat at 300 bpm lasts 200 ms, so only the very start of the pattern falls into this block.
    copy->prepareToPlay (44100.0, 512);
    juce::AudioBuffer<float> out (2, 512);
    juce::MidiBuffer midi;
    copy->processBlock (out, midi);
    EXPECT_EQ (zelto->takeHits(), 1u) << "plays although the live sequencer is disabled";
    processor.stopRenderCopy (*copy);
    EXPECT_FALSE (zelto->sequencer().snapshot().playing);
}

TEST_F (StateTest, TheCurrentKitTravelsWithTheStateToTheMainInstanceOnly)
{
    ASSERT_EQ (processor.kits().selectKit ("factory", "Dry Room"), "");
    // Has to follow the kit selection: changing a value afterwards is what marks the kit as
    // edited, which is stored as "1".
    setRaw ("bd_tune", 12.0f);

    const auto state = stateOf (processor);
    ASSERT_NE (state, nullptr);
    EXPECT_EQ (state->getStringAttribute ("kitSrc"), "factory");
    EXPECT_EQ (state->getStringAttribute ("kitName"), "Dry Room");
    EXPECT_EQ (state->getStringAttribute ("kitEdited"), "1");

    ZeltoProcessor other;
    load (other, *state);
    auto kit = other.kits().currentKit();
    EXPECT_EQ (kit.kind, "factory");
    EXPECT_EQ (kit.name, "Dry Room");
    EXPECT_TRUE (kit.edited) << "bd_tune differs from the kit";
    EXPECT_FALSE (other.parameters().state.hasProperty ("kitSrc")) << "kit fields are not parameter-tree properties";

    auto copy = processor.makeRenderCopy (120.0);
    // The live processor has Dry Room selected at this point, so the default name shows that the
    // copy did not take over its kit. The reference cast throws if the copy is of another type.
    EXPECT_EQ (dynamic_cast<ZeltoProcessor&> (*copy).kits().currentKit().name, "Factory Zelto")
        << "a render copy keeps the descriptor it was made with";

    // A user kit whose file has gone keeps its name and the edited flag it was saved with.
    for (const char* edited : { "1", "0" })
    {
        auto gone = std::make_unique<juce::XmlElement> (*state);
        gone->setAttribute ("kitSrc", "user");
        gone->setAttribute ("kitName", "Gone Groove");
        gone->setAttribute ("kitEdited", edited);
        load (other, *gone);
        kit = other.kits().currentKit();
        EXPECT_EQ (kit.kind, "user");
        EXPECT_EQ (kit.name, "Gone Groove");
        EXPECT_EQ (kit.edited, juce::String (edited) == "1");
    }

    // Without a descriptor the values are matched against the factory kits.
    ZeltoProcessor fresh;
    auto bare = stateOf (fresh);
    for (const char* field : { "kitSrc", "kitName", "kitEdited" })
        bare->removeAttribute (field);
    // Selects another kit first, so that the expected default name has to come from matching the
    // loaded values and cannot be a leftover.
    ASSERT_EQ (other.kits().selectKit ("factory", "Iron Rhythm"), "");
    load (other, *bare);
    kit = other.kits().currentKit();
    EXPECT_EQ (kit.name, "Factory Zelto");
    EXPECT_FALSE (kit.edited);
}
