/*
 * Applies, stores and names drum kits, each a list of values for a fixed set of sound parameters.
 * Kit values from the factory table or a file go through completeKitValues, which turns a partial
 * list into one value per sound parameter in constructor order. That list is pushed to the
 * parameters and also kept as the reference in the current descriptor. Whether a kit counts as
 * edited is not tracked on change but found by comparing the live parameters with that reference.
 * The descriptor is shared state under lock_. Operations return an empty string on success and a
 * message otherwise.
 */
#include "KitLibrary.h"

#include "UserFiles.h"

#include <algorithm>
#include <cmath>

namespace zelto
{

namespace
{
// These kind strings are handed out by currentKit and compared again in restoreKitDescriptor and
// selectKit, so a changed spelling would no longer match a kind kept by a caller.
const char* const kFactory = "factory";
const char* const kUser = "user";
const char* const kCustom = "custom";
const char* const kKitNotFound = "Kit not found";
const char* const kCantSave = "Can't save the kit";

struct FactoryEntry
{
    const char* id;
    int value;
};

struct FactoryKit
{
    const char* name;
    std::vector<FactoryEntry> entries; // completed with the defaults
};

// Row 0 is the kit resetToFactoryKit names, and row numbers are shared with factoryKitNames. Kits
// are looked up by exact name, so renaming one makes restoreKitDescriptor fall back to custom for
// the old name. An id that is not a sound parameter is dropped silently in completeKitValues.
const std::vector<FactoryKit>& factoryKits()
{
    static const std::vector<FactoryKit> kits {
        { "Factory Zelto", {} },
        { "Dry Room",
          { { "bd_decay", 30 }, { "bd_level", 70 }, { "sd_decay", 28 }, { "sd_snappy", 80 }, { "sd_level", 70 },
            { "rs_decay", 24 }, { "hh_decay", 40 }, { "hh_pan", 74 },   { "cy_decay", 44 },  { "cy_pan", 54 },
            { "ma_decay", 28 }, { "ma_pan", 80 },   { "cl_decay", 34 }, { "cl_pan", 50 },    { "hb_decay", 38 },
            { "hb_pan", 78 },   { "lb_decay", 38 }, { "lb_pan", 50 },   { "lc_decay", 44 },  { "cb_decay", 30 },
            { "tb_decay", 60 }, { "gu_decay", 48 }, { "mb_decay", 40 }, { "comp", 40 } } },
        { "Tape Disco",
          { { "bd_tune", 58 },  { "bd_decay", 56 },  { "bd_drive", 10 },    { "bd_dist_type", 2 }, { "sd_decay", 50 },
            { "sd_snappy", 74 }, { "sd_rev", 46 },   { "hh_tune", 72 },     { "hh_decay", 50 },    { "hh_pan", 76 },
            { "cy_rev", 30 },   { "cy_pan", 52 },    { "cl_dly", 52 },      { "cl_pan", 44 },      { "cb_dly", 44 },
            { "cb_pan", 84 },   { "tb_pan", 82 },    { "tb_rev", 20 },      { "ma_pan", 44 },      { "rev_decay", 64 },
            { "rev_tone", 70 }, { "dly_time", 7 },   { "dly_pp", 1 },       { "dly_fdbk", 56 },    { "dly_tone", 40 },
            { "dly_level", 70 }, { "master_dist", 3 }, { "master_drive", 4 }, { "comp", 8 },       { "volume", 98 } } },
        { "Bossa Night",
          { { "bd_decay", 36 },  { "bd_level", 58 }, { "sd_snappy", 44 }, { "sd_level", 52 },  { "sd_rev", 40 },
            { "rs_rev", 60 },    { "rs_pan", 50 },   { "hh_decay", 46 },  { "hh_level", 52 },  { "hh_pan", 76 },
            { "cy_level", 50 },  { "cy_rev", 40 },   { "ma_pan", 86 },    { "ma_rev", 30 },    { "cl_level", 58 },
            { "cl_rev", 64 },    { "cl_pan", 40 },   { "hb_tune", 61 },   { "hb_decay", 58 },  { "hb_level", 76 },
            { "hb_pan", 88 },    { "hb_rev", 36 },   { "lb_tune", 61 },   { "lb_decay", 58 },  { "lb_level", 76 },
            { "lb_pan", 40 },    { "lb_rev", 36 },   { "lc_tune", 60 },   { "lc_decay", 66 },  { "lc_level", 76 },
            { "lc_pan", 56 },    { "lc_rev", 36 },   { "cb_level", 52 },  { "gu_pan", 78 },    { "gu_rev", 30 },
            { "rev_decay", 100 }, { "rev_tone", 28 }, { "rev_hpf", 50 },  { "rev_level", 90 }, { "vel_depth", 100 },
            { "volume", 104 } } },
        { "Iron Rhythm",
          { { "bd_tune", 60 },     { "bd_drive", 30 },  { "bd_dist_type", 5 }, { "sd_decay", 36 },
            { "sd_snappy", 96 },   { "sd_drive", 36 },  { "sd_dist_type", 6 }, { "sd_level", 92 },
            { "sd_rev", 30 },      { "rs_drive", 36 },  { "rs_dist_type", 3 }, { "hh_tune", 84 },
            { "hh_decay", 44 },    { "hh_drive", 20 },  { "hh_dist_type", 1 }, { "cy_tune", 80 },
            { "cb_tune", 74 },     { "cb_level", 80 },  { "cb_drive", 24 },    { "cb_dist_type", 5 },
            { "cb_rev", 26 },      { "cb_pan", 46 },    { "mb_tune", 78 },     { "mb_decay", 64 },
            { "mb_level", 82 },    { "mb_drive", 22 },  { "mb_dist_type", 3 }, { "mb_rev", 30 },
            { "mb_pan", 82 },      { "tb_pan", 78 },    { "rev_decay", 30 },   { "rev_tone", 100 },
            { "rev_hpf", 88 },     { "rev_level", 80 }, { "master_dist", 2 },  { "master_drive", 3 },
            { "comp", 10 },        { "volume", 76 } } },
    };
    return kits;
}

// The name of an imported file without folders and without its extension.
juce::String nameFromFileName (const juce::String& fileName)
{
    // Both separators are cut, whatever the platform, since the name may come from another system:
    // "C:\kits\Dub.v2.kit" gives "Dub.v2". A bare ".kit" gives an empty name, which importKitData
    // replaces.
    const auto base = fileName.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
    return base.containsChar ('.') ? base.upToLastOccurrenceOf (".", false, false) : base;
}
} // namespace

// An empty folder_ means there is no kit storage: kitFileFor then returns an empty File, so
// readKitFile reports kKitNotFound. The order of soundParameterIds becomes the order of each
// completed or captured list, which sameKitValues relies on because it compares position by
// position.
KitLibrary::KitLibrary (juce::AudioProcessorValueTreeState& tree, const std::vector<juce::String>& soundParameterIds,
                        KitFolder folder)
    : folder_ (folder == KitFolder::standard ? settingsFolder().getChildFile ("Kits") : juce::File())
{
    for (const auto& id : soundParameterIds)
    {
        // The assertion only stops debug builds; in a release build an unknown id is left out, so
        // sound_ can be shorter than the list passed in.
        auto* parameter = tree.getParameter (id);
        jassert (parameter != nullptr);
        if (parameter == nullptr)
            continue;
        const auto& range = parameter->getNormalisableRange();
        // getDefaultValue is normalised, so it is converted to the parameter's own units first.
        // Rounding matches what captureKitValues does to live values.
        const auto defaultValue = (float) roundHalfEven (double (parameter->convertFrom0to1 (parameter->getDefaultValue())));
        // Must come before the push_back: the size at this moment is the index the new entry will
        // get.
        index_.emplace (id, (int) sound_.size());
        sound_.push_back ({ id, parameter, range.start, range.end, defaultValue });
    }

    // Needs sound_ complete, because the reference is built from it. Only the descriptor is set
    // here; the parameters are not written.
    resetToFactoryKit();
}

const juce::StringArray& KitLibrary::factoryKitNames()
{
    static const juce::StringArray names = [] {
        juce::StringArray n;
        for (const auto& kit : factoryKits())
            n.add (kit.name);
        return n;
    }();
    return names;
}

// ---------------------------------------------------------------------------------------------------
// Values

int KitLibrary::soundIndex (const juce::String& id) const
{
    // Returns -1 for an id outside the sound parameters, which callers use to skip it.
    const auto found = index_.find (id);
    return found != index_.end() ? found->second : -1;
}

// Returns exactly one finite, whole value per entry of sound_, in that order, whatever the input
// holds. Ids without an entry get the default, so an empty input gives the default kit. Unknown
// ids are ignored.
KitValues KitLibrary::completeKitValues (const KitValues& values) const
{
    // the last entry of each id counts
    std::vector<const KitValue*> last (sound_.size(), nullptr);
    for (const auto& v : values)
        if (const int i = soundIndex (v.id); i >= 0)
            last[size_t (i)] = &v;

    // The pointers in last refer to elements of values, which must stay unchanged until the loop
    // below is done.
    KitValues completed;
    completed.reserve (sound_.size());
    for (size_t i = 0; i < sound_.size(); ++i)
    {
        const auto& p = sound_[i];
        // A NaN or infinite last entry gives the default, not an earlier entry of the same id.
        // Finite values are clamped before rounding: with a range of 0 .. 127, 130 becomes 127 and
        // 63.5 becomes 64.
        double value = double (p.defaultValue);
        if (last[i] != nullptr && std::isfinite (last[i]->value))
            value = juce::jlimit ((double) p.minimum, (double) p.maximum, (double) last[i]->value);
        completed.push_back ({ p.id, (float) roundHalfEven (value) });
    }
    return completed;
}

// Reads the live parameters in the order of sound_. Rounding removes the small errors of the trip
// through 0 .. 1, so an untouched parameter compares equal to its reference.
KitValues KitLibrary::captureKitValues() const
{
    KitValues captured;
    captured.reserve (sound_.size());
    for (const auto& p : sound_)
        captured.push_back ({ p.id, (float) roundHalfEven (double (p.parameter->convertFrom0to1 (p.parameter->getValue()))) });
    return captured;
}

// Since the list is completed first, a partial kit also resets the parameters it does not mention
// to their defaults.
void KitLibrary::applyKitValues (const KitValues& values)
{
    const auto completed = completeKitValues (values);
    for (size_t i = 0; i < sound_.size(); ++i)
    {
        auto* parameter = sound_[i].parameter;
        const float normalised = parameter->convertTo0to1 (completed[i].value);
        // Skips parameters already in place, so the host gets no needless change. In a linear 0 ..
        // 127 range one step is 1/127, about 0.0079 normalised, far above this tolerance, so a
        // real step is not lost.
        if (std::fabs (parameter->getValue() - normalised) < 1.0e-6f)
            continue;
        // The begin and end calls let the host treat the write as one complete edit, for instance
        // when recording automation.
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (normalised);
        parameter->endChangeGesture();
    }
}

// A row outside the table gives an empty list, not the defaults; a valid row gives the complete
// kit. Row 0 has no entries and so is purely the default values.
KitValues KitLibrary::factoryKitValues (int row) const
{
    if (row < 0 || row >= (int) factoryKits().size())
        return {};
    KitValues entries;
    for (const auto& e : factoryKits()[size_t (row)].entries)
        entries.push_back ({ e.id, (float) e.value });
    return completeKitValues (entries);
}

// ---------------------------------------------------------------------------------------------------
// The descriptor

KitLibrary::Descriptor KitLibrary::custom()
{
    // Has no reference, so currentKit always reports it as edited.
    return { kCustom, "Custom", false, {}, false };
}

// Takes the descriptor by value so that the caller's reference list can be moved in, and the lock
// is held only for the move.
void KitLibrary::setDescriptor (Descriptor descriptor)
{
    const juce::ScopedLock sl (lock_);
    current_ = std::move (descriptor);
}

// Edited starts as true and is cleared only when a reference exists, forcedEdited is off and the
// live values match. Turning a knob away and back therefore clears it again.
KitDescriptor KitLibrary::currentKit() const
{
    const juce::ScopedLock sl (lock_);
    KitDescriptor kit { current_.kind, current_.name, true };
    if (! current_.forcedEdited && current_.hasReference)
        kit.edited = ! sameKitValues (captureKitValues(), current_.reference);
    return kit;
}

// Changes only what the current kit is called and compared with. Parameters that differ from the
// defaults stay as they are and make the kit show as edited.
void KitLibrary::resetToFactoryKit()
{
    setDescriptor ({ kFactory, factoryKits()[0].name, true, factoryKitValues (0), false });
}

// Rebuilds the descriptor around parameters that already hold their values; it writes none of
// them. For a kit that can still be found, the edited argument is ignored because comparing with
// the fresh reference gives the answer. Any other kind, or a user kit whose name is empty once
// sanitised, leads to the search by values.
void KitLibrary::restoreKitDescriptor (const juce::String& kind, const juce::String& name, bool edited)
{
    if (kind == kFactory)
    {
        const int row = factoryKitNames().indexOf (name);
        setDescriptor (row >= 0 ? Descriptor { kFactory, name, true, factoryKitValues (row), false } : custom());
        return;
    }

    if (kind == kUser && sanitiseKitName (name).isNotEmpty())
    {
        // When the kit can't be read, the current parameters become the reference. With edited
        // false the kit starts as unedited and later changes still show; with edited true it stays
        // edited until another descriptor is set.
        const auto kit = readKitFile (name);
        if (kit.error.isEmpty())
            setDescriptor ({ kUser, kit.name, true, completeKitValues (kit.values), false });
        else
            // the file is gone: the kit keeps its name and the edited state it was saved with
            setDescriptor ({ kUser, sanitiseKitName (name), true, captureKitValues(), edited });
        return;
    }

    if (kind == kCustom)
    {
        setDescriptor (custom());
        return;
    }

    // Nothing usable was saved: name the kit whose values the parameters hold, if any.
    const auto current = captureKitValues();
    // Factory kits are tried first, so a user kit with identical values is reported under the
    // factory name.
    for (int row = 0; row < kFactoryKitCount; ++row)
    {
        auto values = factoryKitValues (row);
        if (sameKitValues (current, values))
        {
            setDescriptor ({ kFactory, factoryKitNames()[row], true, std::move (values), false });
            return;
        }
    }
    for (const auto& userName : listUserKits())
    {
        // An unreadable file is passed over so that it can't end the search.
        const auto kit = readKitFile (userName);
        if (kit.error.isNotEmpty())
            continue;
        auto values = completeKitValues (kit.values);
        if (sameKitValues (current, values))
        {
            setDescriptor ({ kUser, kit.name, true, std::move (values), false });
            return;
        }
    }
    setDescriptor (custom());
}

// ---------------------------------------------------------------------------------------------------
// The kit folder

juce::File KitLibrary::kitFileFor (const juce::String& name) const
{
    if (folder_ == juce::File())
        return {};
    // a sanitised name has no separator and starts with neither "." nor "~": it stays in the folder
    return folder_.getChildFile (sanitiseKitName (name) + kKitExtension);
}

// Reads the folder on each call, so files added or removed outside the program are seen. A missing
// folder gives an empty list and is not created here.
juce::StringArray KitLibrary::listUserKits() const
{
    const auto folder = kitFolder();
    if (folder == juce::File() || ! folder.isDirectory())
        return {};

    juce::StringArray names;
    for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + kKitExtension))
        if (! file.getFileName().startsWithChar ('.'))
            names.add (file.getFileNameWithoutExtension());

    // Natural order puts "Kit 2" before "Kit 10". Names equal apart from letter case are then
    // ordered by an exact comparison, which keeps the result independent of the order the folder
    // is read in.
    std::sort (names.begin(), names.end(), [] (const juce::String& a, const juce::String& b) {
        const int natural = a.compareNatural (b, false);
        return natural != 0 ? natural < 0 : a.compare (b) < 0;
    });
    return names;
}

