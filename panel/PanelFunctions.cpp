/*
 * Carries out the calls a page makes by name and builds the state messages that go back to it.
 * call() first tries a table of commands that complete with no value, then the functions that
 * reply with data. Replies that come through a callback from a chooser or a file drag hold a weak
 * pointer to alive_ and are dropped once this object is gone. snapshot() describes the whole state
 * at once, while tick() sends the moving values plus the parameters and kit that differ from what
 * the last ticks remembered; forgetSent() resets part of that memory.
 */
#include "PanelFunctions.h"

#include "HexText.h"
#include "ParameterSet.h"
#include "PresetFiles.h"
#include "RhythmPatterns.h"
#include "UpdateChecker.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace zelto
{

namespace
{

constexpr int kMaxViewCharacters = 512;
constexpr int kParameterNameLength = 64;
const juce::Identifier kViewProperty ("view");

juce::var object() { return juce::var (new juce::DynamicObject()); }

// o must already hold a DynamicObject, as object() makes it, because the pointer is used without a
// test. A var refers to such an object by reference count, so the property is added to the one
// shared object.
void set (juce::var& o, const juce::Identifier& key, const juce::var& value)
{
    o.getDynamicObject()->setProperty (key, value);
}

// Exactly count two-digit hexadecimal values, or nothing.
template <std::size_t Count>
std::optional<std::array<std::uint8_t, Count>> hexValues (const juce::var& v)
{
    // A number is refused here instead of being converted to text, so 12 is not taken for the
    // digits "12".
    if (! v.isString())
        return std::nullopt;
    std::array<std::uint8_t, Count> values {};
    if (! parseHexBytes (v.toString().toStdString(), values.data(), Count))
        return std::nullopt;
    return values;
}

juce::String hexOf (const std::uint8_t* values, int count)
{
    return juce::String (hexBytes (values, std::size_t (count)));
}

juce::var numbers (const std::int32_t* values, int count)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated (count);
    for (int i = 0; i < count; ++i)
        list.add (values[i]);
    return list;
}

} // namespace

std::string escapedNote (const juce::String& text)
{
    // C1 controls, line and paragraph separators, and the marks that change text direction:
    // printed raw, they could break the line or reorder what a terminal shows.
    const auto hidden = [] (juce::juce_wchar c) {
        return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029
               || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    std::string out;
    int count = 0;
    char escape[16];
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++count)
    {
        // Reached only while text is left, so a note of exactly kMaxNoteCharacters characters gets
        // no ellipsis.
        if (count == kMaxNoteCharacters)
        {
            out += "\xE2\x80\xA6"; // "…"
            break;
        }
        const auto c = p.getAndAdvance();
        if (c < 0x20 || c == 0x7F)
        {
            std::snprintf (escape, sizeof escape, "\\x%02X", unsigned (c));
            out += escape;
        }
        else if (hidden (c))
        {
            std::snprintf (escape, sizeof escape, "\\u{%04X}", unsigned (c));
            out += escape;
        }
        else if (c == '\\')
            out += "\\\\";
        else
        {
            // write() stores the character's UTF-8 bytes and moves the pointer on without a
            // terminator, so the length comes from the distance between the pointers. A character
            // takes at most four bytes.
            char bytes[8];
            juce::CharPointer_UTF8 end (bytes);
            end.write (c);
            out.append (bytes, std::size_t (end.getAddress() - bytes));
        }
    }
    return out;
}

PanelFunctions::PanelFunctions (ZeltoProcessor& processor, PanelHost& host,
                                std::unique_ptr<FileChooserSeam> exchangeChoosers,
                                std::unique_ptr<FileChooserSeam> kitChoosers)
    : processor_ (processor),
      host_ (host),
      exchange_ (processor, std::move (exchangeChoosers)),
      porter_ (std::move (kitChoosers))
{
    // Parameters that are not ranged are skipped. The identifiers are made once here so that
    // tick() need not build them from text each time.
    for (auto* p : processor_.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p))
            ranged_.push_back ({ ranged, juce::Identifier (ranged->getParameterID()) });
    // Normalised values lie within 0 to 1, so -1 matches none of them and the first tick() lists
    // every parameter.
    lastParamValue_.assign (ranged_.size(), -1.0f);
}

PanelFunctions::~PanelFunctions()
{
    *alive_ = false;
}

