#include "ZeltoProcessor.h"

#include "Lv2KitPresets.h"
#include "MidiPatternFile.h"
#include "UserFiles.h"

#include "ParameterSet.h"
#include "ZeltoState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace zelto
{

namespace
{
constexpr int kScratch = 256; // samples per render call inside a block

const juce::Identifier kStateType { "ZeltoState" };

// Decimal text for the engine, the same in every locale. A double's shortest form fits in 32 characters.
template <typename Number>
bool formatDecimal (Number value, char (&text)[32])
{
    const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
    if (result.ec != std::errc())
        return false;
    *result.ptr = '\0';
    return true;
}

float absolutePeak (const float* data, int n)
{
    const auto range = juce::FloatVectorOperations::findMinAndMax (data, n);
    return std::max (std::fabs (range.getStart()), std::fabs (range.getEnd()));
}

bool isStandalone()
{
    return juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_Standalone;
}
} // namespace

// The segment renderer's target for one block: renders the engine through the rate adapter into the
// main channels (and the voice buses), and marks every trigger in the hit mask.
class ZeltoProcessor::BlockTarget
{
public:
    BlockTarget (ZeltoProcessor& p, float* left, float* right, const std::array<float*, kVoiceCount>& voiceOut, std::uint16_t separate)
        : p_ (p), left_ (left), right_ (right), voiceOut_ (voiceOut), separate_ (separate)
    {
    }

    void render (int n)
    {
        while (n > 0)
        {
            const int k = std::min (n, kScratch);
            float* l = left_ + position_;
            float* r = right_ != nullptr ? right_ + position_ : p_.scratchRight_;
            float* frames = separate_ != 0 ? p_.scratchFrames_ : nullptr;
            p_.adapter_.render (*p_.engine_, l, r, frames, separate_, k);
            if (right_ == nullptr)
            {
                // no right channel: the left carries both sides
                juce::FloatVectorOperations::add (l, r, k);
                juce::FloatVectorOperations::multiply (l, 0.5f, k);
            }
            if (separate_ != 0)
                for (int v = 0; v < kVoiceCount; ++v)
                    if ((separate_ >> v) & 1u)
                    {
                        float* out = voiceOut_[size_t (v)] + position_;
                        for (int i = 0; i < k; ++i)
                            out[i] = frames[i * kVoiceCount + v];
                    }
            position_ += k;
            n -= k;
        }
    }

    void trigger (int voice, int velocity, float level)
    {
        p_.engine_->trigger (voice, velocity, level);
        p_.hitMask_.fetch_or (1u << voice);
    }

    int position() const { return position_; }

private:
    ZeltoProcessor& p_;
    float* left_;
    float* right_;
    const std::array<float*, kVoiceCount>& voiceOut_;
    std::uint16_t separate_;
    int position_ = 0;
};

// Marks one forwarded parameter as changed. The tree calls it after storing the new raw value, on the
// thread that set the parameter.
class ZeltoProcessor::ChangeMark : public juce::AudioProcessorValueTreeState::Listener
{
public:
    ChangeMark (std::atomic<std::uint64_t>& word, int bit) : word_ (word), bit_ (std::uint64_t (1) << bit) {}

    void parameterChanged (const juce::String&, float) override { word_.fetch_or (bit_); }

private:
    std::atomic<std::uint64_t>& word_;
    std::uint64_t bit_;
};

ZeltoProcessor::BusesProperties ZeltoProcessor::makeBuses (bool voiceBuses)
{
    auto buses = BusesProperties().withOutput ("Main", juce::AudioChannelSet::stereo(), true);
    if (voiceBuses)
        for (int v = 0; v < kVoiceCount; ++v)
            buses = buses.withOutput (voiceName (v), juce::AudioChannelSet::stereo(), false);
    return buses;
}

juce::AudioProcessorValueTreeState::ParameterLayout ZeltoProcessor::makeLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    for (const auto& def : parameterDefinitions())
    {
        const juce::ParameterID id { def.key, 1 };
        if (def.kind == ParamKind::Choice)
        {
            juce::StringArray choices;
            for (const auto& option : def.options)
                choices.add (option);
            layout.add (std::make_unique<juce::AudioParameterChoice> (id, def.name, choices, def.defaultValue));
        }
        else
        {
            layout.add (std::make_unique<juce::AudioParameterInt> (id, def.name, 0, kRawMax, def.defaultValue));
        }
    }

    for (int v = 0; v < kVoiceCount; ++v)
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { juce::String (kMutePrefix) + voiceId (v), 1 },
                                                                juce::String ("Mute ") + voiceName (v), false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { kFillId, 1 }, "Fill", false));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { kFillEveryId, 1 }, "Fill every",
                                                              juce::StringArray (kFillEveryOptions, 5), 0));
    return layout;
}