// Returns the spelling on disk, or an empty string when there is none. Ignoring case makes "dub"
// find "Dub" on file systems that tell them apart too; with several spellings the first in list
// order wins.
juce::String KitLibrary::findStoredKitName (const juce::String& name) const
{
    const auto wanted = sanitiseKitName (name);
    if (wanted.isEmpty())
        return {};
    for (const auto& stored : listUserKits())
        if (stored.equalsIgnoreCase (wanted))
            return stored;
    return {};
}

// On failure only the error is set, with no partial name or values. The values come back as the
// file holds them, so callers complete them before use.
KitReadResult KitLibrary::readKitFile (const juce::String& name) const
{
    KitReadResult result;
    const auto stored = findStoredKitName (name);
    const auto spelling = stored.isNotEmpty() ? stored : name;
    juce::MemoryBlock bytes;
    if (sanitiseKitName (spelling).isEmpty() || kitFileFor (spelling) == juce::File()
        || ! readWholeFile (kitFileFor (spelling), kMaxKitFileBytes, bytes))
    {
        result.error = kKitNotFound;
        return result;
    }

    result = parseKitText (textFromBytes (bytes.getData(), bytes.getSize()));
    // The file name overrides the name inside the text, so a kit renamed in the folder appears
    // under its new name and can be found by it again.
    if (result.error.isEmpty())
        result.name = kitFileFor (spelling).getFileNameWithoutExtension();
    else
        result = { {}, {}, result.error };
    return result;
}