// Null for an unknown id; the callers test for that before use.
juce::RangedAudioParameter* PanelFunctions::parameter (const juce::String& id) const
{
    return processor_.parameters().getParameter (id);
}

// Returns false only for a name that neither the table nor the chain after it knows, and done has
// not run then; PanelDispatch::handle() relies on this to settle the promise itself. For a known
// name done may run before this returns or later, from a callback.
bool PanelFunctions::call (const juce::String& name, const juce::Array<juce::var>& args, Completion done)
{
    using Args = juce::Array<juce::var>;
    // The functions that change something and complete with nothing: the fewest arguments each needs
    // (with fewer it does nothing) and what it does.
    struct Command
    {
        const char* name;
        int minArgs;
        // A plain function pointer is enough because the lambdas capture nothing. That lets the
        // static table serve every instance, with the object passed in as the first argument.
        void (*run) (PanelFunctions&, const Args&);
    };
    static const Command commands[] = {
        { "panelNote", 0,
          [] (PanelFunctions&, const Args& a) {
              std::fprintf (stderr, "Fennick panel: %s\n", escapedNote (a.isEmpty() ? juce::String() : a[0].toString()).c_str());
              std::fflush (stderr);
          } },
        { "viewState", 1,
          [] (PanelFunctions& f, const Args& a) {
              // Text that is too long, or a value that is not a string, leaves the stored view as
              // it was. The null undo manager keeps the change out of undo history.
              if (a[0].isString() && a[0].toString().length() <= kMaxViewCharacters)
                  f.processor_.parameters().state.setProperty (kViewProperty, a[0], nullptr);
          } },
        { "setParam", 2,
          [] (PanelFunctions& f, const Args& a) {
              // The host expects a normalised value, so 1.7 is pinned to 1.0. An unknown id or a
              // value that is not a number changes nothing.
              if (auto* p = f.parameter (a[0].toString()))
                  if (const auto value = pageNumber (a[1]))
                      p->setValueNotifyingHost (float (juce::jlimit (0.0, 1.0, *value)));
          } },
        { "gesture", 2,
          [] (PanelFunctions& f, const Args& a) {
              if (auto* p = f.parameter (a[0].toString()))
              {
                  // The page must send a true and later a false for the same parameter, since JUCE
                  // expects begin and end in pairs; the setParam calls between them form one
                  // gesture for the host.
                  if (bool (a[1]))
                      p->beginChangeGesture();
                  else
                      p->endChangeGesture();
              }
          } },
        { "seqLane", 5, [] (PanelFunctions& f, const Args& a) { f.seqLane (a); } },
        { "seqMutes", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto mask = pageInt (a[0]))
                  f.seqMutes (*mask);
          } },
        { "seqSolos", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto mask = pageInt (a[0]))
                  f.processor_.sequencer().setSolos (std::uint32_t (*mask));
          } },
        { "seqBpm", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto bpm = pageNumber (a[0]))
                  f.processor_.sequencer().setTempo (*bpm);
          } },
        { "seqSwing", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto swing = pageNumber (a[0]))
                  f.processor_.sequencer().setSwing (*swing);
          } },
        { "seqAccent", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto amount = pageNumber (a[0]))
                  f.processor_.sequencer().setAccentAmount (*amount);
          } },
        { "seqEnabled", 1, [] (PanelFunctions& f, const Args& a) { f.processor_.sequencer().setEnabled (bool (a[0])); } },
        { "fillPress", 0, [] (PanelFunctions& f, const Args&) { f.processor_.sequencer().pressFill(); } },
        { "fillEvery", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (const auto bars = pageInt (a[0]))
                  f.fillEvery (*bars);
          } },
        { "seqAnchor", 0, [] (PanelFunctions& f, const Args&) { f.processor_.sequencer().reAnchor(); } },
        { "transport", 1,
          [] (PanelFunctions& f, const Args& a) {
              // Any argument other than "play" stops the sequencer.
              if (a[0].toString() == "play")
                  f.processor_.sequencer().play();
              else
                  f.processor_.sequencer().stop();
          } },
        { "appAction", 0, [] (PanelFunctions& f, const Args& a) { f.host_.appAction (a.isEmpty() ? juce::String() : a[0].toString()); } },
        { "webKeys", 1,
          [] (PanelFunctions& f, const Args& a) {
              if (! f.host_.isStandalone())
                  f.host_.setWebKeys (bool (a[0]));
          } },
        { "update", 0,
          [] (PanelFunctions& f, const Args&) {
              if (auto* checker = f.processor_.updateChecker())
                  checker->openNotice();
          } },
        { "audition", 1,
          [] (PanelFunctions& f, const Args& a) {
              // An index outside the voices is pinned to the first or last voice, not ignored.
              if (const auto voice = pageInt (a[0]))
                  f.processor_.requestAudition (juce::jlimit (0, kVoiceCount - 1, *voice));
          } },
    };
    for (const auto& command : commands)
        if (name == command.name)
        {
            // With too few arguments the command is skipped, yet the call still completes and
            // counts as known, so the page's promise does not stay open. This check is also what
            // lets the table's functions index their required arguments directly.
            if (args.size() >= command.minArgs)
                command.run (*this, args);
            done (juce::var());
            return true;
        }

    const int n = args.size();
    if (name == "getState")
        done (snapshot());
    else if (name == "rhythmLanes")
        done (n >= 3 ? rhythmLanes (args) : juce::var());
    else if (name == "voiceWave")
        done (n >= 2 ? voiceWave (args) : juce::var());
    else if (name == "kits")
        kits (args, std::move (done));
    else if (name == "exchange")
    {
        // Must be weak: a shared copy held by the callback would keep the flag alive, and
        // expired() could not become true when this object goes.
        std::weak_ptr<bool> alive = alive_;
        exchange_.run (juce::var (args), [alive, done] (const juce::var& reply) {
            if (! alive.expired())
                done (reply);
        });
    }
    else if (name == "dragMidi")
    {
        // Without a file on disk there is nothing to drag, so the reply is false at once and the
        // host is not asked. Otherwise the reply waits for the host's answer.
        const auto path = processor_.writeDragMidi();
        if (path.isEmpty() || ! juce::File (path).existsAsFile())
            done (false);
        else
            host_.startFileDrag (path, [alive = std::weak_ptr<bool> (alive_), done] (bool started) {
                if (! alive.expired())
                    done (started);
            });
    }
    else
        return false;
    return true;
}

