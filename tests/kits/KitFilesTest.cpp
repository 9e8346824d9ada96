// Kit names and the text of kit files: sanitising, unique names, the JSON kit format, a preset
// read as a kit, and bytes that are not valid text.

#include "KitFiles.h"
#include "Printers.h"
#include "UserFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <utility>
#include <vector>

using namespace zelto;

namespace
{
// Only adds the braces: members go in verbatim, so a case can pass a trailing comma, a missing
// member or bad syntax straight to the parser.
juce::String kitWith (const juce::String& members)
{
    return "{" + members + "}";
}

// Ends in a comma, so a member has to follow it. With format and product already right, a case
// built on it fails only for what it adds, such as a missing version or a params member of the
// wrong type.
const juce::String kHeader = "\"format\": \"fennick-kit\", \"product\": \"Zelto\", ";

// Attributes and children are pasted in unescaped, which lets the refusal cases build broken or
// hostile markup. The caller escapes whatever must stay valid XML.
juce::String presetWith (const juce::String& rootAttributes, const juce::String& children)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Fennick " + rootAttributes + ">" + children + "</Fennick>";
}

// Of these attributes, product and kind decide whether a preset is accepted. A root without
// version and with a different FORMAT attribute is still read, as a case in the refusal test below
// shows.
const juce::String kPresetRoot = "format=\"1\" product=\"Zelto\" kind=\"preset\" version=\"1.4.7\"";
} // namespace

// The order of the steps matters. In "  ../My:Kit?  " the slash, colon and question mark become
// "-" first, then the leading spaces and dots go, leaving "-My-Kit-". A tilde is replaced only
// where it would lead the result: "..~x" gives "-x", while "Kit ~ 2" keeps its tilde.
TEST (KitNames, SanitisingKeepsNamesInsideTheKitFolder)
{
    // Five characters over the limit of forty, so a plain cut must leave exactly the first forty.
    const juce::String fortyFive = juce::String::repeatedString ("a", 45);
    const struct
    {
        juce::String in, out;
    } cases[] = {
        { "  ../My:Kit?  ", "-My-Kit-" }, // separators become "-" before leading dots go
        { "...Groove", "Groove" },
        { ". . .x", "x" },
        { "..", "" },
        { "   ", "" },
        { fortyFive, fortyFive.substring (0, 40) },
        { juce::String::repeatedString ("b", 39) + " cut", juce::String::repeatedString ("b", 39) }, // trimmed after the cut
        { "a/b\\c", "a-b-c" },
        { "<>|*\"", "-----" },
        { juce::String ("tab\there") + juce::String::charToString (127), "tab-here-" },
        { "~", "-" },      // would name the home folder
        { "~root", "-root" },
        { "..~x", "-x" },
        { "Dry Room", "Dry Room" },
        { "Kit ~ 2", "Kit ~ 2" },
        { juce::CharPointer_UTF8 ("Gr\xc3\xbcn Beat"), juce::CharPointer_UTF8 ("Gr\xc3\xbcn Beat") },
    };
    for (const auto& c : cases)
    {
        const auto name = sanitiseKitName (c.in);
        EXPECT_EQ (name, c.out) << c.in;
        // Names are sanitised again whenever a written kit is read back, so a second pass must
        // change nothing. A wrong order of steps would show here: dropping the dots of "..~x"
        // after the tilde check would give "~x" first and "-x" the second time.
        EXPECT_EQ (sanitiseKitName (name), name) << "sanitising twice changes " << c.in;
    }
}