// Creates the folder on the first save. A kit already stored under this name is overwritten, so a
// caller that must not replace one has to choose a free name first, as importKitData does.
bool KitLibrary::writeKitFile (const juce::String& name, const KitValues& values)
{
    const auto n = sanitiseKitName (name);
    const auto folder = kitFolder();
    if (n.isEmpty() || folder == juce::File())
        return false;
    if (! folder.isDirectory() && folder.createDirectory().failed())
        return false;

    // a stored kit whose name differs only in letter case is replaced by this one
    const auto old = findStoredKitName (n);
    const auto otherSpelling = old.isNotEmpty() && old != n ? kitFileFor (old) : juce::File();
    return replaceFileWithText (kitFileFor (n), formatKitText (n, values), otherSpelling);
}

bool KitLibrary::removeKitFile (const juce::String& name)
{
    const auto old = findStoredKitName (name);
    return old.isNotEmpty() && kitFileFor (old).deleteFile();
}

// ---------------------------------------------------------------------------------------------------
// Operations

juce::String KitLibrary::selectKit (const juce::String& kind, const juce::String& name)
{
    // For factory and user kits alike, failure returns before anything is applied, leaving
    // parameters and descriptor untouched. A kind other than factory is read as a user kit.
    if (kind == kFactory)
    {
        const int row = factoryKitNames().indexOf (name);
        if (row < 0)
            return kKitNotFound;
        // The same list is applied and then moved into the descriptor, so the move has to come
        // last. The kit then reads as unedited.
        auto values = factoryKitValues (row);
        applyKitValues (values);
        setDescriptor ({ kFactory, name, true, std::move (values), false });
        return {};
    }

    const auto kit = readKitFile (name);
    if (kit.error.isNotEmpty())
        return kit.error;
    auto values = completeKitValues (kit.values);
    applyKitValues (values);
    setDescriptor ({ kUser, kit.name, true, std::move (values), false });
    return {};
}