// Builds one lane edit from positional arguments: 0 lane, 1 and 2 step halves, 3 length, 4 rate, 5
// and 6 accent halves, 7 velocity text, 8 and 9 fill masks, 10 fill velocity text. The first five
// are required by the command table. Later parts that the call leaves out stay as a new LaneEdit
// has them. A bad number drops the whole edit, while bad velocity text drops only that part.
void PanelFunctions::seqLane (const juce::Array<juce::var>& args)
{
    const int n = args.size();
    // every number the call carries (lane, mask halves, length, rate, accent halves, fill masks)
    std::array<std::int64_t, 10> number {};
    // Stops at the array's ten slots, so the fill velocity text at index 10 is not read as a
    // number.
    for (int i = 0; i < juce::jmin (n, int (number.size())); ++i)
    {
        if (i == 7)
            continue; // the velocity text
        const auto v = pageInt64 (args[i]);
        if (! v)
            return; // an edit with a part that is not a number changes nothing
        number[std::size_t (i)] = *v;
    }
    // Pins instead of wrapping: 5000000000 becomes 2147483647 and not an unrelated small number
    // that could name a real lane.
    const auto pinnedInt = [&] (int i) { return int (juce::jlimit<std::int64_t> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), number[std::size_t (i)])); };
    // the low 32 bits of each half, as the page sends them
    const auto mask = [&] (int low, int high) {
        // Each half goes through 32 bits first, so -1 gives 32 set bits without spilling into the
        // other half. Widening must come before the shift, as shifting a 32-bit value by 32 is
        // undefined. Halves 1 and 2 set bits 0 and 33.
        return std::uint64_t (std::uint32_t (number[std::size_t (low)])) | (std::uint64_t (std::uint32_t (number[std::size_t (high)])) << 32);
    };

    LaneEdit edit;
    edit.lane = pinnedInt (0);
    edit.steps = mask (1, 2);
    edit.length = pinnedInt (3);
    edit.rate = pinnedInt (4);
    if (n >= 7)
        edit.accents = mask (5, 6);
    if (n >= 8)
        if (const auto values = hexValues<kMaxSteps> (args[7]))
        {
            // A single value outside 1 to 127 discards the whole row of velocities; the steps and
            // accents of the same call still apply.
            bool inRange = true;
            for (auto value : *values)
                inRange = inRange && value >= 1 && value <= 127;
            if (inRange)
                edit.vels = *values;
        }
    if (n >= 10)
        edit.fill = LaneEdit::FillMasks { std::uint16_t (number[8] & 0xFFFF), std::uint16_t (number[9] & 0xFFFF) };
    if (n >= 11)
        if (const auto values = hexValues<kFillSteps> (args[10]))
            edit.fillVels = *values; // the model keeps them within 1 … 127
    processor_.sequencer().setLane (edit);
}