ZeltoProcessor::ZeltoProcessor() : ZeltoProcessor (! isStandalone())
{
}

ZeltoProcessor::ZeltoProcessor (bool voiceBuses)
    : AudioProcessor (makeBuses (voiceBuses)),
      tree_ (*this, nullptr, kStateType, makeLayout()),
      engine_ (DrumEngine::create())
{
    clock_.reset();
    adapter_.prepare (deviceRate_);

    noteMap_ = tree_.getRawParameterValue ("note_map");
    rhythmMode_ = tree_.getRawParameterValue ("rhy_mode");
    rhythmStyle_ = tree_.getRawParameterValue ("rhy_style");
    rhythmSecondStyle_ = tree_.getRawParameterValue ("rhy_style2");
    rhythmVariation_ = tree_.getRawParameterValue ("rhy_ab");
    fill_ = tree_.getRawParameterValue (kFillId);
    fillEvery_ = tree_.getRawParameterValue (kFillEveryId);
    for (int v = 0; v < kVoiceCount; ++v)
        mutes_[size_t (v)] = tree_.getRawParameterValue (juce::String (kMutePrefix) + voiceId (v));

    for (const auto& def : parameterDefinitions())
    {
        auto* raw = tree_.getRawParameterValue (def.key);
        const int index = int (forwarded_.size());
        forwarded_.push_back ({ def.key, raw, raw->load() });
        changeMarks_.push_back (std::make_unique<ChangeMark> (changed_[size_t (index / 64)], index % 64));
        tree_.addParameterListener (def.key, changeMarks_.back().get());
        if (isSoundParameter (def))
            soundIds_.push_back (def.key);
    }

    kits_ = std::make_unique<KitLibrary> (tree_, soundIds_, KitFolder::standard);
    // a VST3 host learns the program list once, when it makes the plug-in: the list stays as it was then
    if (wrapperType == wrapperType_VST3)
        userKitPrograms_ = kits_->listUserKits();

    if (wrapperType != wrapperType_Undefined)
        updateChecker_ = UpdateChecker::shared();
}

ZeltoProcessor::~ZeltoProcessor()
{
    for (size_t i = 0; i < changeMarks_.size(); ++i)
        tree_.removeParameterListener (forwarded_[i].id, changeMarks_[i].get());
    removeDragFolder (dragFolder_);
}

juce::String ZeltoProcessor::writeDragMidi()
{
    return zelto::writeDragMidi (*this, dragFolder_);
}

juce::AudioProcessorEditor* ZeltoProcessor::createEditor()
{
    if (editorFactory_ != nullptr)
        return editorFactory_ (*this);
    return new juce::GenericAudioProcessorEditor (*this);
}

bool ZeltoProcessor::isNoteMapGm() const
{
    return noteMap_ != nullptr && noteMap_->load() >= 0.5f;
}

void ZeltoProcessor::requestAudition (int voice)
{
    if (voice >= 0 && voice < kVoiceCount)
        auditions_.fetch_or (1u << voice);
}

// ---------------------------------------------------------------------------------------------------
// Programs: the kits

const juce::StringArray& ZeltoProcessor::userKitPrograms() const
{
    return userKitPrograms_;
}

std::vector<int> ZeltoProcessor::parametersSetByPrograms() const
{
    // the tree holds the definitions first, in their order
    std::vector<int> found;
    const auto& defs = parameterDefinitions();
    for (size_t i = 0; i < defs.size(); ++i)
        if (isSoundParameter (defs[i]))
            found.push_back (int (i));
    return found;
}

int ZeltoProcessor::getNumPrograms()
{
    return KitLibrary::kFactoryKitCount + userKitPrograms().size();
}