// Walks one ring made of the factory kits followed by the sorted user kits. A direction of 1 or
// more goes forward, 0 or less goes back.
juce::String KitLibrary::stepKit (int direction)
{
    struct Entry
    {
        juce::String kind, name;
    };
    std::vector<Entry> entries;
    for (const auto& name : factoryKitNames())
        entries.push_back ({ kFactory, name });
    for (const auto& name : listUserKits())
        entries.push_back ({ kUser, name });

    // Works on a copy so that the lock is not held while selectKit reads files and notifies the
    // host.
    Descriptor current;
    {
        const juce::ScopedLock sl (lock_);
        current = current_;
    }

    int found = -1;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].kind == current.kind && entries[i].name.equalsIgnoreCase (current.name))
            found = (int) i;

    // Never zero, as the factory table has five rows. With two user kits the count is 7: forward
    // from 6 gives 7 % 7 = 0, back from 0 gives 6 % 7 = 6. Adding count before subtracting keeps
    // the remainder from going negative. A custom or vanished kit has no place in the ring, so
    // stepping starts at either end.
    const int count = (int) entries.size();
    int next = 0;
    if (found >= 0)
        next = direction >= 1 ? (found + 1) % count : (found + count - 1) % count;
    else
        next = direction >= 1 ? 0 : count - 1;
    return selectKit (entries[size_t (next)].kind, entries[size_t (next)].name);
}

