// Preset and sound documents: the common header, what the files hold, and readers that change
// everything or nothing.

#include "ExchangeFixture.h"
#include "PresetFiles.h"
#include "UserFiles.h"

#include <gtest/gtest.h>

using namespace zelto;
using zelto::test::ExchangeTest;

namespace
{
// The byte count leaves out the terminating zero, so the block holds the text alone, as a file on
// disk would. MemoryBlock copies the bytes, so the string may go away afterwards.
juce::MemoryBlock bytesOf (const juce::String& text)
{
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

// A reply without a msg property gives a visible placeholder, so the failed comparison shows that
// the property was missing and not merely empty.
juce::String msgOf (const juce::var& reply)
{
    return reply.getProperty ("msg", "(no msg)").toString();
}

// Counts the host notifications and gestures, whatever the parameter.
class HostEar : public juce::AudioProcessorListener
{
public:
    // Listening lasts exactly as long as this object, which therefore has to be destroyed before
    // the processor it refers to. Tests construct it after their own setRaw calls, so the counts
    // start at zero for the action under test.
    explicit HostEar (juce::AudioProcessor& p) : processor_ (p) { processor_.addListener (this); }
    ~HostEar() override { processor_.removeListener (this); }

    int changes = 0, gestures = 0;

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override { ++changes; }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    // Only the beginning of a gesture is counted, so one complete gesture adds one.
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int) override { ++gestures; }

private:
    juce::AudioProcessor& processor_;
};

// Builds a sound document by plain joining, with nothing escaped or checked. That lets a case pass
// an unknown voice, no parameters at all or another format number, while the rest of the header
// stays valid and cannot be the cause of a refusal.
juce::String soundText (const juce::String& voice, const juce::String& params, const juce::String& format = "1")
{
    return "<?xml version=\"1.0\"?><Fennick format=\"" + format + "\" product=\"Zelto\" kind=\"sound\" version=\"1.4.7\" voice=\""
           + voice + "\" name=\"x\">" + params + "</Fennick>";
}

class PresetFiles : public ExchangeTest
{
};
} // namespace

TEST_F (PresetFiles, HeaderCarriesFormatProductKindAndVersionInThatOrder)
{
    const auto root = writeHeader ("preset");
    // The exact count comes first: an extra attribute after the four would otherwise go unnoticed,
    // since the loop looks at indexes 0 to 3 only.
    ASSERT_EQ (root->getNumAttributes(), 4);
    const char* names[] = { "format", "product", "kind", "version" };
    // The version is spelled out here and again in soundText. This comparison fails as soon as
    // writeHeader writes another one, so the literal has to move along with the program's version.
    const char* values[] = { "1", "Zelto", "preset", "1.4.7" };
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_EQ (root->getAttributeName (i), names[i]);
        EXPECT_EQ (root->getAttributeValue (i), values[i]);
    }
    EXPECT_EQ (root->getTagName(), "Fennick");
}