const juce::String ZeltoProcessor::getProgramName (int index)
{
    const auto& factory = KitLibrary::factoryKitNames();
    if (index >= 0 && index < factory.size())
        return factory[index];
    return userKitPrograms()[index - factory.size()];
}

int ZeltoProcessor::getCurrentProgram()
{
    const auto kit = kits_->currentKit();
    const auto& factory = KitLibrary::factoryKitNames();
    if (kit.kind == "factory")
        return std::max (0, factory.indexOf (kit.name));
    if (kit.kind == "user")
        if (const int user = userKitPrograms().indexOf (kit.name); user >= 0)
            return factory.size() + user;
    return 0;
}

void ZeltoProcessor::setCurrentProgram (int index)
{
    const auto& factory = KitLibrary::factoryKitNames();
    if (index >= 0 && index < factory.size())
        kits_->selectKit ("factory", factory[index]);
    else if (const auto name = userKitPrograms()[index - factory.size()]; name.isNotEmpty())
        kits_->selectKit ("user", name);
}

// ---------------------------------------------------------------------------------------------------
// Buses

bool ZeltoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.getMainInputChannels() != 0 || ! layouts.inputBuses.isEmpty())
        return false;
    if (layouts.outputBuses.isEmpty() || layouts.outputBuses.size() > 1 + kVoiceCount)
        return false;
    const auto main = layouts.getMainOutputChannelSet();
    // The application plays on what the sound device gives: a device opened with no output at all
    // (a sound server that dropped the application, say) leaves it silent, and it says so, rather than
    // refusing the layout. A plug-in's main output is mono or stereo.
    const bool silentApplication = wrapperType == wrapperType_Standalone && main.isDisabled();
    if (main != juce::AudioChannelSet::mono() && main != juce::AudioChannelSet::stereo() && ! silentApplication)
        return false;
    for (int i = 1; i < layouts.outputBuses.size(); ++i)
    {
        const auto& set = layouts.outputBuses.getReference (i);
        if (! set.isDisabled() && set != juce::AudioChannelSet::stereo())
            return false;
    }
    return true;
}

bool ZeltoProcessor::canRemoveBus (bool isInput) const
{
    return ! isInput && wrapperType == wrapperType_AudioUnit && getBusCount (false) > 1;
}

bool ZeltoProcessor::canApplyBusCountChange (bool isInput, bool isAdding, BusProperties&)
{
    return ! isAdding && canRemoveBus (isInput);
}

// ---------------------------------------------------------------------------------------------------
// Preparing and resetting

void ZeltoProcessor::prepareToPlay (double sampleRate, int)
{
    deviceRate_ = sampleRate > 0.0 ? sampleRate : double (kEngineRate);
    adapter_.prepare (deviceRate_);
    resetAudio();
    prepared_ = true;
    setLatencySamples (adapter_.latencySamples());
    // an LV2 host finds the user's kits among the presets of the next session
    if (wrapperType == wrapperType_LV2 && mainInstance_ && ! kitPresetsWritten_)
    {
        kitPresetsWritten_ = true;
        syncLv2KitPresets (lv2KitPresetBundle(), JucePlugin_LV2URI, userKitPresets (*kits_));
    }
}

void ZeltoProcessor::reset()
{
    resetAudio();
}

void ZeltoProcessor::resetAudio()
{
    engine_->reset();
    forwardAll();
    lastMuteMaskSent_ = -1;
    lastTempoSent_ = 0.0;
    adapter_.reset();
    previousSeparate_ = 0;
    auditions_.store (0);
    clock_.reset();
}

void ZeltoProcessor::restartForPlayback()
{
    if (engine_->atRest() && adapter_.silent())
    {
        engine_->reset();
        adapter_.reset();
    }
    else
        engine_->restartNoise();
}

// All Sound Off, inside a block: the engine falls silent and the clocks restart, as after a reset, but
// what the engine already holds stays: its parameter values, tempo and mute mask are the ones last
// sent, so nothing is sent again.
void ZeltoProcessor::soundOff()
{
    engine_->reset();
    adapter_.reset();
    previousSeparate_ = 0;
    auditions_.store (0);
    clock_.reset();
}