void PanelFunctions::seqMutes (int mask)
{
    // Bit v stands for voice v, and every voice is written, so a clear bit unmutes. A mask of 5
    // mutes voices 0 and 2 and unmutes the rest.
    for (int v = 0; v < kVoiceCount; ++v)
        processor_.setSwitch (juce::String (kMutePrefix) + voiceId (v), (mask >> v) & 1 ? 1.0f : 0.0f, true);
}

void PanelFunctions::fillEvery (int bars)
{
    // The switch holds a choice index, not a bar count; sequencerObject() converts the index back
    // to bars.
    processor_.setSwitch (kFillEveryId, float (fillEveryChoiceForBars (bars)), true);
}

juce::var PanelFunctions::rhythmLanes (const juce::Array<juce::var>& args)
{
    int style = argInt (args[0]);
    int second = argInt (args[1]);
    const int ab = argInt (args[2]) != 0 ? 1 : 0;
    // An unusable style falls back to 0, not to the nearest limit. The second style has one more
    // valid value, so 17 is kept there but becomes 0 here.
    if (style < 0 || style > 16)
        style = 0;
    if (second < 0 || second > 17)
        second = 0;

    // The preview engine receives the same selection as text. The lanes in the reply come from
    // rhythmToLanes(), which gets the numbers directly.
    auto& engine = preview_.engine();
    engine.setParameter ("rhy_style", std::to_string (style).c_str());
    engine.setParameter ("rhy_style2", std::to_string (second).c_str());
    engine.setParameter ("rhy_ab", std::to_string (ab).c_str());

    const auto lanes = rhythmToLanes (style, second, ab);
    juce::Array<juce::var> steps, vels;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // One character per step: 0 for no hit, 1 for a hit, 2 for an accented hit. An accent bit
        // without a step bit stays 0. Steps 0b101 with accents 0b100 give "102" followed by zeros.
        std::string text (kMaxSteps, '0');
        for (int i = 0; i < kMaxSteps; ++i)
            if ((lanes.lane[v] >> i) & 1)
                text[std::size_t (i)] = ((lanes.accent[v] >> i) & 1) ? '2' : '1';
        steps.add (juce::String (text));
        vels.add (hexOf (lanes.vel[v], kMaxSteps));
    }
    auto result = object();
    set (result, "lanes", steps);
    set (result, "length", numbers (lanes.length, kVoiceCount));
    set (result, "rate", numbers (lanes.rate, kVoiceCount));
    set (result, "vels", vels);
    set (result, "inexact", int (lanes.inexact));
    set (result, "ticks", lanes.ticks);
    return result;
}

juce::var PanelFunctions::voiceWave (const juce::Array<juce::var>& args)
{
    const auto wave = preview_.voiceWave (args[0].toString().toStdString(), argInt (args[1]));
    juce::Array<juce::var> y;
    y.ensureStorageAllocated (int (wave.y.size()));
    for (double value : wave.y)
        y.add (value);
    auto result = object();
    set (result, "ms", wave.ms);
    set (result, "y", y);
    return result;
}