TEST_F (PresetFiles, ReadHeaderAcceptsOnlyThisProductKindAndFormatOne)
{
    // The expected message depends on what is wrong. Text that is not accepted XML, or a wrong
    // tag, product or kind, is not a Zelto file at all. With those right, a format that is absent,
    // below 1 or not a number means damage, and 2 or more means a newer program. Format 1.9 still
    // reads while 2 does not, and the number with the huge exponent counts as damaged, not as
    // newer.
    const struct
    {
        const char* text;
        const char* error; // "" when the root comes back
    } cases[] = {
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>", "" },
        { "<fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>", "Not a Zelto preset" }, // names are case-sensitive
        { "<Fennick format=\"1.9\" product=\"Zelto\" kind=\"preset\"/>", "" },
        { "<Fennick format=\"2\" product=\"Zelto\" kind=\"preset\"/>", "Made by a newer Zelto" },
        { "<Fennick format=\"17\" product=\"Zelto\" kind=\"preset\"/>", "Made by a newer Zelto" },
        { "<Fennick product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" },
        { "<Fennick format=\"0\" product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" },
        { "<Fennick format=\"-1\" product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" },
        { "<Fennick format=\"one\" product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" },
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\">just text</Fennick>", "Not a Zelto preset" }, // not XML as written
        { "<Fennick format=\"1abc\" product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" }, // not a number
        { "<Fennick format=\"2222222222222222222222e2222222222\" product=\"Zelto\" kind=\"preset\"/>", "Damaged preset" },
        { "<Fennick format=\"1\" product=\"Other\" kind=\"preset\"/>", "Not a Zelto preset" },
        { "<Fennick format=\"1\" product=\"zelto\" kind=\"preset\"/>", "Not a Zelto preset" },
        { "<Fennick format=\"1\" kind=\"preset\"/>", "Not a Zelto preset" },
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"sound\"/>", "Not a Zelto preset" },
        { "<Other format=\"1\" product=\"Zelto\" kind=\"preset\"/>", "Not a Zelto preset" },
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\">", "Not a Zelto preset" },
        { "", "Not a Zelto preset" },
        { "{\"format\": 1}", "Not a Zelto preset" },
        { "<!DOCTYPE f [<!ENTITY a \"aaaa\">]><Fennick format=\"1\" product=\"Zelto\" kind=\"preset\">&a;</Fennick>",
          "Not a Zelto preset" },
        // JUCE's parser would never return from this one
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"><?x y?>text</Fennick>", "Not a Zelto preset" },
        { "<?xml version=\"1.0\"?><?x y?><Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>", "Not a Zelto preset" },
        { "  <?xml version=\"1.0\"?>\r\n<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>", "" },
    };
    for (const auto& c : cases)
    {
        const auto read = readHeader (c.text, "preset", "preset");
        EXPECT_EQ (read.error, c.error) << c.text;
        // A root comes back exactly when the error is empty, so a caller can test either one and
        // never gets both or neither.
        EXPECT_EQ (read.root != nullptr, juce::String (c.error).isEmpty()) << c.text;
    }
    // The same fault as the preset without a format, but asked for as a sound: the message has to
    // name the kind of file the caller wanted.
    EXPECT_EQ (readHeader ("<Fennick product=\"Zelto\" kind=\"sound\"/>", "sound", "sound").error, "Damaged sound");
}

TEST_F (PresetFiles, PresetDocumentIsTheHeaderAroundThePresetStateAsJuceWritesIt)
{
    const auto bytes = presetDocument (processor);
    // The document is compared as text before it is parsed, because parsing would hide the
    // declaration, the blank line and the line ends that are checked here.
    const auto text = bytes.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\""))
        << text.substring (0, 120);
    // Once each \r\n pair is taken out, a \n that remains must have stood without its \r.
    EXPECT_FALSE (text.replace ("\r\n", "").containsChar ('\n')) << "only \\r\\n line ends";

    const auto root = juce::parseXML (text);
    ASSERT_NE (root, nullptr);
    ASSERT_EQ (root->getNumChildElements(), 1);
    const auto* state = root->getFirstChildElement();
    EXPECT_EQ (state->getTagName(), "ZeltoState");
    // These attributes must not travel with a preset, so loading one has no values for them to
    // bring into the receiving session. A new attribute of the state that belongs to the host
    // session should join this list.
    for (const char* hostOnly : { "uiScale", "separateOutputs", "midiOut", "kitSrc", "kitName", "kitEdited" })
        EXPECT_FALSE (state->hasAttribute (hostOnly)) << hostOnly;
}