bool ZeltoProcessor::forward (Forwarded& f)
{
    const float value = f.raw->load();
    if (value == f.lastSent)
        return true;
    char text[32];
    if (! formatDecimal (juce::roundToInt (value), text) || ! engine_->setParameter (f.id.c_str(), text))
        return false;
    f.lastSent = value;
    valuesForwarded_.fetch_add (1, std::memory_order_relaxed);
    return true;
}

void ZeltoProcessor::forwardAll()
{
    for (auto& word : changed_)
        word.store (0);
    for (size_t i = 0; i < forwarded_.size(); ++i)
    {
        forwarded_[i].lastSent = std::numeric_limits<float>::quiet_NaN();
        if (! forward (forwarded_[i]))
            changed_[i / 64].fetch_or (std::uint64_t (1) << (i % 64)); // try again next block
    }
}

// Only the parameters marked since the last block; a value the engine refuses stays marked.
void ZeltoProcessor::forwardParameters()
{
    for (size_t w = 0; w < changed_.size(); ++w)
    {
        if (changed_[w].load (std::memory_order_relaxed) == 0)
            continue;
        std::uint64_t marks = changed_[w].exchange (0);
        std::uint64_t refused = 0;
        while (marks != 0)
        {
            const int bit = __builtin_ctzll (marks);
            marks &= marks - 1;
            if (! forward (forwarded_[w * 64 + size_t (bit)]))
                refused |= std::uint64_t (1) << bit;
        }
        if (refused != 0)
            changed_[w].fetch_or (refused);
    }
}

std::uint16_t ZeltoProcessor::effectiveMuteMask (const SequencerState& state) const
{
    std::uint16_t mask = 0;
    for (int v = 0; v < kVoiceCount; ++v)
        if (mutes_[size_t (v)]->load() >= 0.5f)
            mask = std::uint16_t (mask | (1u << v));
    const std::uint16_t solos = state.solos & kAllVoicesMask;
    if (solos != 0)
        mask = std::uint16_t (mask | (kAllVoicesMask & ~solos));
    return mask;
}

void ZeltoProcessor::sendMuteMask (std::uint16_t mask)
{
    engine_->setMuteMask (mask);
    lastMuteMaskSent_ = mask;
}

// ---------------------------------------------------------------------------------------------------
// The block function

void ZeltoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    if (! prepared_ || buffer.getNumChannels() == 0)
    {
        buffer.clear();
        midi.clear();
        return;
    }
    const bool hasRight = buffer.getNumChannels() >= 2 && getMainBusNumOutputChannels() >= 2;
    clearAllButMain (buffer, hasRight);
    forwardParameters();
    const auto voices = takeVoiceOutputs (buffer);
    const auto host = readHostTransport();
    const auto in = clockInputs (host, n);
    clock_.beginBlock (audioCopy_, in);

    // Playback from a stopped transport (the host's, or the built-in one) starts the engine afresh,
    // so the same passage bounced twice is the same to the bit. While anything still rings, only the
    // noise starts again; MIDI played with the transport stopped keeps running on.
    const bool playing = host.synced ? host.playing || prerolling_ : in.running;
    if (playing && ! wasPlaying_)
        restartForPlayback();
    wasPlaying_ = playing;

    const std::uint16_t muteMask = sendTempoMutesAndAuditions (in.tempo);
    float* left = buffer.getWritePointer (0);
    float* right = hasRight ? buffer.getWritePointer (1) : nullptr;
    renderAroundMidi (left, right, voices, midi, muteMask, n);
    publishPeakAndFillVoicePairs (buffer, left, right, voices.mask, n);
    midi.clear();
}

// The main channels are rendered over whole; every other one starts silent. Channels that lie one
// after the other in memory, as in a buffer JUCE allocates, are cleared in one go.
void ZeltoProcessor::clearAllButMain (juce::AudioBuffer<float>& buffer, bool hasRight)
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    float* const* data = buffer.getArrayOfWritePointers();
    for (int c = hasRight ? 2 : 1; c < channels;)
    {
        int end = c + 1;
        while (end < channels && data[end] == data[end - 1] + n)
            ++end;
        std::fill (data[c], data[c] + size_t (end - c) * size_t (n), 0.0f);
        c = end;
    }
}

