/*
 * Turns a sequencer state into XML attributes, and turns a saved XML tree back into a checked
 * result that can be applied as a whole. Reading goes from the root tag and version through the
 * sequencer attributes and the per-voice lanes to the parameter children, and the first failed
 * check ends it with an empty optional. The parameter tree passed in is only asked for ids and
 * ranges; nothing is set on it, so applying the result is left to the caller. Writer and reader
 * share one convention: optional attributes are left out when they hold their default, so the two
 * must change together.
 */
#include "ZeltoState.h"

#include "HexText.h"
#include "ParameterSet.h"
#include "ParameterText.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

namespace zelto
{

namespace
{
const juce::Identifier kRootType { "ZeltoState" };
const juce::Identifier kSequencerType { "SEQUENCER" };
const juce::Identifier kParamType { "PARAM" };
// Velocities equal to this are not written, and absent fill velocities are read back as this.
// Changing it would change how states already saved without those attributes sound.
constexpr std::uint8_t kDefaultVel = 110;

bool allDefaultVelocity (const std::uint8_t* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        if (bytes[i] != kDefaultVel)
            return false;
    return true;
}

std::string_view textOf (const juce::String& s)
{
    // The view points into the string's own storage, so the string must outlive it; the byte count
    // excludes the terminator.
    return { s.toRawUTF8(), s.getNumBytesAsUTF8() };
}

std::optional<std::uint64_t> hexAttribute (const juce::XmlElement& e, const juce::String& name, int digits)
{
    return parseHex (textOf (e.getStringAttribute (name)), digits);
}

// Exactly 2 × count digits, every byte within 1 .. 127.
bool parseVelocities (const juce::String& text, std::uint8_t* out, int count)
{
    // Parsing goes to a local buffer first, so a refused text leaves the caller's array as it was.
    std::uint8_t read[kMaxSteps];
    if (count > kMaxSteps || ! parseHexBytes (textOf (text), read, size_t (count)))
        return false;
    if (std::any_of (read, read + count, [] (std::uint8_t v) { return v < 1 || v > 127; }))
        return false;
    std::copy (read, read + count, out);
    return true;
}

// The first child with exactly this tag: XML names are case-sensitive.
const juce::XmlElement* childNamed (const juce::XmlElement& e, const juce::Identifier& tag)
{
    for (const auto* child : e.getChildIterator())
        if (child->getTagName() == tag.toString())
            return child;
    return nullptr;
}

std::optional<double> number (const juce::XmlElement& e, const char* name)
{
    if (! e.hasAttribute (name))
        return std::nullopt;
    double value = 0.0;
    if (! parseDecimal (e.getStringAttribute (name).toRawUTF8(), value))
        return std::nullopt;
    return value;
}

// The range is checked before the cast, because converting a double that does not fit an int is
// undefined. With lo 1 and hi 16, "4" and "4.0" give 4, while "4.5" and "17" give nothing.
std::optional<int> integer (const juce::XmlElement& e, const char* name, int lo, int hi)
{
    const auto value = number (e, name);
    if (! value || std::floor (*value) != *value || *value < lo || *value > hi)
        return std::nullopt;
    return int (*value);
}

std::optional<double> within (const juce::XmlElement& e, const char* name, double lo, double hi)
{
    const auto value = number (e, name);
    if (! value || *value < lo || *value > hi)
        return std::nullopt;
    return value;
}

// Builds the numbered attribute name of a voice: "length" and 3 give "length3". Writer and reader
// both use it, so their names agree.
juce::String perLane (const char* base, int lane)
{
    return juce::String (base) + juce::String (lane);
}

// Parameters whose saved value is not taken from PARAM children. Both the validation and the
// mismatch count skip them, so a state loads whether or not it lists them.
bool isSwitch (const juce::String& id)
{
    return id.startsWith (kMutePrefix) || id == kFillId || id == kFillEveryId;
}

bool readLanes (const juce::XmlElement& seq, int version, SequencerState& s)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // The temporary name lives until the end of the full expression, so its raw pointer stays
        // valid for the call.
        const auto length = integer (seq, perLane ("length", v).toRawUTF8(), 1, kMaxSteps);
        const auto rate = integer (seq, perLane ("rate", v).toRawUTF8(), 0, kRateCount - 1);
        const auto lane = hexAttribute (seq, perLane ("lane", v), 16);
        if (! length || ! rate || ! lane)
            return false;
        s.length[v] = *length;
        s.rate[v] = *rate;
        s.lane[v] = *lane;
        s.accent[v] = 0;
        if (version >= 2)
        {
            const auto accent = hexAttribute (seq, perLane ("accent", v), 16);
            if (! accent)
                return false;
            // An accent is kept only on a step that is set: lane 0x5 with accent 0x6 leaves 0x4.
            s.accent[v] = *accent & *lane;
        }
        // Velocities are optional, but once present they must parse. When absent, the array keeps
        // what the fresh SequencerState holds.
        if (seq.hasAttribute (perLane ("vel", v)) && ! parseVelocities (seq.getStringAttribute (perLane ("vel", v)), s.vel[v], kMaxSteps))
            return false;