TEST_F (PresetFiles, PresetCarriesSoundAndPatternIntoAnotherProcessor)
{
    setRaw (processor, "sd_tune", 12.0f);
    setRaw (processor, "dly_time", 3.0f);
    // Steps count from 0, so a lane of length 12 covers steps 0 to 11 and step 12 lies just past
    // its end. It is set on purpose or not, but the mask checked below still expects it: a preset
    // carries the stored steps, not only those within the length.
    setLane (processor, 1, { 4, 12 }, 12);
    processor.sequencer().setTempo (98.6);

    ZeltoProcessor other;
    const auto reply = parsePreset (other, presetDocument (processor));
    EXPECT_EQ (msgOf (reply), "Loaded");
    // The fallback is false, so a reply that lacks the reload property fails here as well.
    EXPECT_TRUE (bool (reply.getProperty ("reload", false)));
    EXPECT_EQ (raw (other, "sd_tune"), 12.0f);
    EXPECT_EQ (raw (other, "dly_time"), 3.0f);
    const auto state = other.sequencer().snapshot();
    // One bit per step: steps 4 and 12 give 16 + 4096 = 4112. The 1 is widened to 64 bits before
    // the shift to match the lane's mask, and an int would not do for high steps.
    EXPECT_EQ (state.lane[1], (std::uint64_t (1) << 4) | (std::uint64_t (1) << 12));
    EXPECT_EQ (state.length[1], 12);
    EXPECT_DOUBLE_EQ (state.bpm, 98.6);
}

// The second case holds a parameter value that would be acceptable by itself, 3, inside a state
// that is refused. The processor starts at 40, so a reader that applied the parameter before
// refusing the state would be caught both by the listener and by the value.
TEST_F (PresetFiles, PresetWithoutStateOrWithARefusedStateIsDamagedAndChangesNothing)
{
    const char* cases[] = {
        "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"/>",
        "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\"><ZeltoState version=\"2\"><PARAM id=\"sd_tune\" value=\"3\"/></ZeltoState></Fennick>",
    };
    setRaw (processor, "sd_tune", 40.0f);
    for (const auto* text : cases)
    {
        // A new listener for each case keeps one case's notifications out of the next one's count.
        HostEar ear (processor);
        EXPECT_EQ (msgOf (parsePreset (processor, bytesOf (text))), "Damaged preset") << text;
        EXPECT_EQ (ear.changes, 0) << text;
        EXPECT_EQ (raw (processor, "sd_tune"), 40.0f);
    }
}

TEST_F (PresetFiles, SoundDocumentHoldsEveryParameterOfTheVoiceWithValueAndText)
{
    setRaw (processor, "sd_tune", 77.0f);
    setRaw (processor, "sd_dist_type", 2.0f);
    const auto root = juce::parseXML (soundDocument (processor, 1).toString());
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getStringAttribute ("kind"), "sound");
    EXPECT_EQ (root->getStringAttribute ("voice"), "sd");
    EXPECT_EQ (root->getStringAttribute ("name"), "Snare Drum");
    // Indexes 0 to 3 belong to the common header, so a sound's own attributes start at 4.
    EXPECT_EQ (root->getAttributeName (4), "voice");
    EXPECT_EQ (root->getAttributeName (5), "name");

    juce::StringArray ids;
    for (auto* param : root->getChildWithTagNameIterator ("PARAM"))
    {
        const auto id = param->getStringAttribute ("id");
        ids.add (id);
        auto* p = processor.parameters().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        EXPECT_EQ (param->getAttributeName (0), "id");
        // The value is written as a whole number without a decimal point: 77.0 becomes "77".
        EXPECT_EQ (param->getStringAttribute ("value"), juce::String (juce::roundToInt (raw (processor, id)))) << id;
        EXPECT_EQ (param->getStringAttribute ("text"), p->getCurrentValueAsText()) << id;
    }
    // This compares order as well as content, so the document must list each of the voice's
    // parameters once, in the processor's order.
    EXPECT_EQ (ids, processor.voiceParameterIds (1));
    // The list above comes from the processor itself, so these two checks pin it to known ids: one
    // that belongs to the snare and one that belongs to another voice.
    EXPECT_TRUE (ids.contains ("sd_snappy"));
    EXPECT_FALSE (ids.contains ("bd_tune"));
    // An index that names no voice gives an empty block, on either side of the range.
    EXPECT_TRUE (soundDocument (processor, 14).isEmpty());
    EXPECT_TRUE (soundDocument (processor, -1).isEmpty());
}