// Separate outputs: every enabled voice bus whose first channel lies inside the buffer. A voice that
// has just got its own output starts it from silence.
ZeltoProcessor::VoiceOutputs ZeltoProcessor::takeVoiceOutputs (juce::AudioBuffer<float>& buffer)
{
    VoiceOutputs voices;
    const int channels = buffer.getNumChannels();
    if (separateOutputs.load() && getBusCount (false) > 1)
    {
        const int buses = std::min (getBusCount (false) - 1, kVoiceCount);
        for (int b = 1; b <= buses; ++b)
        {
            const auto* bus = getBus (false, b);
            if (bus == nullptr || ! bus->isEnabled() || bus->getNumberOfChannels() < 1)
                continue;
            const int first = bus->getChannelIndexInProcessBlockBuffer (0);
            if (first > 0 && first < channels)
            {
                voices.out[size_t (b - 1)] = buffer.getWritePointer (first);
                voices.mask = std::uint16_t (voices.mask | (1u << (b - 1)));
            }
        }
    }
    for (int v = 0; v < kVoiceCount; ++v)
        if (((voices.mask >> v) & 1u) && ! ((previousSeparate_ >> v) & 1u))
            adapter_.resetVoice (v);
    previousSeparate_ = voices.mask;
    return voices;
}

// The transport as the host reports it (nothing in the standalone application), its tempo published.
ZeltoProcessor::HostTransport ZeltoProcessor::readHostTransport()
{
    HostTransport host;
    if (wrapperType != wrapperType_Standalone)
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
            {
                host.synced = true;
                if (const auto bpm = position->getBpm(); bpm && std::isfinite (*bpm) && *bpm > 0.0)
                    host.tempo = *bpm;
                // The beat from the transport's sample position, at a steady tempo: exact where a host
                // rounds its beat (to ticks of its own grid), and all there is where it gives none (an
                // LV2 host may send the bar and the beat within it, which JUCE does not read).
                const auto samples = position->getTimeInSamples();
                const double fromSamples = samples && host.tempo > 0.0 ? double (*samples) * host.tempo / (60.0 * deviceRate_)
                                                                       : std::numeric_limits<double>::quiet_NaN();
                const auto ppq = position->getPpqPosition();
                host.beatExact = std::isfinite (fromSamples)
                                 && (! ppq || ! std::isfinite (*ppq) || std::abs (fromSamples - *ppq) < kHostRoundingBeats);
                if (host.beatExact)
                    host.beat = fromSamples;
                else if (ppq && std::isfinite (*ppq))
                    host.beat = *ppq;
                host.playing = position->getIsPlaying();
            }
    // published values are written only when they change: a store that orders is dear on every block
    if (hostTempo_.load (std::memory_order_relaxed) != host.tempo)
        hostTempo_.store (host.tempo);
    return host;
}

// What the clocks need for this block: the switches, the sequencer's newest published copy, the
// tempo and position, whether they run; the running and synced flags published.
ClockInputs ZeltoProcessor::clockInputs (const HostTransport& host, int n)
{
    ClockInputs in;
    in.sampleRate = deviceRate_;
    in.rhythmOn = rhythmMode_->load() >= 0.5f;
    in.rhythmStyle = juce::roundToInt (rhythmStyle_->load());
    in.rhythmSecondStyle = juce::roundToInt (rhythmSecondStyle_->load());
    in.rhythmVariation = juce::roundToInt (rhythmVariation_->load());
    in.fillEvery = juce::roundToInt (fillEvery_->load());
    in.fillSwitch = fill_->load() >= 0.5f;

    // a new copy only when the model has published since the last one
    std::uint64_t publication = 0;
    if (! sequencer_.publication (publication) || publication != acquiredPublication_)
        if (sequencer_.acquire (audioCopy_))
            acquiredPublication_ = publication; // may lag the copy: then the next block takes it again

    in.tempo = host.tempo > 0.0 ? host.tempo : audioCopy_.bpm;
    in.hostSynced = host.synced;
    in.hostBeat = host.beat;
    in.hostBeatExact = host.beatExact;
    in.lookaheadSamples = adapter_.latencySamples();
    // A host that makes up for the latency moves its position up to the start before it says it
    // plays (a pre-roll, with the transport still stopped): the clocks run along, so that the first
    // step, rendered ahead, sounds on the start as the host's own notes do.
    prerolling_ = host.synced && ! host.playing && std::isfinite (host.beat) && std::isfinite (lastHostBeat_)
                  && host.beat != lastHostBeat_ && std::abs (host.beat - lastHostBeatAfter_) < kPrerollBeatTolerance;
    lastHostBeat_ = host.synced ? host.beat : std::numeric_limits<double>::quiet_NaN();
    lastHostBeatAfter_ = host.beat + double (n) * in.tempo / (60.0 * deviceRate_);
    in.running = host.synced || ! audioCopy_.enabled ? audioCopy_.enabled && (host.playing || prerolling_) : audioCopy_.playing;
    if (running_.load (std::memory_order_relaxed) != in.running)
        running_.store (in.running);
    if (hostSynced_.load (std::memory_order_relaxed) != host.synced)
        hostSynced_.store (host.synced);
    return in;
}