// Only a user kit can be saved in place; factory and custom kits return a message instead. The
// name is copied out so that the lock is free during the file write.
juce::String KitLibrary::saveKit()
{
    juce::String name;
    {
        const juce::ScopedLock sl (lock_);
        if (current_.kind != kUser)
            return "Save as new";
        name = current_.name;
    }
    return saveKitAs (name);
}

// The captured values go both to the file and into the reference, so the kit is unedited right
// after saving. If the write fails, the descriptor keeps its previous kit.
juce::String KitLibrary::saveKitAs (const juce::String& name)
{
    const auto n = sanitiseKitName (name);
    if (n.isEmpty())
        return "Name the kit";
    auto values = captureKitValues();
    if (! writeKitFile (n, values))
        return kCantSave;
    setDescriptor ({ kUser, n, true, std::move (values), false });
    return {};
}

juce::String KitLibrary::deleteKit (const juce::String& name)
{
    // Looked up before the removal, because afterwards the name can no longer be found. It may
    // differ from name in case or through sanitising, hence the two comparisons below.
    const auto stored = findStoredKitName (name);
    if (! removeKitFile (name))
        return "Can't delete the kit";

    // Deleting the current kit leaves the sound alone: the parameters keep their values and only
    // the descriptor becomes custom.
    const juce::ScopedLock sl (lock_);
    if (current_.kind == kUser && (current_.name.equalsIgnoreCase (name) || current_.name.equalsIgnoreCase (stored)))
        current_ = custom();
    return {};
}