        std::uint64_t fill = 0, fillAccent = 0;
        if (seq.hasAttribute (perLane ("fill", v)))
        {
            const auto f = hexAttribute (seq, perLane ("fill", v), 4);
            if (! f)
                return false;
            fill = *f;
        }
        if (seq.hasAttribute (perLane ("fillacc", v)))
        {
            const auto a = hexAttribute (seq, perLane ("fillacc", v), 4);
            if (! a)
                return false;
            fillAccent = *a;
        }
        s.fill[v] = std::uint16_t (fill);
        // Without a fill attribute the mask is 0, so stray fill accents are dropped too.
        s.fillAccent[v] = std::uint16_t (fillAccent & fill);
        std::fill (std::begin (s.fillVel[v]), std::end (s.fillVel[v]), kDefaultVel);
        if (seq.hasAttribute (perLane ("fillvel", v))
            && ! parseVelocities (seq.getStringAttribute (perLane ("fillvel", v)), s.fillVel[v], kFillSteps))
            return false;
    }
    return true;
}
} // namespace

void writeSequencer (juce::XmlElement& seq, const SequencerState& s, std::uint16_t mutes, int fillEveryBars)
{
    for (int v = 0; v < kVoiceCount; ++v)
    {
        seq.setAttribute (perLane ("length", v), s.length[v]);
        seq.setAttribute (perLane ("rate", v), s.rate[v]);
    }
    seq.setAttribute ("bpm", s.bpm);
    seq.setAttribute ("swing", s.swing);
    seq.setAttribute ("accentAmount", s.accentAmount);
    seq.setAttribute ("mutes", int (mutes));
    seq.setAttribute ("solos", int (s.solos));
    seq.setAttribute ("enabled", s.enabled ? 1 : 0);
    for (int v = 0; v < kVoiceCount; ++v)
        seq.setAttribute (perLane ("lane", v), juce::String (hexText (s.lane[v], 16)));
    for (int v = 0; v < kVoiceCount; ++v)
        seq.setAttribute (perLane ("accent", v), juce::String (hexText (s.accent[v], 16)));
    for (int v = 0; v < kVoiceCount; ++v)
        if (! allDefaultVelocity (s.vel[v], kMaxSteps))
            seq.setAttribute (perLane ("vel", v), juce::String (hexBytes (s.vel[v], kMaxSteps)));
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // Accents are written only beside a non-empty fill, which loses nothing since the reader
        // masks them with the fill. Fill velocities are tested separately, so edited ones survive
        // while the fill is empty.
        if (s.fill[v] != 0)
        {
            seq.setAttribute (perLane ("fill", v), juce::String (hexText (s.fill[v], 4)));
            if (s.fillAccent[v] != 0)
                seq.setAttribute (perLane ("fillacc", v), juce::String (hexText (s.fillAccent[v], 4)));
        }
        if (! allDefaultVelocity (s.fillVel[v], kFillSteps))
            seq.setAttribute (perLane ("fillvel", v), juce::String (hexBytes (s.fillVel[v], kFillSteps)));
    }
    // Zero is left out because the reader starts from zero.
    if (fillEveryBars != 0)
        seq.setAttribute ("fillEvery", fillEveryBars);
}