// The tempo (when it changed), the mutes (when they changed) and the voices auditioned since the
// last block go to the engine; the mutes in effect are returned.
std::uint16_t ZeltoProcessor::sendTempoMutesAndAuditions (double tempo)
{
    if (tempo != lastTempoSent_)
    {
        // a tempo the engine refuses is sent again next block
        char text[32];
        if (formatDecimal (tempo, text) && engine_->setParameter ("dly_bpm", text))
        {
            lastTempoSent_ = tempo;
            valuesForwarded_.fetch_add (1, std::memory_order_relaxed);
        }
    }

    const std::uint16_t muteMask = effectiveMuteMask (audioCopy_);
    if (int (muteMask) != lastMuteMaskSent_)
        sendMuteMask (muteMask);

    const std::uint32_t auditions = auditions_.load (std::memory_order_relaxed) != 0 ? auditions_.exchange (0) : 0;
    for (int v = 0; v < kVoiceCount; ++v)
        if (((auditions >> v) & 1u) && ! ((muteMask >> v) & 1u))
        {
            engine_->trigger (v, kAuditionVelocity, 1.0f);
            hitMask_.fetch_or (1u << v);
        }
    return muteMask;
}

// Renders the block, cut at every MIDI event: notes play their voices (unless muted), All Sound Off
// restarts everything where it stands.
void ZeltoProcessor::renderAroundMidi (float* left, float* right, const VoiceOutputs& voices, const juce::MidiBuffer& midi,
                                       std::uint16_t muteMask, int n)
{
    BlockTarget target (*this, left, right, voices.out, voices.mask);
    const bool gm = isNoteMapGm();
    int silencedAt = -1; // block position of the last All Sound Off, while nothing has happened since
    for (const auto event : midi)
    {
        const int at = juce::jlimit (target.position(), n, event.samplePosition);
        clock_.render (target, at - target.position(), muteMask);
        if (event.numBytes > 3 || event.numBytes < 2)
            continue;
        const auto* bytes = event.data;
        const int status = bytes[0] & 0xf0;
        if (status == 0x90 && event.numBytes == 3 && bytes[2] > 0)
        {
            const int voice = voiceForNote (bytes[1], gm);
            if (voice >= 0 && ! ((muteMask >> voice) & 1u))
            {
                target.trigger (voice, bytes[2], 1.0f);
                silencedAt = -1;
            }
        }
        else if (status == 0xb0 && event.numBytes == 3 && bytes[1] == 120)
        {
            // All Sound Off: everything restarts here; the mutes stay applied. A host's panic sends it
            // on every channel at once: a second one with nothing played in between changes nothing.
            if (silencedAt != target.position())
            {
                soundOff();
                sendMuteMask (muteMask);
                silencedAt = target.position();
            }
        }
    }
    clock_.render (target, n - target.position(), muteMask);
}

// The peak of everything written, for the clip light, and each voice bus's first channel copied to
// its others.
void ZeltoProcessor::publishPeakAndFillVoicePairs (juce::AudioBuffer<float>& buffer, const float* left, const float* right,
                                                   std::uint16_t separate, int n)
{
    const int channels = buffer.getNumChannels();
    float peak = absolutePeak (left, n);
    if (right != nullptr)
        peak = std::max (peak, absolutePeak (right, n));
    for (int v = 0; v < kVoiceCount; ++v)
        if ((separate >> v) & 1u)
        {
            const auto* bus = getBus (false, v + 1);
            if (bus == nullptr)
                continue;
            const int first = bus->getChannelIndexInProcessBlockBuffer (0);
            for (int c = 1; c < bus->getNumberOfChannels(); ++c)
            {
                const int index = bus->getChannelIndexInProcessBlockBuffer (c);
                if (index < channels)
                    juce::FloatVectorOperations::copy (buffer.getWritePointer (index), buffer.getReadPointer (first), n);
            }
            peak = std::max (peak, absolutePeak (buffer.getReadPointer (first), n));
        }
    float held = peak_.load();
    while (peak > held && ! peak_.compare_exchange_weak (held, peak))
    {
    }
}