// Every command answers with the full kit list and a message, even when it fails, so the page can
// redraw from the reply alone. An unknown or absent command is simply a request for the list.
// Export and import answer from the porter's callback, the others before this returns.
void PanelFunctions::kits (const juce::Array<juce::var>& args, Completion done)
{
    const int n = args.size();
    const auto command = n > 0 ? args[0].toString() : juce::String();
    const auto text = [&] (int i) { return n > i ? args[i].toString() : juce::String(); };
    auto& kits = processor_.kits();
    // The kit change runs first, as the argument to this helper, so currentKit() already names the
    // new kit when the message is made.
    const auto loaded = [&] (const juce::String& error) {
        return error.isNotEmpty() ? error : "Loaded " + kits.currentKit().name;
    };

    // Missing texts arrive as empty strings; a step without an amount moves by 1.
    if (command == "load")
        done (kitListReply (loaded (kits.selectKit (text (1), text (2)))));
    else if (command == "step")
        done (kitListReply (loaded (kits.stepKit (n > 1 ? argInt (args[1]) : 1))));
    else if (command == "save")
    {
        const auto error = kits.saveKit();
        done (kitListReply (error.isNotEmpty() ? error : "Saved " + kits.currentKit().name));
    }
    else if (command == "saveAs")
    {
        const auto error = kits.saveKitAs (text (1));
        done (kitListReply (error.isNotEmpty() ? error : "Saved " + kits.currentKit().name + " to Your kits"));
    }
    else if (command == "delete")
    {
        // The stored name has to be looked up before the deletion, because afterwards there is no
        // kit left to find.
        const auto stored = kits.findStoredKitName (text (1));
        const auto error = kits.deleteKit (text (1));
        done (kitListReply (error.isNotEmpty() ? error : "Deleted " + stored));
    }
    else if (command == "export")
    {
        // The callback captures this, so it must test the weak pointer before it calls
        // kitListReply(). The kit's text is produced now, not when the callback runs.
        std::weak_ptr<bool> alive = alive_;
        porter_.exportKit (kits.currentKit().name, kits.kitFileText(), [this, alive, done] (const juce::String& message) {
            if (! alive.expired())
                done (kitListReply (message));
        });
    }
    else if (command == "import")
    {
        std::weak_ptr<bool> alive = alive_;
        porter_.importKit (juce::String ("*") + kPresetFileExtension,
                           [this, alive, done] (const juce::String& fileName, const juce::MemoryBlock& bytes, const juce::String& error) {
                               // Comes first because everything after it uses this object.
                               if (alive.expired())
                                   return;
                               // An empty file name with no error means there is nothing to
                               // import; the reply then carries an empty message.
                               if (error.isNotEmpty() || fileName.isEmpty())
                               {
                                   done (kitListReply (error));
                                   return;
                               }
                               juce::String finalName;
                               const auto failure = processor_.kits().importKitData (fileName, bytes, finalName);
                               done (kitListReply (failure.isNotEmpty() ? failure : "Imported " + finalName));
                           });
    }
    else
        done (kitListReply ({}));
}

juce::var PanelFunctions::kitListReply (const juce::String& message) const
{
    auto& kits = processor_.kits();
    const auto current = kits.currentKit();
    auto cur = object();
    set (cur, "src", current.kind);
    set (cur, "name", current.name);
    set (cur, "edited", current.edited);

    auto reply = object();
    set (reply, "msg", message);
    set (reply, "cur", cur);
    set (reply, "factory", juce::var (KitLibrary::factoryKitNames()));
    set (reply, "user", juce::var (kits.listUserKits()));
    return reply;
}

juce::var PanelFunctions::sequencerObject()
{
    // One reading supplies the lanes, tempo and accents, so they belong to the same state of the
    // sequencer.
    const auto s = processor_.sequencer().snapshot();
    juce::Array<juce::var> lo, hi, alo, ahi, vel, fill, facc, fvel;
    for (int v = 0; v < kVoiceCount; ++v)
    {
        // The 64 step bits travel as two halves because a page's numbers are exact only up to 53
        // bits; seqLane() takes them in the same form. Step 40 is bit 8 of the high half. As
        // int64, a half with bit 31 set stays positive.
        lo.add (juce::int64 (s.lane[v] & 0xFFFFFFFFu));
        hi.add (juce::int64 (s.lane[v] >> 32));
        alo.add (juce::int64 (s.accent[v] & 0xFFFFFFFFu));
        ahi.add (juce::int64 (s.accent[v] >> 32));
        vel.add (hexOf (s.vel[v], kMaxSteps));
        fill.add (int (s.fill[v]));
        facc.add (int (s.fillAccent[v]));
        fvel.add (hexOf (s.fillVel[v], kFillSteps));
    }
    // The raw value is a float holding the choice index, so it is rounded, not cut: 2.9999 gives
    // 3. A missing parameter reads as 0.
    const auto* everyChoice = processor_.parameters().getRawParameterValue (kFillEveryId);
    const int every = everyChoice != nullptr ? barsForFillEvery (int (std::lround (everyChoice->load()))) : 0;

    auto seq = object();
    set (seq, "lo", lo);
    set (seq, "hi", hi);
    set (seq, "length", numbers (s.length, kVoiceCount));
    set (seq, "rate", numbers (s.rate, kVoiceCount));
    // Mutes come from the processor's switches, where seqMutes() puts them; solos come from the
    // sequencer.
    set (seq, "mutes", int (processor_.muteSwitches()));
    set (seq, "solos", int (s.solos));
    set (seq, "bpm", s.bpm);
    set (seq, "swing", s.swing);
    set (seq, "alo", alo);
    set (seq, "ahi", ahi);
    set (seq, "accent", s.accentAmount);
    set (seq, "vel", vel);
    set (seq, "enabled", s.enabled);
    set (seq, "playing", processor_.running());
    set (seq, "fill", fill);
    set (seq, "facc", facc);
    set (seq, "fvel", fvel);
    set (seq, "every", every);
    return seq;
}