std::optional<ValidatedState> validateState (const juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters)
{
    if (root.getTagName() != kRootType.toString())
        return std::nullopt;
    // A state with a version above kStateVersion is refused rather than partly read.
    const auto version = integer (root, stateAttribute::version, 1, kStateVersion);
    if (! version)
        return std::nullopt;

    const auto* seq = childNamed (root, kSequencerType);
    if (seq == nullptr)
        return std::nullopt;

    ValidatedState result;
    SequencerState& s = result.sequencer;
    const auto mutes = integer (*seq, "mutes", 0, kAllVoicesMask);
    // Missing solos mean none, but a present and malformed value still refuses the state.
    const auto solos = seq->hasAttribute ("solos") ? integer (*seq, "solos", 0, kAllVoicesMask) : std::optional<int> (0);
    const juce::String enabled = seq->getStringAttribute ("enabled");
    const auto swing = within (*seq, "swing", kStraightSwing, kMaxSwing);
    const auto bpm = within (*seq, "bpm", kMinBpm, kMaxBpm);
    if (! mutes || ! solos || (enabled != "0" && enabled != "1") || ! swing || ! bpm)
        return std::nullopt;
    // Version 1 states keep this default; from version 2 on the attribute is required.
    s.accentAmount = kDefaultAccentAmount;
    if (*version >= 2)
    {
        const auto accent = within (*seq, "accentAmount", 0.0, 1.0);
        if (! accent)
            return std::nullopt;
        s.accentAmount = *accent;
    }
    s.bpm = *bpm;
    s.swing = *swing;
    s.enabled = enabled == "1";
    s.solos = std::uint16_t (*solos);
    s.mutes = std::uint16_t (*mutes);
    result.mutes = std::uint16_t (*mutes);
    if (! readLanes (*seq, *version, s))
        return std::nullopt;
    if (seq->hasAttribute ("fillEvery"))
    {
        const auto every = integer (*seq, "fillEvery", 0, 16);
        // Zero is accepted as it stands; any other bar count must match one of the parameter's
        // choices.
        if (! every || (*every != 0 && fillEveryChoiceForBars (*every) == 0))
            return std::nullopt;
        result.fillEveryBars = *every;
    }
    s.fillEvery = result.fillEveryBars;

    // the parameters: every one apart from the switches, each once, each within its range
    result.tree = juce::ValueTree::fromXml (root);
    // Removes only the first sequencer child, the one read above. A second one stays and is
    // refused below by the type check.
    result.tree.removeChild (result.tree.getChildWithName (kSequencerType), nullptr);
    // Runs backwards because removing a child shifts the indices of those after it.
    for (int i = result.tree.getNumChildren(); --i >= 0;)
        if (isSwitch (result.tree.getChild (i).getProperty ("id").toString()))
            result.tree.removeChild (i, nullptr);

    std::set<juce::String> seen;
    // A ValueTree is a handle to shared data, so setting a property on this copy changes
    // result.tree.
    for (auto child : result.tree)
    {
        if (! child.hasType (kParamType))
            return std::nullopt;
        const juce::String id = child.getProperty ("id").toString();
        const auto* param = parameters.getParameter (id);
        // Insertion fails for an id already seen, so duplicates are refused along with unknown
        // ids.
        if (param == nullptr || ! seen.insert (id).second)
            return std::nullopt;
        double value = 0.0;
        if (! parseDecimal (child.getProperty ("value").toString().toRawUTF8(), value))
            return std::nullopt;
        const auto range = param->getNormalisableRange();
        // Both ends of the range are allowed, and the value is in the parameter's own units, not
        // normalised to 0 .. 1.
        if (value < double (range.start) || value > double (range.end))
            return std::nullopt;
        // the number as read here, so that nothing reads the text again with another parser
        child.setProperty ("value", value, nullptr);
    }
    // The ids are known and distinct by now, so a lower count means a parameter is missing.
    if (int (seen.size()) != kDefinitionCount)
        return std::nullopt;

    sanitise (s);
    return result;
}

double numberAttribute (const juce::XmlElement& e, const char* name, double fallback)
{
    // No range is applied here, so a caller that needs limits must clamp the result.
    return number (e, name).value_or (fallback);
}

juce::String parameterCountMismatch (const juce::XmlElement& root)
{
    int count = 0;
    for (const auto* child : root.getChildIterator())
        if (child->getTagName() == kParamType.toString() && ! isSwitch (child->getStringAttribute ("id")))
            ++count;
    // Equal counts give an empty string even though the state was refused, since the cause then
    // lies elsewhere. Duplicate and unknown ids are counted too.
    if (count == kDefinitionCount)
        return {};
    return "Zelto: saved state not loaded: it holds " + juce::String (count) + " parameters, this version has "
           + juce::String (kDefinitionCount);
}

} // namespace zelto