// ---------------------------------------------------------------------------------------------------
// State

std::uint16_t ZeltoProcessor::muteSwitches() const
{
    std::uint16_t mask = 0;
    for (int v = 0; v < kVoiceCount; ++v)
        if (mutes_[size_t (v)]->load() >= 0.5f)
            mask = std::uint16_t (mask | (1u << v));
    return mask;
}

std::unique_ptr<juce::XmlElement> ZeltoProcessor::stateXml (bool presetForm)
{
    auto state = tree_.copyState();
    if (presetForm)
    {
        // a preset is sound and pattern only
        state.removeAllProperties (nullptr);
        state.setProperty (stateAttribute::version, kStateVersion, nullptr);
    }
    else
    {
        state.setProperty (stateAttribute::version, kStateVersion, nullptr);
        state.setProperty (stateAttribute::uiScale, double (uiScale.load()), nullptr);
        if (uiW.load() > 0)
        {
            state.setProperty (stateAttribute::uiWidth, uiW.load(), nullptr);
            state.setProperty (stateAttribute::uiHeight, uiH.load(), nullptr);
        }
        state.setProperty (stateAttribute::separateOutputs, separateOutputs.load() ? 1 : 0, nullptr);
        state.setProperty (stateAttribute::midiOut, midiOut.load() ? 1 : 0, nullptr);
        const auto kit = kits_->currentKit();
        state.setProperty (stateAttribute::kitSource, kit.kind, nullptr);
        state.setProperty (stateAttribute::kitName, kit.name, nullptr);
        state.setProperty (stateAttribute::kitEdited, kit.edited ? 1 : 0, nullptr);
    }
    state.removeChild (state.getChildWithName ("SEQUENCER"), nullptr);

    auto xml = state.createXml();
    if (xml == nullptr)
        return nullptr;
    auto* seq = xml->createNewChildElement ("SEQUENCER");
    writeSequencer (*seq, sequencer_.snapshot(), muteSwitches(), barsForFillEvery (juce::roundToInt (fillEvery_->load())));
    return xml;
}

void ZeltoProcessor::getStateInformation (juce::MemoryBlock& dest)
{
    if (auto xml = stateXml (false))
        copyXmlToBinary (*xml, dest);
}

void ZeltoProcessor::setSwitch (const juce::String& id, float raw, bool gesture)
{
    auto* param = tree_.getParameter (id);
    if (param == nullptr)
        return;
    const float normalised = param->convertTo0to1 (raw);
    if (gesture)
    {
        if (param->getValue() == normalised)
            return;
        param->beginChangeGesture();
    }
    param->setValueNotifyingHost (normalised);
    if (gesture)
        param->endChangeGesture();
}

void ZeltoProcessor::setStateInformation (const void* data, int size)
{
    loadState (data, size);
}

