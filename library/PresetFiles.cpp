/*
 * Turns an instrument's state into preset and sound documents and applies such documents back to
 * it. Writing starts with writeHeader, adds the content of the kind and ends in documentBytes.
 * Reading decodes the bytes with textOf and passes them to readHeader, whose null root means its
 * error text becomes the reply. Nothing is kept between calls: each one works on the Instrument it
 * is given, and failure shows as an empty block or as a reply with only a message.
 */
#include "PresetFiles.h"

#include "KitFiles.h"
#include "ParameterText.h"
#include "UserFiles.h"

#include <cmath>
#include <vector>

#ifndef JucePlugin_VersionString
 #error "PresetFiles is built into the plug-in's shared code, which defines the program version"
#endif

namespace zelto
{

namespace
{
const char* const kRootTag = "Fennick";
const char* const kProduct = "Zelto";
const char* const kParamTag = "PARAM";

// Linear search by exact id. Parameters that are not ranged are passed over, since callers need
// the conversion between normalised and own units. The result still belongs to the processor.
juce::RangedAudioParameter* findParameter (juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

juce::String textOf (const juce::MemoryBlock& bytes)
{
    return textFromBytes (bytes.getData(), bytes.getSize());
}
} // namespace

juce::String defaultPresetFileName()
{
    return juce::String (kProduct) + " " + kPresetKind + kPresetFileExtension;
}

juce::String defaultSoundFileName (const Instrument& instrument, int voice)
{
    return juce::String (kProduct) + " " + instrument.voiceNameOf (voice) + kSoundFileExtension;
}

std::unique_ptr<juce::XmlElement> writeHeader (const juce::String& kind)
{
    auto root = std::make_unique<juce::XmlElement> (kRootTag);
    root->setAttribute ("format", kDocumentFormat);
    root->setAttribute ("product", kProduct);
    root->setAttribute ("kind", kind);
    root->setAttribute ("version", JucePlugin_VersionString);
    return root;
}

HeaderRead readHeader (const juce::String& text, const juce::String& kind, const juce::String& label)
{
    HeaderRead result;
    auto root = parseUntrustedXml (text);
    // XML names are case-sensitive: "fennick" is another document
    if (root == nullptr || root->getTagName() != kRootTag
        || root->getStringAttribute ("product") != kProduct || root->getStringAttribute ("kind") != kind)
    {
        result.error = juce::String ("Not a ") + kProduct + " " + label;
        return result;
    }

    // missing or not a number reads as 0
    double format = 0.0;
    // Resetting to 0 sends an unreadable format to the "Damaged" branch. The range is open to
    // minor steps: "1.5" loads, "2" is newer, "0.9" is damaged.
    if (! parseDecimal (root->getStringAttribute ("format").toRawUTF8(), format))
        format = 0.0;
    if (format >= 2.0)
        result.error = juce::String ("Made by a newer ") + kProduct;
    else if (format < 1.0)
        result.error = "Damaged " + label;
    else
        result.root = std::move (root);
    return result;
}

juce::MemoryBlock documentBytes (const juce::XmlElement& root)
{
    const auto text = root.toString(); // declaration, blank line, indented, "\r\n"
    return { text.toRawUTF8(), text.getNumBytesAsUTF8() };
}

juce::MemoryBlock presetDocument (Instrument& instrument)
{
    auto preset = instrument.presetXml();
    if (preset == nullptr)
        return {};
    auto root = writeHeader (kPresetKind);
    // The root takes ownership of the child, hence the release.
    root->addChildElement (preset.release());
    return documentBytes (*root);
}

juce::MemoryBlock soundDocument (Instrument& instrument, int voice)
{
    if (voice < 0 || voice >= instrument.voiceCount())
        return {};
    auto root = writeHeader (kSoundKind);
    root->setAttribute ("voice", instrument.voiceIdOf (voice));
    // For people reading the file: parseSound finds the voice by its id and does not look at the
    // name.
    root->setAttribute ("name", instrument.voiceNameOf (voice));
    for (const auto& id : instrument.voiceParameterIds (voice))
    {
        auto* parameter = findParameter (instrument.processor(), id);
        // An id without a ranged parameter is left out here, whereas parseSound refuses a file
        // that holds one.
        if (parameter == nullptr)
            continue;
        const double value = double (parameter->convertFrom0to1 (parameter->getValue()));
        auto* param = root->createNewChildElement (kParamTag);
        param->setAttribute ("id", id);
        // Whole numbers are written without a fraction, so 64.0 becomes "64" while 0.5 stays a
        // double. The bound keeps the cast to int in range; 2147483647.0 itself already takes the
        // other branch.
        if (value == std::round (value) && std::abs (value) < 2147483647.0)
            param->setAttribute ("value", int (std::round (value)));
        else
            param->setAttribute ("value", value);
        param->setAttribute ("text", parameter->getCurrentValueAsText());
    }
    return documentBytes (*root);
}

juce::var parsePreset (Instrument& instrument, const juce::MemoryBlock& bytes)
{
    const auto header = readHeader (textOf (bytes), kPresetKind, kPresetKind);
    if (header.root == nullptr)
        return messageReply (header.error);

    // Points into header.root, so header must outlive the loadPresetXml call. Elements after this
    // one are ignored.
    const auto* state = header.root->getFirstChildElement();
    // the first element, whatever its tag; text between elements does not count
    while (state != nullptr && state->isTextElement())
        state = state->getNextElement();
    if (state == nullptr || ! instrument.loadPresetXml (*state))
        return messageReply ("Damaged preset");

    auto reply = messageReply ("Loaded");
    reply.getDynamicObject()->setProperty ("reload", true);
    return reply;
}

juce::var parseSound (Instrument& instrument, const juce::MemoryBlock& bytes)
{
    const auto notOurs = juce::String ("Not a ") + kProduct + " " + kSoundKind;
    const auto header = readHeader (textOf (bytes), kSoundKind, kSoundKind);
    if (header.root == nullptr)
        return messageReply (header.error);

    const auto voiceId = header.root->getStringAttribute ("voice");
    // Turns the stored id into this instrument's index; -1 remains when no voice has that id.
    int voice = -1;
    for (int v = 0; v < instrument.voiceCount(); ++v)
        if (instrument.voiceIdOf (v) == voiceId)
            voice = v;
    if (voice < 0)
        return messageReply (notOurs);

    const auto ids = instrument.voiceParameterIds (voice);
    struct Noted
    {
        juce::RangedAudioParameter* parameter;
        float normalised;
    };
    // The loop only collects, so its early returns have nothing to undo.
    std::vector<Noted> noted;
    for (auto* child : header.root->getChildIterator())
    {
        if (child->getTagName() != kParamTag)
            continue;
        const auto id = child->getStringAttribute ("id");
        // Entries for parameters outside this voice are skipped, not treated as damage.
        if (! ids.contains (id)) // exact, letter case included
            continue;
        auto* parameter = findParameter (instrument.processor(), id);
        double value = 0.0;
        if (parameter == nullptr || ! parseDecimal (child->getStringAttribute ("value").toRawUTF8(), value))
            return messageReply ("Damaged sound");
        const auto& range = parameter->getNormalisableRange();
        // Checked in the parameter's own units, ends included: for a range of 0 to 10, 10 passes
        // and 10.5 is refused. The conversion below snaps to a legal value and would hide the
        // error.
        if (value < double (range.start) || value > double (range.end))
            return messageReply ("Damaged sound");
        noted.push_back ({ parameter, parameter->convertTo0to1 (float (value)) });
    }
    if (noted.empty())
        return messageReply (notOurs);

    // Applied in file order, so the last entry wins when an id is repeated.
    for (const auto& n : noted)
    {
        // The gesture pair brackets each change, so a host can record it as one complete edit.
        n.parameter->beginChangeGesture();
        n.parameter->setValueNotifyingHost (n.normalised);
        n.parameter->endChangeGesture();
    }
    auto reply = messageReply ("Loaded");
    reply.getDynamicObject()->setProperty ("voice", voice);
    return reply;
}

} // namespace zelto