// The full state for a page that has none yet. Parameter values and defaults are normalised, and
// only choice parameters carry "options". Members that apply to one kind of host, or need an
// update checker, are absent otherwise, so the page has to allow for that.
juce::var PanelFunctions::snapshot()
{
    juce::Array<juce::var> params;
    params.ensureStorageAllocated (int (ranged_.size()));
    for (const auto& r : ranged_)
    {
        auto p = object();
        set (p, "id", r.parameter->getParameterID());
        set (p, "name", r.parameter->getName (kParameterNameLength));
        set (p, "value", r.parameter->getValue());
        set (p, "def", r.parameter->getDefaultValue());
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (r.parameter))
            set (p, "options", juce::var (choice->choices));
        params.add (p);
    }

    auto state = object();
    set (state, "params", params);
    set (state, "seq", sequencerObject());
    // The same counter tick() sends, so a page can tell whether its copy of the sequence is
    // behind.
    set (state, "sq", juce::int64 (sequencerEditCount()));
    set (state, "zoom", host_.zoom());
    set (state, "ui", host_.uiObject());
    set (state, "view", processor_.parameters().state.getProperty (kViewProperty));
    set (state, "touch", false);
    set (state, "standalone", host_.isStandalone());
    if (host_.isStandalone())
        set (state, "audio", host_.audioProblem());
    // Present only in a plug-in that has more than one output bus or runs as an Audio Unit.
    if (! host_.isStandalone()
        && (processor_.getBusCount (false) > 1
            || processor_.wrapperType == juce::AudioProcessor::wrapperType_AudioUnit
            || processor_.wrapperType == juce::AudioProcessor::wrapperType_AudioUnitv3))
        set (state, "separateOutputs", processor_.separateOutputs.load());
    set (state, "gm", processor_.isNoteMapGm());
    set (state, "kits", kitListReply ({}));
    set (state, "dragMidi", true);
    if (auto* checker = processor_.updateChecker())
        set (state, "update", checker->noticeVersion());
    return state;
}

std::int64_t PanelFunctions::sequencerEditCount() const
{
    // the model's publication counter: it moves with every edit, from any page, load or reset (two
    // steps each; only the message thread publishes, so it is never odd here)
    std::uint64_t counter = 0;
    processor_.sequencer().publication (counter);
    // Halving turns counter steps into edits: a counter of 6 gives 3.
    return std::int64_t (counter >> 1);
}

void PanelFunctions::forgetSent()
{
    // No normalised value equals -1, so the next tick() lists every parameter again; the update
    // count is reset in the same way.
    std::fill (lastParamValue_.begin(), lastParamValue_.end(), -1.0f);
    lastUpdateVersion_ = -1;
}

namespace
{
// made once: building an identifier from text takes the global string pool's lock
struct TickKeys
{
    const juce::Identifier pos { "pos" }, playing { "playing" }, fill { "fill" }, fpos { "fpos" }, host { "host" },
        bpm { "bpm" }, peak { "peak" }, tick { "tick" }, hits { "hits" }, params { "params" }, kit { "kit" },
        upd { "upd" }, src { "src" }, name { "name" }, edited { "edited" }, sq { "sq" };
};
const TickKeys& tickKeys()
{
    // Built on the first call, not during static initialisation.
    static const TickKeys keys;
    return keys;
}
} // namespace