TEST_F (PresetFiles, SoundLoadsIntoItsOwnVoiceWithGesturesAndLeavesOtherVoicesAlone)
{
    ZeltoProcessor source;
    setRaw (source, "sd_tune", 5.0f);
    setRaw (source, "sd_decay", 120.0f);
    setRaw (source, "sd_dist_type", 3.0f);
    setRaw (processor, "bd_tune", 99.0f);

    // Attached only after bd_tune is set, so that the setup does not count towards the gestures.
    HostEar ear (processor);
    const auto reply = parseSound (processor, soundDocument (source, 1));
    EXPECT_EQ (msgOf (reply), "Loaded");
    EXPECT_EQ (int (reply.getProperty ("voice", -1)), 1);
    EXPECT_EQ (raw (processor, "sd_tune"), 5.0f);
    EXPECT_EQ (raw (processor, "sd_decay"), 120.0f);
    EXPECT_EQ (raw (processor, "sd_dist_type"), 3.0f);
    EXPECT_EQ (raw (processor, "bd_tune"), 99.0f);
    // One gesture begins for each parameter of the voice, not just for the three changed in the
    // source, because the document holds them all.
    EXPECT_EQ (ear.gestures, processor.voiceParameterIds (1).size());
}

TEST_F (PresetFiles, BadSoundsChangeNothing)
{
    // A bad value under one of the voice's own ids makes the sound damaged. A wrong kind, an
    // unknown voice or no parameter of that voice makes it no Zelto sound. In the damaged cases
    // with two parameters the good sd_decay stands first, so a reader that applied values as it
    // met them would already have changed something when it reached the bad one.
    const struct
    {
        juce::String text;
        const char* msg;
    } cases[] = {
        // sd_decay is fine, but one value out of range refuses the whole file
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\" value=\"200\"/>"), "Damaged sound" },
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\" value=\"-1\"/>"), "Damaged sound" },
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\"/>"), "Damaged sound" },
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_dist_type\" value=\"7\"/>"), "Damaged sound" },
        // values are decimal numbers and nothing else
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\" value=\"3 semitones\"/>"), "Damaged sound" },
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\" value=\"0x10\"/>"), "Damaged sound" },
        { soundText ("sd", "<PARAM id=\"sd_decay\" value=\"3\"/><PARAM id=\"sd_tune\" value=\"2222222222222222222222222e2222222222222222\"/>"),
          "Damaged sound" },
        // a tag in another letter case is another element
        { soundText ("sd", "<param id=\"sd_tune\" value=\"3\"/>"), "Not a Zelto sound" },
        // another voice's ids only
        { soundText ("sd", "<PARAM id=\"bd_tune\" value=\"3\"/>"), "Not a Zelto sound" },
        { soundText ("sd", "<PARAM id=\"SD_TUNE\" value=\"3\"/>"), "Not a Zelto sound" },
        { soundText ("sd", ""), "Not a Zelto sound" },
        { soundText ("SD", "<PARAM id=\"sd_tune\" value=\"3\"/>"), "Not a Zelto sound" },
        { soundText ("xx", "<PARAM id=\"sd_tune\" value=\"3\"/>"), "Not a Zelto sound" },
        { soundText ("sd", "<PARAM id=\"sd_tune\" value=\"3\"/>", "2"), "Made by a newer Zelto" },
        { soundText ("sd", "<PARAM id=\"sd_tune\" value=\"3\"/>", "0"), "Damaged sound" },
        { "<Fennick format=\"1\" product=\"Zelto\" kind=\"preset\" voice=\"sd\"><PARAM id=\"sd_tune\" value=\"3\"/></Fennick>",
          "Not a Zelto sound" },
    };
    for (const auto& c : cases)
    {
        HostEar ear (processor);
        EXPECT_EQ (msgOf (parseSound (processor, bytesOf (c.text))), c.msg) << c.text;
        // Final values alone could not tell an untouched processor from one that was changed and
        // then put back. Zero notifications and zero gestures can.
        EXPECT_EQ (ear.changes, 0) << c.text;
        EXPECT_EQ (ear.gestures, 0) << c.text;
    }
}

