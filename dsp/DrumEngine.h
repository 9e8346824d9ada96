#pragma once

// DrumEngine: the whole sound engine in one plain, zero-filled object.
//
// Fourteen voice models at a fixed internal rate of 44100 Hz, their channel strips and the master
// section (reverb, delay, distortion, compressor, volume). It knows nothing of the host: parameter
// values arrive as decimal text keyed by identifier, hits as trigger calls.
//
// Threads: not reentrant, no locks, nothing atomic. The live engine is used only on the audio thread
// (parameters, tempo, mute mask and triggers between render calls of the same block); a preview engine
// belongs to the message thread. Rendering allocates nothing and makes no system call; every delay
// line lives inside the object. create() is the only allocation.

#include "MasterSection.h"
#include "ParameterSet.h"
#include "Voices.h"
#include "VoiceModels.h"

#include <cstdint>
#include <memory>

namespace zelto
{

constexpr int kEngineRate = 44100;
constexpr double kFs = kEngineRate;

// Per-voice strip state.
struct VoiceStrip
{
    float gain;     // hit gain of the last trigger (level argument × velocity curve)
    float fade;     // 1 while the voice may sound; falls to 0 when choked or muted
    float fadeStep; // per-sample increment of fade; negative while fading
    ShaperState crush;
};

class DrumEngine
{
public:
    // A zero-filled engine, initialised at 44100 Hz.
    static std::unique_ptr<DrumEngine> create();

    DrumEngine (const DrumEngine&) = delete;
    DrumEngine& operator= (const DrumEngine&) = delete;

    void init (float sampleRate);

    // Silences every voice and effect tail; keeps raw values, choices, mute mask and delay tempo.
    // Cheap enough for the audio thread (All Sound Off): a delay line that holds only zeros is left
    // as it is, so only a ringing delay costs a clear of its line.
    void reset();

    // "%d" raw values, "default", and the pseudo-parameter "dly_bpm" with a decimal tempo.
    // False for an identifier in neither table, or a value that is not a finite number.
    bool setParameter (const char* id, const char* text);

    void trigger (int voice, int velocity, float level);

    // Nothing sounds: no voice, reverb or delay holds anything (a reset then changes nothing audible).
    bool atRest() const;
    // The noise generator starts again from its seed, as after init (playback from a stopped transport).
    void restartNoise();

    void renderStereo (float* left, float* right, int n);
    // voiceFrames: n frames of kVoiceCount floats (voice signal × volume). Voices in separateMask are
    // left out of the main mix but still feed the reverb and delay, unless separate voices stay in
    // the mix (below).
    void renderStereoWithOutputs (float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n);
    // Mono mix without pan; voiceFrames get the post-strip voice signals without the master volume.
    void renderMono (float* out, float* voiceFrames, int n);

    // Stems: the voice frames are copies and the main mix keeps every voice. Survives reset().
    void keepSeparateVoicesInMix (bool keep) { separateInMix_ = keep; }

    // Muted voices ignore hits. A voice that becomes muted while it sounds fades out over 2 ms;
    // one that is no longer muted stops fading.
    void setMuteMask (std::uint16_t mask);
    std::uint16_t muteMask() const { return muteMask_; }
    std::uint16_t activeMask() const { return activeMask_; }

    // Stored values, by identifier: raw value of an integer parameter or index of a choice; -1 if unknown.
    int storedValue (const char* id) const;
    // Working value of an integer parameter by identifier (0 when unknown).
    float working (const char* id) const;
    int choice (int row) const { return choice_[row]; }
    float tempo() const { return master_.delay.tempo; }

    // Cancels every fade in progress (the waveform preview wants the voice at full strength).
    void clearFades();

    const VoiceStrip& strip (int voice) const { return strips_[voice]; }
    const MasterSection& master() const { return master_; }

private:
    DrumEngine() = default;

    struct Roles
    {
        int tune, decay, drive, level, distType, rev, dly, pan;
    };

    enum class Mix
    {
        Stereo,
        StereoWithOutputs,
        Mono
    };

    void storeNumeric (int row, int raw);
    void updateDerived();
    void strikeVoice (int v, double b);
    void choke (int v);

    template <Mix mode>
    void render (float* left, float* right, float* frames, std::uint16_t separateMask, int n);
    template <Mix mode>
    void renderChunk (float* left, float* right, float* frames, std::uint16_t separateMask, int n);

    float sampleRate_;
    int raw_[kNumericCount];
    float value_[kNumericCount];
    int choice_[kChoiceCount];
    Roles roles_[kVoiceCount];
    bool semitoneTune_[kVoiceCount];
    int snappyRow_, guRateRow_, volumeRow_, velDepthRow_, masterDriveRow_, compRow_;
    int revDecayRow_, revToneRow_, revHpfRow_, revLevelRow_, dlyFdbkRow_, dlyToneRow_, dlyHpfRow_, dlyLevelRow_;
    int masterDistChoice_, hatChokeChoice_, dlyTimeChoice_, dlyPpChoice_;

    VoiceStrip strips_[kVoiceCount];
    std::uint16_t muteMask_;
    std::uint16_t activeMask_;
    bool separateInMix_;
    std::uint32_t noiseState_;
    std::uint8_t delayLinesWritten_; // bit k: delay line k may hold a sample other than zero

    MasterSection master_;

    MembraneVoice bd_, hb_, lb_, lc_;
    SnareVoice sd_;
    ClickVoice rs_, cl_;
    MetalNoiseVoice hh_, cy_, ma_;
    TambourineVoice tb_;
    GuiroVoice gu_;
    CowbellVoice cb_;
    MetalBeatVoice mb_;
};

} // namespace zelto
