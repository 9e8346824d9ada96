#pragma once

// ZeltoProcessor: the audio processor. It owns the parameter tree, the sequencer model and clocks and
// the live sound engine; its block function forwards changed parameters to the engine, works out
// transport and tempo, advances the clocks and renders the engine in segments cut at every step,
// rhythm tick and MIDI event.
//
// Threads:
// - audio thread: prepareToPlay (as the host calls it), reset, processBlock. No lock, no allocation,
//   no waiting; parameter values are read through the tree's atomics, the sequencer through the
//   model's published copy.
// - message thread (panel, shell, files): edits the sequencer model, sets parameters through the tree,
//   ORs audition requests, takes hits and peak, reads playheads, fill state, rhythm tick, running,
//   host synced and host tempo. All of these are atomics below or in the clock.
// - whichever thread sets a parameter (the host may do it on the audio thread): marks it changed in
//   `changed_` (bitwise OR), after the tree has stored its new value; the block function takes the
//   marks (exchange) and forwards only those parameters.

#include "DrumEngine.h"
#include "HostRateAdapter.h"
#include "KitLibrary.h"
#include "Lv2ProgramScope.h"
#include "ParameterSet.h"
#include "Instrument.h"
#include "SequencerClock.h"
#include "SequencerModel.h"
#include "UpdateChecker.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace zelto
{

class ZeltoProcessor : public juce::AudioProcessor, public Instrument, public Lv2ProgramScope
{
public:
    static constexpr double kTailSeconds = 20.0;
    static constexpr int kAuditionVelocity = 110;

    ZeltoProcessor();
    // With or without the 14 voice buses after "Main" (a plug-in has them, the application not).
    explicit ZeltoProcessor (bool voiceBuses);
    ~ZeltoProcessor() override;

    // AudioProcessor
    const juce::String getName() const override { return "Zelto"; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    double getTailLengthSeconds() const override { return kTailSeconds; }
    // The programs are the kits: the five factory kits, then (VST3) the user's kits as they were when
    // the plug-in was made; choosing one is the panel's kit choice. An LV2 bundle lists its programs
    // once, when it is built: the factory kits (the user's come as presets of their own).
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int, const juce::String&) override {}
    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;
    void prepareToPlay (double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void reset() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void getStateInformation (juce::MemoryBlock& dest) override;
    void setStateInformation (const void* data, int size) override;
    // The same, saying whether the block was a state of ours and taken (nothing changes otherwise). A
    // kit block (a user kit's LV2 preset) chooses that kit as the panel does.
    bool loadState (const void* data, int size);
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canAddBus (bool) const override { return false; }
    bool canRemoveBus (bool isInput) const override;
    bool canApplyBusCountChange (bool isInput, bool isAdding, BusProperties&) override;

    // Message thread.
    juce::AudioProcessorValueTreeState& parameters() { return tree_; }
    SequencerModel& sequencer() { return sequencer_; }
    const SequencerClock& clock() const { return clock_; }
    void requestAudition (int voice);
    std::uint32_t takeHits() { return hitMask_.exchange (0); }
    float takePeak() { return peak_.exchange (0.0f); }
    double hostTempo() const { return hostTempo_.load(); }
    bool hostSynced() const { return hostSynced_.load(); }
    bool running() const { return running_.load(); }
    bool isNoteMapGm() const override;
    // The voices whose mute switch is on, one bit each.
    std::uint16_t muteSwitches() const;
    // Sets a switch or choice parameter to a raw value; with gesture, as one host gesture and only
    // when the value changes.
    void setSwitch (const juce::String& id, float raw, bool gesture);
    // How many values the block function has sent to the engine so far (parameters and tempo).
    std::uint64_t valuesForwarded() const { return valuesForwarded_.load (std::memory_order_relaxed); }

    std::atomic<bool> separateOutputs { false };
    std::atomic<bool> midiOut { false };

    // Identifiers of the sound set (a kit's parameters), in registration order.
    const std::vector<juce::String>& soundParameterIds() const { return soundIds_; }
    // The same set as indices into the parameter list: what choosing a kit (a program) sets.
    std::vector<int> parametersSetByPrograms() const override;

    // The factory and user kits and the current kit (message thread).
    KitLibrary& kits() { return *kits_; }

    // Writes the step pattern as a MIDI file for dragging out of the window into a private folder of
    // this processor (emptied first) and returns its full path, or "" when it cannot (message thread).
    juce::String writeDragMidi();

    // The update notice shared by the process; null for render copies and bare test instances.
    UpdateChecker* updateChecker() const { return updateChecker_.get(); }

    // The panel's editor, installed by the layer above (the plug-in entry point); without one the
    // processor shows JUCE's generic editor.
    using EditorFactory = juce::AudioProcessorEditor* (*) (ZeltoProcessor&);
    static void setEditorFactory (EditorFactory factory) { editorFactory_ = factory; }

    // Panel geometry kept with the state (message thread).
    std::atomic<float> uiScale { 1.0f };
    std::atomic<int> uiW { 0 };
    std::atomic<int> uiH { 0 };

    // The shell's processor is the main instance; render copies are not.
    bool isMainInstance() const { return mainInstance_; }
    void setMainInstance (bool main) { mainInstance_ = main; }

    // Instrument (message thread)
    juce::AudioProcessor& processor() override { return *this; }
    std::unique_ptr<juce::XmlElement> presetXml() override;
    bool loadPresetXml (const juce::XmlElement& preset) override;
    int voiceCount() const override { return kVoiceCount; }
    juce::String voiceIdOf (int voice) const override { return zelto::voiceId (voice); }
    juce::String voiceNameOf (int voice) const override { return zelto::voiceName (voice); }
    juce::StringArray voiceParameterIds (int voice) const override;
    PatternExport patternExport() const override;
    bool tempoFollowsHost() const override { return hostSynced() && hostTempo() > 0.0; }
    int noteOfVoice (int voice, bool gm) const override { return zelto::noteForVoice (voice, gm); }
    int voiceOfNote (int note, bool gm) const override { return zelto::voiceForNote (note, gm); }
    std::unique_ptr<juce::AudioProcessor> makeRenderCopy (double tempo, bool voiceOutputs = false) override;
    void stopRenderCopy (juce::AudioProcessor& copy) override;

private:
    struct Forwarded
    {
        std::string id;
        std::atomic<float>* raw;
        float lastSent; // NaN: never sent
    };

    class BlockTarget;
    class ChangeMark;

    // The voices that have an output of their own in this block: where each writes, and which.
    struct VoiceOutputs
    {
        std::array<float*, kVoiceCount> out {};
        std::uint16_t mask = 0;
    };

    // The host's transport in this block; not synced where there is no host position.
    struct HostTransport
    {
        bool synced = false, playing = false;
        bool beatExact = false; // the beat comes from the sample position, to the sample
        double tempo = 0.0;     // 0: the host gave none
        double beat = std::numeric_limits<double>::quiet_NaN();
    };

    static constexpr int kChangeWords = (kDefinitionCount + 63) / 64;

    static BusesProperties makeBuses (bool voiceBuses);
    juce::AudioProcessorValueTreeState::ParameterLayout makeLayout();
    void resetAudio();
    void soundOff();
    void restartForPlayback();
    const juce::StringArray& userKitPrograms() const;
    std::unique_ptr<juce::XmlElement> stateXml (bool presetForm);
    void forwardParameters();
    void forwardAll();
    bool forward (Forwarded& f);
    void sendMuteMask (std::uint16_t mask);
    std::uint16_t effectiveMuteMask (const SequencerState& state) const;

    // The block function's steps, in the order it takes them.
    static void clearAllButMain (juce::AudioBuffer<float>& buffer, bool hasRight);
    VoiceOutputs takeVoiceOutputs (juce::AudioBuffer<float>& buffer);
    HostTransport readHostTransport();
    ClockInputs clockInputs (const HostTransport& host, int n);
    std::uint16_t sendTempoMutesAndAuditions (double tempo);
    void renderAroundMidi (float* left, float* right, const VoiceOutputs& voices, const juce::MidiBuffer& midi,
                           std::uint16_t muteMask, int n);
    void publishPeakAndFillVoicePairs (juce::AudioBuffer<float>& buffer, const float* left, const float* right,
                                       std::uint16_t separate, int n);

    juce::AudioProcessorValueTreeState tree_;
    SequencerModel sequencer_;
    SequencerState audioCopy_;
    SequencerClock clock_;
    std::unique_ptr<DrumEngine> engine_;
    HostRateAdapter adapter_;
    std::unique_ptr<KitLibrary> kits_;             // made once the sound set is known
    juce::File dragFolder_;                        // chosen on the first drag, removed with the processor
    std::shared_ptr<UpdateChecker> updateChecker_; // one per process; none for render copies

    std::vector<Forwarded> forwarded_;
    std::vector<std::unique_ptr<ChangeMark>> changeMarks_; // one per forwarded parameter
    std::array<std::atomic<std::uint64_t>, kChangeWords> changed_ {}; // bit i: forwarded_[i] changed
    std::vector<juce::String> soundIds_;
    std::atomic<float>* noteMap_ = nullptr;
    std::atomic<float>* rhythmMode_ = nullptr;
    std::atomic<float>* rhythmStyle_ = nullptr;
    std::atomic<float>* rhythmSecondStyle_ = nullptr;
    std::atomic<float>* rhythmVariation_ = nullptr;
    std::atomic<float>* fill_ = nullptr;
    std::atomic<float>* fillEvery_ = nullptr;
    std::array<std::atomic<float>*, kVoiceCount> mutes_ {};

    static inline EditorFactory editorFactory_ = nullptr;

    bool mainInstance_ = true;
    double deviceRate_ = kEngineRate;
    bool prepared_ = false;
    bool wasPlaying_ = false; // the transport played in the previous block
    // where the host's position was in the previous block, and where it would be after it
    double lastHostBeat_ = std::numeric_limits<double>::quiet_NaN();
    double lastHostBeatAfter_ = std::numeric_limits<double>::quiet_NaN();
    bool prerolling_ = false; // the host moves up to its start with the transport stopped
    static constexpr double kPrerollBeatTolerance = 1.0 / 512.0;
    // a host's beat and the one its sample position gives agree to this when only rounding parts them
    static constexpr double kHostRoundingBeats = 1.0 / 512.0;
    bool kitPresetsWritten_ = false;
    juce::StringArray userKitPrograms_; // VST3: the user's kits when the plug-in was made
    double lastTempoSent_ = 0.0;
    std::uint64_t acquiredPublication_ = 1; // odd: none acquired yet
    int lastMuteMaskSent_ = -1;
    std::uint16_t previousSeparate_ = 0;
    float scratchRight_[256] {};                 // the right side when the buffer has no right channel
    float scratchFrames_[256 * kVoiceCount] {};  // voice frames for the separate outputs

    std::atomic<std::uint32_t> hitMask_ { 0 };
    std::atomic<float> peak_ { 0.0f };
    std::atomic<std::uint32_t> auditions_ { 0 };
    std::atomic<double> hostTempo_ { 0.0 };
    std::atomic<bool> hostSynced_ { false };
    std::atomic<bool> running_ { false };
    std::atomic<std::uint64_t> valuesForwarded_ { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ZeltoProcessor)
};

} // namespace zelto