TEST_F (PresetFiles, SoundSkipsOtherIdsAndReadsFractionsWithoutRounding)
{
    // The first element has a lower-case tag and an id from another voice. It must be passed over
    // without its value being applied and without costing the file its good hh_decay.
    const auto text = soundText ("hh", "<param id=\"bd_tune\" value=\"500\"/><PARAM id=\"hh_decay\" value=\"10.25\"/>");
    const auto reply = parseSound (processor, bytesOf (text));
    EXPECT_EQ (msgOf (reply), "Loaded");
    // The reply gives the voice as an index, and hh is 3.
    EXPECT_EQ (int (reply.getProperty ("voice", -1)), 3);
    EXPECT_EQ (raw (processor, "hh_decay"), 10.0f); // the parameter keeps whole numbers
    EXPECT_NE (raw (processor, "bd_tune"), 500.0f);
}

TEST (UntrustedXml, ReadsOnlyDocumentsMadeAsTheProgramMakesThem)
{
    // Builds a document of exactly the given depth, counting the innermost b as a level: depth 3
    // gives two a elements around one b. The limit is thus tested at its last allowed value and
    // one beyond.
    const auto nested = [] (int depth) {
        return juce::String::repeatedString ("<a>", depth - 1) + "<b/>" + juce::String::repeatedString ("</a>", depth - 1);
    };
    // The refused character references sit at the edges of what XML allows: zero, D800 as the
    // first surrogate, and 110000, one past the last code point 10FFFF.
    const struct
    {
        juce::String text;
        bool reads;
    } cases[] = {
        { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<a x=\"1\" y='2'>\r\n  <b z=\"&amp;&lt;&gt;&quot;&apos;&#10;&#x1F600;\"/>\r\n</a >\r\n", true },
        { "<a><!-- a note --><b-c.d:e_f/></a><!-- after -->", true },
        { nested (kMaxXmlDepth), true },
        // JUCE's parser recurses once per level
        { nested (kMaxXmlDepth + 1), false },
        // character data: no value tree can hold it
        { "<a>text</a>", false },
        { "<a><b/>text</a>", false },
        { "<a>&amp;</a>", false },
        { "<a><![CDATA[x]]></a>", false },
        // names that are not XML names
        { "<1a/>", false },
        { "<-a/>", false },
        { "<a 1b=\"x\"/>", false },
        { juce::String (juce::CharPointer_UTF8 ("<a b\xc3\xa9=\"x\"/>")), false },
        { "< a/>", false },
        // attributes: quoted, once each, set apart, no markup, known references only
        { "<a b=\"1\" b=\"2\"/>", false },
        { "<a b=\"1\"c=\"2\"/>", false },
        { "<a b=1/>", false },
        { "<a b=\"x<y\"/>", false },
        { "<a b=\"&unknown;\"/>", false },
        { "<a b=\"&AMP;\"/>", false },
        { "<a b=\"&#0;\"/>", false },
        { "<a b=\"&#xD800;\"/>", false },
        { "<a b=\"&#x110000;\"/>", false },
        { "<a b=\"&#12a;\"/>", false },
        { "<a b=\"&#10\"/>", false },
        // structure
        { "<a></b>", false },
        { "<a><b></a></b>", false },
        { "<a/><b/>", false },
        { "<a/>trailing", false },
        { "<a>", false },
        { "<a b=\"1/>", false },
        { "<a><!-- open", false },
        { "", false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseUntrustedXml (c.text) != nullptr, c.reads) << c.text;

    // what does read, reads as written
    const auto xml = parseUntrustedXml ("<a z=\"&lt;&#x1F600;&#10;\"><b/></a>");
    ASSERT_NE (xml, nullptr);
    // Three references become three characters, the middle one being four bytes in UTF-8. The
    // expected text goes through CharPointer_UTF8 because a plain char literal handed to
    // juce::String is meant to be ASCII.
    EXPECT_EQ (xml->getStringAttribute ("z"), juce::String (juce::CharPointer_UTF8 ("<\xf0\x9f\x98\x80\n")));
    EXPECT_EQ (xml->getNumChildElements(), 1);
}