// Returns the message to send now, or nothing when the state has been still for a while. Every
// payload has the same basic members; "params" holds only changed parameters, and "kit" and "upd"
// appear only after a change. The steps matter: read, compare with the remembered values, then
// remember the new ones.
std::optional<juce::var> PanelFunctions::tick (std::uint32_t nowMs)
{
    const auto& key = tickKeys();
    const auto& clock = processor_.clock();
    std::array<int, kVoiceCount> pos {};
    juce::Array<juce::var> posList;
    posList.ensureStorageAllocated (kVoiceCount);
    for (int v = 0; v < kVoiceCount; ++v)
    {
        pos[std::size_t (v)] = clock.playhead (v);
        posList.add (pos[std::size_t (v)]);
    }

    auto changedParams = object();
    auto* changedObject = changedParams.getDynamicObject();
    for (std::size_t i = 0; i < ranged_.size(); ++i)
    {
        const float value = ranged_[i].parameter->getValue();
        if (value != lastParamValue_[i])
        {
            // Remembered before the message is known to go out. That holds because a listed
            // parameter makes changed true further down, so this payload is returned.
            lastParamValue_[i] = value;
            changedObject->setProperty (ranged_[i].id, value);
        }
    }

    const bool playing = processor_.running();
    const int fill = clock.fillState();
    // The clock keeps the fill's playhead one place after the last voice. -1 means no fill is
    // sounding.
    const int fpos = playing && fill == kFillPlaying ? clock.playhead (kVoiceCount) : -1;
    const double hostTempo = processor_.hostTempo();
    // A host tempo alone does not count as sync: at 120 from an unsynced host, "bpm" is 120 and
    // "host" is false.
    const bool host = hostTempo > 0.0 && processor_.hostSynced();
    const double bpm = hostTempo > 0.0 ? hostTempo : processor_.sequencer().snapshot().bpm;
    const float peak = processor_.takePeak();
    const std::int64_t rhythmTick = clock.rhythmTick();
    const std::uint32_t hits = processor_.takeHits();
    const std::int64_t sequencerEdits = sequencerEditCount();

    auto payload = object();
    set (payload, key.pos, posList);
    set (payload, key.playing, playing);
    set (payload, key.fill, fill);
    set (payload, key.fpos, fpos);
    set (payload, key.host, host);
    set (payload, key.bpm, bpm);
    set (payload, key.peak, peak);
    set (payload, key.tick, juce::int64 (rhythmTick));
    set (payload, key.hits, juce::int64 (hits));
    set (payload, key.params, changedParams);
    set (payload, key.sq, juce::int64 (sequencerEdits));

    bool extra = false;
    const auto kit = processor_.kits().currentKit();
    // The three fields together identify what the page shows, so saving an edited kit under the
    // same name is noticed through the edited flag.
    if (kit.kind != lastKitSrc_ || kit.name != lastKitName_ || kit.edited != lastKitEdited_)
    {
        lastKitSrc_ = kit.kind;
        lastKitName_ = kit.name;
        lastKitEdited_ = kit.edited;
        auto k = object();
        set (k, key.src, kit.kind);
        set (k, key.name, kit.name);
        set (k, key.edited, kit.edited);
        set (payload, key.kit, k);
        extra = true;
    }
    if (auto* checker = processor_.updateChecker())
        if (checker->changeCount() != lastUpdateVersion_)
        {
            lastUpdateVersion_ = checker->changeCount();
            set (payload, key.upd, checker->noticeVersion());
            extra = true;
        }

    // Playing alone counts as a change, so no tick is held back while the sequencer runs;
    // comparing with the last value also catches the tick on which it stops. A peak or a hit
    // counts too, so neither is read and then withheld.
    const bool changed = peak > 0.0f || changedObject->getProperties().size() > 0 || playing != lastPlaying_
                         || pos != lastPos_ || bpm != lastBpm_ || hits != 0 || rhythmTick != lastTick_
                         || fill != lastFill_ || fpos >= 0 || extra || playing || sequencerEdits != lastSequencerEdits_;
    if (changed)
        lastChangeMs_ = nowMs;

    // Must follow the comparison above, which would otherwise compare the new values with
    // themselves.
    lastPlaying_ = playing;
    lastPos_ = pos;
    lastFill_ = fill;
    lastBpm_ = bpm;
    lastTick_ = rhythmTick;
    lastSequencerEdits_ = sequencerEdits;

    if (changed)
    {
        idleTicks_ = 0;
        return payload;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms.
    if (nowMs - lastChangeMs_ <= kBusyAfterChangeMs)
        return payload;
    // After the busy period only one tick in kIdleTicksPerSend returns a payload. The count starts
    // again at the next change.
    if (++idleTicks_ % kIdleTicksPerSend == 0)
        return payload;
    return std::nullopt;
}

} // namespace zelto