// finalName is filled only when the kit ends up selected, and may differ from the name in the
// file. A parse error returns before anything is written or selected.
juce::String KitLibrary::importKitData (const juce::String& fileName, const juce::MemoryBlock& bytes,
                                        juce::String& finalName)
{
    finalName = {};
    const auto text = textFromBytes (bytes.getData(), bytes.getSize());
    const auto kit = fileName.endsWithIgnoreCase (kPresetExtension) ? parsePresetAsKit (text) : parseKitText (text);
    if (kit.error.isNotEmpty())
        return kit.error;

    // The name in the data comes first, then the file's own name, then a fixed one, so the steps
    // below never see an empty name.
    auto name = kit.name;
    if (name.isEmpty())
        name = sanitiseKitName (nameFromFileName (fileName));
    if (name.isEmpty())
        name = "Imported kit";

    // Completed before comparing and writing, so a partial import equals a stored kit that spells
    // out the same defaults, and the file written holds the full set.
    const auto values = completeKitValues (kit.values);

    // the same kit imported again: select the stored one instead of keeping it twice
    if (const auto existing = findStoredKitName (name); existing.isNotEmpty())
    {
        // Only the stored kit of this name is compared. If it can't be read or its values differ,
        // it is kept and the import gets another name, such as "Dub 2" beside "Dub".
        const auto stored = readKitFile (existing);
        if (stored.error.isEmpty() && sameKitValues (completeKitValues (stored.values), values))
        {
            const auto result = selectKit (kUser, existing);
            if (result.isEmpty())
                finalName = existing;
            return result;
        }
    }

    // never over a stored kit: the first free "name 2", "name 3" …
    const auto unique = uniqueKitName (name, listUserKits());
    if (unique.isEmpty() || ! writeKitFile (unique, values))
        return kCantSave;
    // Goes through the file just written, so the selected name and values are those a later
    // selection would give.
    const auto result = selectKit (kUser, unique);
    if (result.isEmpty())
        finalName = unique;
    return result;
}

// Uses the live parameters, not the reference, so unsaved edits are in the text. It works for
// factory and custom kits too, under their current names.
juce::String KitLibrary::kitFileText() const
{
    juce::String name;
    {
        const juce::ScopedLock sl (lock_);
        name = current_.name;
    }
    return formatKitText (name, captureKitValues());
}

} // namespace zelto