bool ZeltoProcessor::loadState (const void* data, int size)
{
    // JUCE's own reader walks past the end of text that is not valid UTF-8
    const auto xml = xmlFromUntrustedBinary (data, size_t (std::max (size, 0)));
    if (xml == nullptr)
        return false;
    // a kit preset: the kit is chosen as in the panel, nothing else changes
    if (const auto kit = kitChoiceOf (*xml))
        return kit->kind.isNotEmpty() && kits_->selectKit (kit->kind, kit->name).isEmpty();
    auto valid = validateState (*xml, tree_);
    if (! valid)
    {
        // a session saved by another version would otherwise come up at defaults without a word
        if (const auto mismatch = parameterCountMismatch (*xml); mismatch.isNotEmpty())
            juce::Logger::writeToLog (mismatch);
        return false;
    }

    sequencer_.replaceAll (valid->sequencer);

    // numbers from the block are read by the one decimal reader, never by JUCE's own
    uiScale = float (juce::jlimit (0.5, 2.0, numberAttribute (*xml, stateAttribute::uiScale, 1.0)));
    auto pixels = [&xml] (const char* name) {
        const double value = numberAttribute (*xml, name, 0.0);
        return value < 1.0 ? 0 : int (std::min (value, 8192.0));
    };
    uiW = pixels (stateAttribute::uiWidth);
    uiH = pixels (stateAttribute::uiHeight);
    separateOutputs = xml->getStringAttribute (stateAttribute::separateOutputs) == "1";
    midiOut = xml->getStringAttribute (stateAttribute::midiOut) == "1";
    const auto kitSource = xml->getStringAttribute (stateAttribute::kitSource);
    const auto kitName = xml->getStringAttribute (stateAttribute::kitName);
    const bool kitEdited = xml->getStringAttribute (stateAttribute::kitEdited) == "1";

    for (const char* own : stateAttribute::processorOwn)
        valid->tree.removeProperty (own, nullptr);
    tree_.replaceState (valid->tree);

    for (int v = 0; v < kVoiceCount; ++v)
        setSwitch (juce::String (kMutePrefix) + zelto::voiceId (v), (valid->mutes >> v) & 1u ? 1.0f : 0.0f, false);
    setSwitch (kFillEveryId, float (fillEveryChoiceForBars (valid->fillEveryBars)), false);

    if (mainInstance_)
        kits_->restoreKitDescriptor (kitSource, kitName, kitEdited);
    return true;
}

std::unique_ptr<juce::XmlElement> ZeltoProcessor::presetXml()
{
    return stateXml (true);
}

bool ZeltoProcessor::loadPresetXml (const juce::XmlElement& preset)
{
    auto valid = validateState (preset, tree_);
    if (! valid)
        return false;

    for (const auto& child : valid->tree)
        setSwitch (child.getProperty ("id").toString(), float (child.getProperty ("value")), true);
    for (int v = 0; v < kVoiceCount; ++v)
        setSwitch (juce::String (kMutePrefix) + zelto::voiceId (v), (valid->mutes >> v) & 1u ? 1.0f : 0.0f, true);
    setSwitch (kFillEveryId, float (fillEveryChoiceForBars (valid->fillEveryBars)), true);

    sequencer_.loadKeepingTransport (valid->sequencer);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The panel's view of the engine

juce::StringArray ZeltoProcessor::voiceParameterIds (int voice) const
{
    juce::StringArray ids;
    if (voice < 0 || voice >= kVoiceCount)
        return ids;
    const juce::String prefix = juce::String (zelto::voiceId (voice)) + "_";
    for (const auto* p : getParameters())
        if (const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*> (p))
            if (ranged->getParameterID().startsWith (prefix))
                ids.add (ranged->getParameterID());
    return ids;
}

PatternExport ZeltoProcessor::patternExport() const
{
    return sequencer_.exportPattern (hostSynced(), hostTempo());
}

std::unique_ptr<juce::AudioProcessor> ZeltoProcessor::makeRenderCopy (double tempo, bool voiceOutputs)
{
    auto copy = std::make_unique<ZeltoProcessor> (voiceOutputs);
    // a render copy has no kit folder: it never lists, reads or writes the user's kits
    copy->kits_ = std::make_unique<KitLibrary> (copy->tree_, copy->soundIds_, KitFolder::none);
    copy->setMainInstance (false);
    juce::MemoryBlock state;
    getStateInformation (state);
    copy->setStateInformation (state.getData(), int (state.getSize()));
    copy->separateOutputs = voiceOutputs;
    if (voiceOutputs)
    {
        // stems: each voice on its bus as well, the main output the whole mix
        copy->enableAllBuses();
        copy->engine_->keepSeparateVoicesInMix (true);
    }
    copy->midiOut = false;
    copy->sequencer_.setTempo (tempo);
    copy->sequencer_.setEnabled (true);
    copy->sequencer_.play();
    return copy;
}

void ZeltoProcessor::stopRenderCopy (juce::AudioProcessor& copy)
{
    if (auto* zelto = dynamic_cast<ZeltoProcessor*> (&copy))
        zelto->sequencer_.stop();
}

} // namespace zelto