// Taken names are compared without regard to case, so "groove" blocks "Groove", and the first free
// number wins: with "GROOVE", "groove 2" and "Groove 3" taken the result is "Groove 4". The wanted
// name is sanitised before the comparison, which is why " ../Groove " comes back as "-Groove".
TEST (KitNames, UniqueNamesCountUpIgnoringCaseWithinFortyCharacters)
{
    // name, then "name 2" … "name 9999", each cut to fit forty characters
    const auto numberedUpTo9999 = [] (const juce::String& name) {
        // The plain name counts as number one, so the list ends up with 9999 entries.
        juce::StringArray taken { name };
        for (int i = 2; i <= 9999; ++i)
        {
            const auto suffix = " " + juce::String (i);
            // The base gives way to the suffix, so the whole never exceeds forty characters. For
            // forty x's, " 10" leaves 37 of them and " 9999" leaves 35. A short name such as
            // "Groove" is kept whole, because substring stops at its end.
            taken.add (name.substring (0, 40 - suffix.length()) + suffix);
        }
        return taken;
    };
    // Exactly at the limit: it fits as it is, but even " 2" forces two characters off the end.
    const juce::String long40 = juce::String::repeatedString ("x", 40);
    // Making room for " 2" cuts this to 38 characters, the last of which is the space after the
    // y's. Without a trim between cut and suffix the result would hold two spaces in a row.
    const juce::String spaceAt38 = juce::String::repeatedString ("y", 37) + " zz";
    const struct
    {
        juce::String name;
        juce::StringArray taken;
        juce::String expected;
    } cases[] = {
        { "Groove", {}, "Groove" },
        { "Groove", { "groove" }, "Groove 2" },
        { "Groove", { "GROOVE", "groove 2", "Groove 3" }, "Groove 4" },
        { " ../Groove ", { "Other" }, "-Groove" },
        { long40, { long40 }, long40.substring (0, 38) + " 2" },
        { spaceAt38, { spaceAt38 }, juce::String::repeatedString ("y", 37) + " 2" }, // cut, trimmed, suffixed
        // every number up to 9999 taken: counting goes on instead of handing back a taken name
        { "Groove", numberedUpTo9999 ("Groove"), "Groove 10000" },
        { long40, numberedUpTo9999 (long40), long40.substring (0, 34) + " 10000" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (uniqueKitName (c.name, c.taken), c.expected) << c.name;
}

// Checks run from the outside in: JSON syntax and format, then product, then version, then params,
// and each stage has its own message. A version counts as readable from 1 up to but not including
// 2, so 1.9 passes, 0.5 is damaged and 2 is newer. Numbers too large for a double still count as
// newer, and one that shrinks to zero counts as damaged.
TEST (KitText, RefusesWhatIsNotAKitOfThisProgramWithItsMessage)
{
    // Placed in the member "x", which a kit does not use, so the bound on nesting has to hold for
    // skipped values too. A reader that recursed without a bound could exhaust the stack here.
    const juce::String deep = juce::String::repeatedString ("[", 100000) + juce::String::repeatedString ("]", 100000);
    const struct
    {
        juce::String text, error;
    } cases[] = {
        { "", "Not a kit file" },
        { "not json", "Not a kit file" },
        { "[1, 2]", "Not a kit file" },
        { "{\"format\": \"fennick-kit\"", "Not a kit file" },                       // cut short
        { kitWith ("\"format\": \"Fennick-Kit\", \"product\": \"Zelto\", \"version\": 1, \"params\": {}"), "Not a kit file" },
        { kitWith ("\"format\": 1, \"product\": \"Zelto\", \"version\": 1, \"params\": {}"), "Not a kit file" },
        { kitWith (kHeader + "\"version\": 1, \"params\": {}") + " trailing", "Not a kit file" },
        { kitWith (kHeader + "\"version\": 1, \"params\": {}, \"x\": " + deep), "Not a kit file" }, // nesting is bounded
        { kitWith (kHeader + "\"version\": 1, \"params\": {},"), "Not a kit file" },                // trailing comma
        { kitWith ("\"format\": \"fennick-kit\", \"product\": \"Other\", \"version\": 1, \"params\": {}"),
          "This kit is for Other, not Zelto" },
        { kitWith ("\"format\": \"fennick-kit\", \"version\": 1, \"params\": {}"), "Not a Zelto kit" },
        { kitWith ("\"format\": \"fennick-kit\", \"product\": \"\", \"version\": 1, \"params\": {}"), "Not a Zelto kit" },
        { kitWith (kHeader + "\"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": \"1\", \"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": true, \"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 0.5, \"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": -3, \"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 2, \"params\": {}"), "Made by a newer Zelto" },
        { kitWith (kHeader + "\"version\": 2.5, \"params\": {}"), "Made by a newer Zelto" },
        { kitWith (kHeader + "\"version\": 1e999, \"params\": {}"), "Made by a newer Zelto" },
        { kitWith (kHeader + "\"version\": 1"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 1, \"params\": [1, 2]"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 1, \"params\": null"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 1.9, \"params\": {}"), "" },
        // numbers beyond a double, digits and exponents of any length
        { kitWith (kHeader + "\"version\": 123456789012345678901234567890, \"params\": {}"), "Made by a newer Zelto" },
        { kitWith (kHeader + "\"version\": 22222222222222222222e22222222222222222222, \"params\": {}"), "Made by a newer Zelto" },
        { kitWith (kHeader + "\"version\": 1e-99999999999999999999, \"params\": {}"), "Damaged kit" },
        { kitWith (kHeader + "\"version\": 0.000000000000000000001e21, \"params\": {}"), "" },
        // JSON as written, not as a lenient reader takes it
        { "{'format': 'fennick-kit', 'product': 'Zelto', 'version': 1, 'params': {}}", "Not a kit file" },
        { kitWith (kHeader + "\"version\": - 1, \"params\": {}"), "Not a kit file" },
        { kitWith (kHeader + "\"version\": 01, \"params\": {}"), "Not a kit file" },
        { kitWith (kHeader + "\"version\": 1., \"params\": {}"), "Not a kit file" },
        { kitWith (kHeader + "\"version\": 1, \"params\": {\"bd_tune\": -x}"), "Not a kit file" },
        { kitWith (kHeader + "\"version\": 1, \"params\": {\"bd_tune\": 1e}"), "Not a kit file" },
    };
    for (const auto& c : cases)
    {
        const auto result = parseKitText (c.text);
        // The message shows only the first 120 characters, since one case holds 200000 brackets.
        EXPECT_EQ (result.error, c.error) << c.text.substring (0, 120);
        if (c.error.isNotEmpty())
        {
            // A refused text must not leave half-read data behind: a caller that overlooks the
            // error then finds neither a name nor values to apply.
            EXPECT_TRUE (result.values.empty() && result.name.isEmpty()) << c.text.substring (0, 120);
        }
    }
}

// Only JSON numbers and booleans count as values. Strings, null and objects are passed over
// without making the kit damaged, and so are numbers that are not finite as a double, such as
// 1e400. Values are not limited to a parameter's range here: 300 and -20 come through as written.
TEST (KitText, ReadsNumbersAndBooleansOfParamsInOrderAndSkipsTheRest)
{
    const auto result = parseKitText (kitWith (
        kHeader + "\"version\": 1, \"name\": \"../Night\", \"extra\": [1, {\"a\": null}], "
                  "\"params\": {\"bd_tune\": \"64\", \"bd_decay\": 12.5, \"sd_level\": true, \"hh_pan\": false, "
                  "\"x\": null, \"y\": {\"z\": 1}, \"bd_tune\": 300, \"cy_decay\": -2e1, "
                  "\"mb_tune\": 123456789012345678901234567890, \"ma_decay\": 1e300, \"lc_decay\": 1e400, "
                  "\"\": 5, \"rs_tune\": 22222222222222222222e22222222222222222222, \"rs_decay\": -1e-99999999999999999999, "
                  "\"sd_decay\": 7, \"sd_decay\": \"x\"}"));
    // Stops the test on an error, because the comparisons below would then only report an empty
    // result.
    ASSERT_EQ (result.error, "");
    EXPECT_EQ (result.name, "-Night");
    // In the order of the text. The first "bd_tune" is the string "64" and leaves no entry, so the
    // id takes its place after "hh_pan", where the number 300 stands.
    const KitValues expected {
        { "bd_decay", 12.5f }, { "sd_level", 1.0f }, { "hh_pan", 0.0f }, { "bd_tune", 300.0f }, { "cy_decay", -20.0f },
        { "mb_tune", (float) 123456789012345678901234567890.0 },
        { "ma_decay", std::numeric_limits<float>::max() }, // beyond a float: its largest value; 1e400 is not a finite number
        { "", 5.0f },                                      // an empty id is an entry like any other; completion drops it
        { "rs_decay", 0.0f },                              // too small for a double: zero
        { "sd_decay", 7.0f },                              // a later member of another type does not take it away
    };
    EXPECT_EQ (result.values, expected);
}

// Escapes are decoded first and the name is sanitised afterwards, so an escaped tab, slash or
// quote ends up as "-" just as a raw one would. The pair d83e dd41 joins into the single character
// U+1F941, four bytes in UTF-8. Half a pair, or an escaped NUL, becomes the replacement character
// U+FFFD instead of ending the name.
TEST (KitText, DecodesEscapesAndSurrogatePairsInNames)
{
    const struct
    {
        juce::String escaped;
        // The literal for "über" is split after its second byte because a hex escape takes in
        // every hex digit that follows, and "b" and "e" are hex digits.
        juce::String name;
    } cases[] = {
        { "Tab\\tKit", "Tab-Kit" },
        { "\\u00fcber", juce::CharPointer_UTF8 ("\xc3\xbc" "ber") },
        { "drum \\ud83e\\udd41", juce::CharPointer_UTF8 ("drum \xf0\x9f\xa5\x81") },
        { "lone \\ud83e end", juce::CharPointer_UTF8 ("lone \xef\xbf\xbd end") },
        { "nul \\u0000 end", juce::CharPointer_UTF8 ("nul \xef\xbf\xbd end") },
        { "slash \\/ quote \\\"", "slash - quote -" },
    };
    for (const auto& c : cases)
    {
        // The text goes between the quotes as it stands, so the backslashes reach the JSON reader
        // undecoded.
        const auto result = parseKitText (kitWith (kHeader + "\"version\": 1, \"params\": {}, \"name\": \"" + c.escaped + "\""));
        EXPECT_EQ (result.error, "") << c.escaped;
        EXPECT_EQ (result.name, c.name) << c.escaped;
    }
    // JSON knows no escape "\q", and one bad escape refuses the whole text, not just the name.
    EXPECT_EQ (parseKitText (kitWith (kHeader + "\"version\": 1, \"params\": {}, \"name\": \"bad \\q\"")).error, "Not a kit file");
    // Here C++ turns the escape into a real tab character, which JSON does not allow unescaped
    // inside a string.
    EXPECT_EQ (parseKitText (kitWith (kHeader + "\"version\": 1, \"params\": {}, \"name\": \"raw\ttab\"")).error, "Not a kit file");
}

TEST (KitText, WrittenTextReadsBackWithEveryValueAndLineEndsOfOneByte)
{
    // Zero, whole numbers and a fraction. 12.25 is exact in binary, so both its text and the
    // comparison after reading back are exact.
    const KitValues values { { "bd_tune", 64.0f }, { "sd_decay", 0.0f }, { "dly_time", 7.0f }, { "cy_pan", 12.25f } };
    // The quotes have to be escaped on writing, or the text would not parse again. The accented
    // letter takes two bytes in UTF-8.
    const juce::String name = juce::CharPointer_UTF8 ("Caf\xc3\xa9 \"Night\"");
    const auto text = formatKitText (name, values);

    EXPECT_TRUE (text.startsWith ("{\n"));
    EXPECT_TRUE (text.endsWith ("}\n"));
    EXPECT_FALSE (text.containsChar ('\r'));
    // The comma in the searched text rules out "64.0", which a bare "64" would let through.
    EXPECT_TRUE (text.contains ("\"bd_tune\": 64,")) << text; // whole numbers as integers
    EXPECT_TRUE (text.contains ("\"cy_pan\": 12.25")) << text;
    // members in the order of the format
    const int format = text.indexOf ("\"format\""), version = text.indexOf ("\"version\""), product = text.indexOf ("\"product\""),
              nameAt = text.indexOf ("\"name\""), params = text.indexOf ("\"params\"");
    // indexOf gives -1 for a member that is absent, which breaks the rising chain, so this checks
    // presence as well as order. Position 0 is the opening brace.
    EXPECT_TRUE (0 < format && format < version && version < product && product < nameAt && nameAt < params) << text;

    const auto back = parseKitText (text);
    EXPECT_EQ (back.error, "");
    // The name does not come back as written: the quotes survive the JSON, then sanitising on
    // reading turns them into "-".
    EXPECT_EQ (back.name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 -Night-")));
    EXPECT_EQ (back.values, values);
}

// Only PARAM elements directly under the state element count, so the one nested in SEQUENCER and
// the one under Other are left out. An entry needs both an id and a finite number that fills the
// whole value: "12abc" is skipped, not read as 12. Bad entries are dropped singly and do not spoil
// the rest.
TEST (PresetAsKit, KeepsOnlyThePARAMValuesOfTheStateElement)
{
    const auto result = parsePresetAsKit (presetWith (
        kPresetRoot,
        "\n  <ZeltoState version=\"2\" kitName=\"ignored\">\n"
        "    <PARAM id=\"bd_tune\" value=\"70\"/>\n"
        "    <PARAM id=\"bd_tune\" value=\"20\"/>\n"         // named twice: the first value, as a kit holds one
        "    <PARAM id=\"sd_decay\" value=\" 12.5e0 \"/>\n" // white space around a decimal number
        "    <param id=\"lc_tune\" value=\"3\"/>\n"         // tag names exactly
        "    <PARAM id=\"note_map\" value=\"1\"/>\n"         // kept here; completion drops what a kit lacks
        "    <PARAM id=\"rs_tune\"/>\n"
        "    <PARAM id=\"hh_tune\" value=\"nan\"/>\n"
        "    <PARAM id=\"cy_tune\" value=\"-inf\"/>\n"
        "    <PARAM value=\"3\"/>\n"
        "    <PARAM id=\"ma_tune\" value=\"abc\"/>\n"     // not a number: skipped like a missing value
        "    <PARAM id=\"mb_tune\" value=\"12abc\"/>\n"
        "    <PARAM id=\"gu_tune\" value=\"1e999\"/>\n"
        "    <SEQUENCER bpm=\"120\"><PARAM id=\"cl_tune\" value=\"1\"/></SEQUENCER>\n"
        "  </ZeltoState>\n"
        "  <Other><PARAM id=\"lb_tune\" value=\"5\"/></Other>\n"));
    ASSERT_EQ (result.error, "");
    // A preset gives no name, not even from the kitName attribute; whoever makes a kit of it
    // supplies one, as the next check does.
    EXPECT_EQ (result.name, "");
    const KitValues expected { { "bd_tune", 70.0f }, { "sd_decay", 12.5f }, { "note_map", 1.0f } };
    EXPECT_EQ (result.values, expected);
    EXPECT_EQ (parseKitText (formatKitText ("Imported kit", result.values)).values, expected) << "the kit file holds them all";
}

// The root's tag and kind are checked first, then product, then whether a usable value is left. A
// state with no PARAM, or with only an infinite one, is therefore a damaged preset, while a wrong
// root is no kit file at all. A missing product gives "Not a kit file" here, unlike in the JSON
// format.
TEST (PresetAsKit, RefusesOtherDocumentsWithTheirMessage)
{
    const auto deep = juce::String::repeatedString ("<a>", 5000) + juce::String::repeatedString ("</a>", 5000);
    // The entity refers to itself twice, so a parser that expanded it would never reach an end.
    const juce::String entities = "<!DOCTYPE Fennick [<!ENTITY a \"&a;&a;\">]>";
    // A state that reads without error, so the cases using it are refused for their root alone.
    const juce::String state = "<ZeltoState><PARAM id=\"bd_tune\" value=\"1\"/></ZeltoState>";
    const struct
    {
        juce::String text, error;
    } cases[] = {
        { "", "Not a kit file" },
        { "{\"format\": \"fennick-kit\"}", "Not a kit file" },
        { "<Other kind=\"preset\" product=\"Zelto\">" + state + "</Other>", "Not a kit file" },
        { presetWith ("product=\"Zelto\" kind=\"sound\"", state), "Not a kit file" },
        { presetWith ("product=\"Zelto\" kind=\"Preset\"", state), "Not a kit file" },
        { presetWith ("product=\"Other\" kind=\"preset\"", state), "This preset is for Other, not Zelto" },
        { presetWith ("kind=\"preset\"", state), "Not a kit file" },
        { presetWith (kPresetRoot, ""), "Damaged preset" },
        { presetWith (kPresetRoot, "just text"), "Not a kit file" }, // character data is refused with the XML
        { presetWith (kPresetRoot, "<ZeltoState><SEQUENCER/></ZeltoState>"), "Damaged preset" },
        { presetWith (kPresetRoot, "<ZeltoState><PARAM id=\"bd_tune\" value=\"inf\"/></ZeltoState>"), "Damaged preset" },
        { presetWith (kPresetRoot, deep), "Not a kit file" },                           // too deep to follow
        { entities + presetWith (kPresetRoot, "<S><PARAM id=\"&a;\" value=\"1\"/></S>"), "Not a kit file" },
        { presetWith ("FORMAT=\"9\" product=\"Zelto\" kind=\"preset\"", state), "" }, // format and version are not read here
        { "<fennick product=\"Zelto\" kind=\"preset\">" + state + "</fennick>", "Not a kit file" }, // tag names exactly
        { "<FENNICK product=\"Zelto\" kind=\"preset\">" + state + "</FENNICK>", "Not a kit file" },
        { presetWith (kPresetRoot, "<ZeltoState><param id=\"bd_tune\" value=\"1\"/></ZeltoState>"), "Damaged preset" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parsePresetAsKit (c.text).error, c.error) << c.text.substring (0, 120);
}

namespace
{
// The seed inputs of a fuzz target, as file name and text.
std::vector<std::pair<juce::String, juce::String>> seeds (const char* fuzzer)
{
    std::vector<std::pair<juce::String, juce::String>> texts;
    // Looks only at the folder itself, not below it. A wrong path gives an empty list rather than
    // an error, which is why both callers first assert that there are seeds.
    for (const auto& file : juce::File (ZELTO_FUZZ_CORPUS).getChildFile (fuzzer).findChildFiles (juce::File::findFiles, false))
    {
        juce::MemoryBlock bytes;
        // A fatal assertion cannot be used in a function that returns a value, so an unreadable
        // file is recorded as a failure and the loop goes on.
        EXPECT_TRUE (file.loadFileAsData (bytes)) << file.getFullPathName();
        // The bytes take the same route as in the KitBytes test, so seeds with invalid UTF-8 or
        // NULs become valid text before parsing.
        texts.emplace_back (file.getFileName(), textFromBytes (bytes.getData(), bytes.getSize()));
    }
    return texts;
}
} // namespace

TEST (FuzzSeeds, KitTextSeedsReadAsExpectedAndWriteBackUnderTheSameName)
{
    // Only these seeds have a fixed outcome. Others may be refused or read, so new seeds can be
    // added without an entry here. The lookup goes by file name: whoever renames one of these
    // files has to rename its key too.
    const std::map<juce::String, juce::String> errors {
        { "groove.kit", "" }, { "newer.kit", "This kit is for Other, not Zelto" }, { "twice.kit", "" },
    };
    const auto texts = seeds ("kit_text_fuzzer");
    ASSERT_FALSE (texts.empty());
    for (const auto& [fileName, text] : texts)
    {
        const auto read = parseKitText (text);
        if (const auto expected = errors.find (fileName); expected != errors.end())
        {
            EXPECT_EQ (read.error, expected->second) << fileName;
        }
        // A refused text has no name or values to write back.
        if (read.error.isNotEmpty())
            continue;
        const auto again = parseKitText (formatKitText (read.name, read.values));
        EXPECT_EQ (again.error, "") << fileName;
        // Holds because the name was sanitised on the first read and sanitising it again changes
        // nothing.
        EXPECT_EQ (again.name, read.name) << fileName;
    }
}

TEST (FuzzSeeds, PresetSeedsReadAsKitsGiveFiniteValuesThatAKitFileHolds)
{
    const std::map<juce::String, juce::String> errors {
        { "preset.zeltopreset", "" }, { "other.zeltopreset", "Not a kit file" }, { "instruction-inside-element", "Not a kit file" },
    };
    const auto texts = seeds ("preset_kit_fuzzer");
    ASSERT_FALSE (texts.empty());
    for (const auto& [fileName, text] : texts)
    {
        const auto read = parsePresetAsKit (text);
        if (const auto expected = errors.find (fileName); expected != errors.end())
        {
            EXPECT_EQ (read.error, expected->second) << fileName;
        }
        if (read.error.isNotEmpty())
            continue;
        // A preset that leaves no usable value is refused as damaged, so a successful read has at
        // least one.
        EXPECT_FALSE (read.values.empty()) << fileName;
        EXPECT_EQ (read.name, "") << fileName;
        // JSON has no way to write infinity or NaN, so a value that is not finite could not be
        // stored in a kit file.
        for (const auto& value : read.values)
            EXPECT_TRUE (value.id.isNotEmpty() && std::isfinite (value.value)) << fileName << " " << value.id;
        // Compares the floats exactly, so the writer must give enough digits for each value to
        // come back unchanged.
        EXPECT_EQ (parseKitText (formatKitText ("Imported kit", read.values)).values, read.values) << fileName;
    }
}

// In these cases every byte that cannot be decoded becomes one U+FFFD of its own: the cut-off e2
// 82 gives two and the encoded surrogate ed a0 80 gives three. A byte order mark at the start is
// dropped.
TEST (KitBytes, InvalidUtf8NulsAndByteOrderMarksBecomeSafeText)
{
    const struct
    {
        // A std::string because the bytes may include NUL. The case "a\0b" also passes its length,
        // since the constructor would otherwise stop after the "a".
        std::string bytes;
        juce::String text;
    } cases[] = {
        { "\xef\xbb\xbfplain", "plain" },
        { std::string ("a\0b", 3), juce::CharPointer_UTF8 ("a\xef\xbf\xbd" "b") },
        { "\xff\xfe", juce::CharPointer_UTF8 ("\xef\xbf\xbd\xef\xbf\xbd") },
        { "cut \xe2\x82", juce::CharPointer_UTF8 ("cut \xef\xbf\xbd\xef\xbf\xbd") },
        { "over \xc0\xaf", juce::CharPointer_UTF8 ("over \xef\xbf\xbd\xef\xbf\xbd") },        // overlong "/"
        { "surrogate \xed\xa0\x80", juce::CharPointer_UTF8 ("surrogate \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd") },
        { "euro \xe2\x82\xac", juce::CharPointer_UTF8 ("euro \xe2\x82\xac") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (textFromBytes (c.bytes.data(), c.bytes.size()), c.text) << c.bytes;

    // a NUL cannot cut a file short into something that reads as a kit
    const std::string hidden = kitWith (kHeader + "\"version\": 1, \"params\": {}").toStdString() + std::string (1, '\0') + "junk";
    // The part before the NUL is a complete kit. As the NUL turns into U+FFFD, the parser sees
    // text after the closing brace and refuses it, as it does the "trailing" case above.
    EXPECT_EQ (parseKitText (textFromBytes (hidden.data(), hidden.size())).error, "Not a kit file");
}

// The input is screened before it reaches the parser. A declaration at the very start is allowed,
// but a later "<?" is refused wherever it stands, even inside an attribute value. Document types
// are refused too, so entities are never expanded.
TEST (UntrustedXml, RefusesWhatThePlainParserCannotSurviveAndReadsTheRest)
{
    // Eleven elements, since the root counts as well. A limit of 11 therefore reads it and a limit
    // of 10 refuses it.
    const juce::String many = "<a>" + juce::String::repeatedString ("<b/>", 10) + "</a>";
    const struct
    {
        juce::String text;
        int maxElements;
        bool reads;
    } cases[] = {
        { "<?xml version=\"1.0\"?>\n<a x=\"1\"><b/></a>", 4096, true },
        { "  \n<a><!-- note --><b/></a>", 4096, true },
        { "<a><b/>text</a>", 4096, false }, // character data: no value tree can hold it
        // a processing instruction inside an element followed by text: the parser never returns
        { "<a><?pi?>text</a>", 4096, false },
        { "<?xml version=\"1.0\"?><a><b x=\"<?\"/></a>", 4096, false },
        { "<?xml version=\"1.0\"", 4096, false },
        { "<!DOCTYPE a [<!ENTITY e \"&e;&e;\">]><a>&e;</a>", 4096, false },
        { many, 11, true },
        { many, 10, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (parseUntrustedXml (c.text, c.maxElements) != nullptr, c.reads) << c.text;
}

TEST (UntrustedXml, StateBlocksAreReadOnlyAsFarAsTheyGoAndAsValidText)
{
    // the layout: magic number, text length, text
    const auto block = [] (const std::string& text, std::uint32_t length, std::uint32_t magic = 0x21324356) {
        std::string b (8, '\0');
        for (int i = 0; i < 4; ++i)
        {
            // Lowest byte first, whatever the byte order of the machine: the default magic number
            // becomes 56 43 32 21.
            b[size_t (i)] = char ((magic >> (8 * i)) & 0xff);
            b[size_t (4 + i)] = char ((length >> (8 * i)) & 0xff);
        }
        return b + text;
    };

    // The text is exactly 25 bytes long, so this is the case where the stated length is right.
    const auto plain = block ("<ZeltoState version=\"2\"/>", 25);
    auto xml = xmlFromUntrustedBinary (plain.data(), plain.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("version"), 2);

    // a length beyond the block, a multi-byte character cut off at the very end
    const auto cut = block ("<ZeltoState name=\"\xe2\x82", 4000);
    // The stated 4000 bytes are not there, so reading has to stop at the block's real end, even in
    // the middle of a three-byte character. What remains has an unclosed attribute and is no
    // document.
    EXPECT_EQ (xmlFromUntrustedBinary (cut.data(), cut.size()), nullptr);
    const auto cutButClosed = block ("<ZeltoState name=\"a\xe2\x82\"/>", 4000);
    // The same false length, but the bytes present form a whole document, so it is read.
    xml = xmlFromUntrustedBinary (cutButClosed.data(), cutButClosed.size());
    ASSERT_NE (xml, nullptr);
    // The two stray bytes become one replacement character each, and the quote after them still
    // closes the attribute.
    EXPECT_EQ (xml->getStringAttribute ("name"), juce::String (juce::CharPointer_UTF8 ("a\xef\xbf\xbd\xef\xbf\xbd")));

    // In turn: a wrong magic number with a correct length of 13, a length of zero although text
    // follows, and a block of four bytes that ends after the right magic number, before any
    // length.
    for (const auto& refused : { block ("<ZeltoState/>", 13, 0x12345678), block ("<ZeltoState/>", 0), std::string ("\x56\x43\x32\x21", 4) })
        EXPECT_EQ (xmlFromUntrustedBinary (refused.data(), refused.size()), nullptr);
}
