#include "DrumEngine.h"

#include "ParameterText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

namespace zelto
{

namespace
{
// Fixed output scale of each voice model, applied before anything else in its strip.
constexpr float kOutputScale[kVoiceCount] = { 0.3506f, 0.2671f, 1.3518f, 0.8798f, 0.6671f, 0.678f,  5.5085f,
                                              0.1116f, 0.1125f, 0.1793f, 0.7082f, 1.5539f, 8.163f, 0.4953f };

enum VoiceIndex
{
    kBd, kSd, kRs, kHh, kCy, kMa, kCl, kHb, kLb, kLc, kCb, kTb, kGu, kMb
};

constexpr double kChokeFadeSeconds = 0.002;
constexpr float kOutputLimit = 8.0f;
constexpr int kChunk = kMaxBlock;

constexpr int kHatChokeMaTb = 1;
constexpr int kHatChokeAll3 = 2;

// Anything at 8 or beyond (a blown-up filter, extreme settings), and anything not a number, leaves as 0.
inline float guard (float x)
{
    return std::fabs (x) < kOutputLimit ? x : 0.0f;
}

int numericRow (const char* id)
{
    const int i = definitionIndex (id);
    if (i < 0 || parameterDefinitions()[size_t (i)].kind != ParamKind::Int)
        return -1;
    return parameterDefinitions()[size_t (i)].row;
}

int choiceRow (const char* id)
{
    const int i = definitionIndex (id);
    if (i < 0 || parameterDefinitions()[size_t (i)].kind != ParamKind::Choice)
        return -1;
    return parameterDefinitions()[size_t (i)].row;
}

int voiceRow (int v, const char* suffix, bool choice)
{
    char id[32];
    std::snprintf (id, sizeof (id), "%s_%s", kVoices[v].id, suffix);
    return choice ? choiceRow (id) : numericRow (id);
}

// The noise generator n samples on, without making the samples: xorshift is linear over bits, so n
// steps are one bit matrix. kNoiseJumps[n][i] is where the state with only bit i set goes in n steps.
struct NoiseJumps
{
    std::uint32_t column[kChunk + 1][32];
};

constexpr NoiseJumps makeNoiseJumps()
{
    NoiseJumps j {};
    for (int i = 0; i < 32; ++i)
        j.column[0][i] = std::uint32_t (1) << i;
    for (int n = 1; n <= kChunk; ++n)
        for (int i = 0; i < 32; ++i)
        {
            std::uint32_t s = j.column[n - 1][i];
            s ^= s << 13;
            s ^= s >> 17;
            s ^= s << 5;
            j.column[n][i] = s;
        }
    return j;
}

constexpr NoiseJumps kNoiseJumps = makeNoiseJumps();

constexpr std::uint32_t kNoiseSeed = 6520;

void skipNoise (std::uint32_t& state, int n)
{
    std::uint32_t next = 0;
    for (int i = 0; i < 32; ++i)
        next ^= kNoiseJumps.column[n][i] & (0u - ((state >> i) & 1u));
    state = next;
}

// Strip settings of one voice for one render call (parameters only change between render calls).
struct StripSettings
{
    float scale, level, rev, dly, gainLeft, gainRight;
    ShaperCurve curve;
};
} // namespace

static_assert (std::is_trivially_destructible_v<DrumEngine>, "the engine is one plain block of memory");

std::unique_ptr<DrumEngine> DrumEngine::create()
{
    parameterDefinitions(); // built here, never on the audio thread
    numericRows();
    std::unique_ptr<DrumEngine> engine (new DrumEngine()); // value-initialised: every byte zero
    engine->init (float (kEngineRate));
    return engine;
}

void DrumEngine::init (float sampleRate)
{
    sampleRate_ = sampleRate;
    const auto& defs = parameterDefinitions();
    const auto& numeric = numericRows();
    const auto& choices = choiceRows();
    for (int r = 0; r < kNumericCount; ++r)
        storeNumeric (r, defs[size_t (numeric[size_t (r)])].defaultValue);
    for (int c = 0; c < kChoiceCount; ++c)
        choice_[c] = defs[size_t (choices[size_t (c)])].defaultValue;

    for (int v = 0; v < kVoiceCount; ++v)
    {
        roles_[v] = { voiceRow (v, "tune", false), voiceRow (v, "decay", false), voiceRow (v, "drive", false),
                      voiceRow (v, "level", false), voiceRow (v, "dist_type", true), voiceRow (v, "rev", false),
                      voiceRow (v, "dly", false),   voiceRow (v, "pan", false) };
        // semitone tunes map linearly; ratio tunes exponentially
        semitoneTune_[v] = ! defs[size_t (numeric[size_t (roles_[v].tune)])].exponential;
        strips_[v] = { 1.0f, 1.0f, 0.0f, { 0.0f, 0.0f } };
    }
    snappyRow_ = numericRow ("sd_snappy");
    guRateRow_ = numericRow ("gu_rate");
    masterDriveRow_ = numericRow ("master_drive");
    volumeRow_ = numericRow ("volume");
    velDepthRow_ = numericRow ("vel_depth");
    compRow_ = numericRow ("comp");
    revDecayRow_ = numericRow ("rev_decay");
    revToneRow_ = numericRow ("rev_tone");
    revHpfRow_ = numericRow ("rev_hpf");
    revLevelRow_ = numericRow ("rev_level");
    dlyFdbkRow_ = numericRow ("dly_fdbk");
    dlyToneRow_ = numericRow ("dly_tone");
    dlyHpfRow_ = numericRow ("dly_hpf");
    dlyLevelRow_ = numericRow ("dly_level");
    masterDistChoice_ = choiceRow ("master_dist");
    hatChokeChoice_ = choiceRow ("hat_choke");
    dlyTimeChoice_ = choiceRow ("dly_time");
    dlyPpChoice_ = choiceRow ("dly_pp");

    activeMask_ = kAllVoicesMask; // the first render clears the silent ones
    noiseState_ = kNoiseSeed;

    const double fs = double (sampleRate_);
    bd_.init (kBassDrumPreset, fs);
    hb_.init (kHiBongoPreset, fs);
    lb_.init (kLowBongoPreset, fs);
    lc_.init (kLowCongaPreset, fs);
    sd_.init (fs);
    rs_.init (kRimShotPreset, fs);
    cl_.init (kClavesPreset, fs);
    hh_.init (kHiHatPreset, fs);
    cy_.init (kCymbalPreset, fs);
    ma_.init (kMaracasPreset, fs);
    tb_.init (fs);
    gu_.init (fs);
    cb_.init (fs);
    mb_.init (fs);
    master_.init (fs);
    updateDerived();
}

void DrumEngine::reset()
{
    int raw[kNumericCount];
    int choices[kChoiceCount];
    std::memcpy (raw, raw_, sizeof (raw));
    std::memcpy (choices, choice_, sizeof (choices));
    const std::uint16_t mutes = muteMask_;
    const bool separateInMix = separateInMix_;
    const float rate = sampleRate_;
    const float tempo = master_.delay.tempo;

    // Everything to zero as at creation, except the delay lines, which are most of the engine: each
    // is cleared only when it may hold a sample.
    const std::uint8_t written = delayLinesWritten_;
    auto* const begin = reinterpret_cast<unsigned char*> (this);
    auto* const lines = reinterpret_cast<unsigned char*> (master_.delay.line);
    auto* const linesEnd = lines + sizeof (master_.delay.line);
    std::memset (begin, 0, size_t (lines - begin));
    std::memset (linesEnd, 0, size_t (begin + sizeof (*this) - linesEnd));
    for (int k = 0; k < 2; ++k)
        if ((written >> k) & 1u)
            std::fill (std::begin (master_.delay.line[k]), std::end (master_.delay.line[k]), 0.0f);
    init (rate);

    for (int r = 0; r < kNumericCount; ++r)
        storeNumeric (r, raw[r]);
    std::memcpy (choice_, choices, sizeof (choices));
    muteMask_ = mutes;
    separateInMix_ = separateInMix;
    if (tempo > MasterSection::kMinTempo)
        master_.delay.tempo = tempo;
    updateDerived();
    master_.delay.length = master_.delay.targetLength (double (sampleRate_)); // no glide after a reset
}

bool DrumEngine::atRest() const
{
    return activeMask_ == 0 && master_.reverb[0].silent && master_.reverb[1].silent && master_.delay.silent;
}

void DrumEngine::restartNoise()
{
    noiseState_ = kNoiseSeed;
}

void DrumEngine::storeNumeric (int row, int raw)
{
    raw_[row] = std::clamp (raw, 0, kRawMax);
    value_[row] = workingValue (parameterDefinitions()[size_t (numericRows()[size_t (row)])], raw_[row]);
}

bool DrumEngine::setParameter (const char* id, const char* text)
{
    if (id == nullptr || text == nullptr)
        return false;

    if (std::strcmp (id, "dly_bpm") == 0)
    {
        double bpm = 0.0;
        if (! parseDecimal (text, bpm))
            return false;
        if (bpm > double (MasterSection::kMinTempo))
        {
            master_.delay.tempo = float (bpm);
            updateDerived();
        }
        return true;
    }

    const int index = definitionIndex (id);
    if (index < 0)
        return false;
    const ParameterDef& def = parameterDefinitions()[size_t (index)];

    int value = def.defaultValue;
    if (std::strcmp (text, "default") != 0)
    {
        double number = 0.0;
        if (! parseDecimal (text, number))
            return false;
        value = roundRawValue (number);
    }

    if (def.kind == ParamKind::Int)
        storeNumeric (def.row, value);
    else
        choice_[def.row] = std::clamp (value, 0, int (def.options.size()) - 1);
    updateDerived();
    return true;
}

int DrumEngine::storedValue (const char* id) const
{
    const int index = definitionIndex (id);
    if (index < 0)
        return -1;
    const ParameterDef& def = parameterDefinitions()[size_t (index)];
    return def.kind == ParamKind::Int ? raw_[def.row] : choice_[def.row];
}

float DrumEngine::working (const char* id) const
{
    const int row = numericRow (id);
    return row < 0 ? 0.0f : value_[row];
}

void DrumEngine::setMuteMask (std::uint16_t mask)
{
    mask &= kAllVoicesMask;
    const float step = float (-1.0 / (kChokeFadeSeconds * double (sampleRate_)));
    for (int v = 0; v < kVoiceCount; ++v)
    {
        const std::uint16_t bit = std::uint16_t (1u << v);
        VoiceStrip& strip = strips_[v];
        if ((mask & bit) != 0 && (activeMask_ & bit) != 0 && strip.fade > 0.0f)
            strip.fadeStep = step;
        else if ((mask & bit) == 0 && (muteMask_ & bit) != 0)
            strip.fadeStep = 0.0f;
    }
    muteMask_ = mask;
}

void DrumEngine::clearFades()
{
    for (auto& s : strips_)
        if (s.fadeStep < 0.0f)
            s.fadeStep = 0.0f;
}

void DrumEngine::updateDerived()
{
    EffectSettings s;
    s.revDecay = value_[revDecayRow_];
    s.revTone = value_[revToneRow_];
    s.revHpf = value_[revHpfRow_];
    s.revLevel = value_[revLevelRow_];
    s.dlyFeedback = value_[dlyFdbkRow_];
    s.dlyTone = value_[dlyToneRow_];
    s.dlyHpf = value_[dlyHpfRow_];
    s.dlyLevel = value_[dlyLevelRow_];
    s.dlyDivision = choice_[dlyTimeChoice_];
    s.pingPong = choice_[dlyPpChoice_] == 1;
    master_.update (s, double (sampleRate_));
}

// ---------------------------------------------------------------------------------------------------
// Triggers

void DrumEngine::trigger (int v, int velocity, float level)
{
    if (velocity < 1 || v < 0 || v >= kVoiceCount || (muteMask_ >> v) & 1u)
        return;

    const double depth = double (value_[velDepthRow_]);
    const double b = 1.0 - depth * (1.0 - std::min (velocity, 127) / 127.0);

    VoiceStrip& strip = strips_[v];
    strip.gain = float (double (level) * (b < 0.7 ? b / 0.7 : 1.0));
    strip.fade = 1.0f;
    strip.fadeStep = 0.0f; // a retrigger cancels a fade in progress
    activeMask_ |= std::uint16_t (1u << v);

    const int chokeMode = choice_[hatChokeChoice_];
    if (chokeMode == kHatChokeMaTb)
    {
        if (v == kTb)
            choke (kMa);
        else if (v == kMa)
            choke (kTb);
    }
    else if (chokeMode == kHatChokeAll3 && (v == kHh || v == kMa || v == kTb))
    {
        for (int c : { int (kHh), int (kMa), int (kTb) })
            if (c != v)
                choke (c);
    }

    strikeVoice (v, b);
}

void DrumEngine::choke (int c)
{
    VoiceStrip& strip = strips_[c];
    if (strip.fade > 0.0f && strip.fadeStep == 0.0f)
        strip.fadeStep = float (-1.0 / (kChokeFadeSeconds * double (sampleRate_)));
    if (c == kHh)
        hh_.choke();
    else if (c == kMa)
        ma_.choke();
    else if (c == kTb)
        tb_.choke();
}

void DrumEngine::strikeVoice (int v, double b)
{
    const Roles& role = roles_[v];
    const double tune = double (value_[role.tune]);
    const double ratio = semitoneTune_[v] ? std::pow (2.0, tune / 12.0) : tune;
    const double decay = double (value_[role.decay]);
    switch (v)
    {
        case kBd: bd_.strike (ratio, decay, b); break;
        case kSd: sd_.strike (ratio, decay, b, raw_[snappyRow_]); break;
        case kRs: rs_.strike (ratio, decay, b); break;
        case kHh: hh_.strike (ratio, decay, b); break;
        case kCy: cy_.strike (ratio, decay, b); break;
        case kMa: ma_.strike (ratio, decay, b); break;
        case kCl: cl_.strike (ratio, decay, b); break;
        case kHb: hb_.strike (ratio, decay, b); break;
        case kLb: lb_.strike (ratio, decay, b); break;
        case kLc: lc_.strike (ratio, decay, b); break;
        case kCb: cb_.strike (ratio, decay, b); break;
        case kTb: tb_.strike (ratio, decay, b); break;
        case kGu: gu_.strike (ratio, decay, b, double (value_[guRateRow_])); break;
        default: mb_.strike (ratio, decay, b); break;
    }
}

// ---------------------------------------------------------------------------------------------------
// Rendering

namespace
{
// The model's half of a voice's chunk: the activity test and one tick per sample, for at most n
// samples. Writes the model output, taken as float, and returns how many samples it ran.
template <class Model, class Tick>
int runModel (Model& model, Tick tick, const double* noise, float* out, int n)
{
    if constexpr (std::is_same_v<Model, MembraneVoice>)
        return model.render (out, n);
    else if constexpr (std::is_same_v<Model, SnareVoice>)
        return model.render (noise, out, n);
    else
    {
        for (int i = 0; i < n; ++i)
        {
            if (! (model.exciter.count > 0 || model.sounding()))
                return i;
            out[i] = float (tick (model, noise[i]));
        }
        return n;
    }
}

// Where a chunk's strips add up: the main mix, the two sends and the voice frames (scaled).
struct ChunkBuses
{
    float* mixL;
    float* mixR;
    float* revSend;
    float* dlySend;
    float* frames;
    float frameScale;
};

// The strip's half: scale, shape, level, hit gain and fade, then the frames, the mix and the sends.
// Loops of their own, so the ones without state run several samples per instruction.
template <bool stereo, bool withFrames>
void runStrip (const float* model,
               const float* fades, // per sample, or null for a steady fade
               int count,
               VoiceStrip& strip,
               const StripSettings& st,
               bool toMainMix,
               int voice,
               const ChunkBuses& out)
{
    float s[kChunk];
    for (int i = 0; i < count; ++i)
        s[i] = model[i] * st.scale;
    if (! st.curve.bypassed())
        for (int i = 0; i < count; ++i)
            s[i] = st.curve.apply (strip.crush, s[i]);
    const float level = st.level;
    const float gain = strip.gain;
    if (fades != nullptr)
    {
        for (int i = 0; i < count; ++i)
            s[i] = s[i] * level * gain * fades[i];
    }
    else
    {
        const float fade = strip.fade;
        for (int i = 0; i < count; ++i)
            s[i] = s[i] * level * gain * fade;
    }

    if constexpr (withFrames)
        for (int i = 0; i < count; ++i)
            out.frames[i * kVoiceCount + voice] = guard (s[i] * out.frameScale);
    if (toMainMix)
    {
        if constexpr (stereo)
        {
            const float gl = st.gainLeft, gr = st.gainRight;
            for (int i = 0; i < count; ++i)
                out.mixL[i] += s[i] * gl;
            for (int i = 0; i < count; ++i)
                out.mixR[i] += s[i] * gr;
        }
        else
        {
            for (int i = 0; i < count; ++i)
                out.mixL[i] += s[i];
        }
    }
    const float rev = st.rev, dly = st.dly;
    for (int i = 0; i < count; ++i)
        out.revSend[i] += s[i] * rev;
    for (int i = 0; i < count; ++i)
        out.dlySend[i] += s[i] * dly;
}

// One voice's chunk between its model's run and its strip's.
struct VoiceChunk
{
    int limit;        // samples the model may run: the chunk, or up to the one where the fade reaches zero
    bool fading;      // fades[] holds the fade after each sample
    bool reachesZero; // the fade reaches zero at sample limit - 1, which itself gives nothing
    int ran;          // samples the model ran
    float out[kChunk];
    float fades[kChunk];
};

// Before the model: how far it may run. A voice whose fade is already at zero runs nothing.
void planVoice (const VoiceStrip& strip, VoiceChunk& c, int n)
{
    c.limit = strip.fade > 0.0f ? n : 0;
    c.fading = c.limit > 0 && strip.fadeStep < 0.0f;
    c.reachesZero = false;
    c.ran = 0;
    if (! c.fading)
        return;
    float f = strip.fade;
    for (int i = 0; i < n; ++i)
    {
        f += strip.fadeStep;
        c.fades[i] = f;
        if (f <= 0.0f)
        {
            c.limit = i + 1;
            c.reachesZero = true;
            break;
        }
    }
}

template <class Model, class Tick>
void runModel (Model& model, Tick tick, const double* noise, VoiceChunk& c)
{
    if (c.limit > 0)
        c.ran = runModel (model, tick, noise, c.out, c.limit);
}

// Two voices' models in one loop while both run, then each on its own. Their recursions are
// independent, so the processor overlaps them; the state is copied into locals so the compiler
// can keep both in registers.
template <class ModelA, class TickA, class ModelB, class TickB>
void runModels (ModelA& a, TickA tickA, VoiceChunk& ca, ModelB& b, TickB tickB, VoiceChunk& cb, const double* noise)
{
    if (ca.limit == 0 || cb.limit == 0)
    {
        runModel (a, tickA, noise, ca);
        runModel (b, tickB, noise, cb);
        return;
    }
    if constexpr (std::is_same_v<ModelA, MembraneVoice> && std::is_same_v<ModelB, MembraneVoice>)
    {
        MembraneVoice::render (a, ca.out, ca.limit, ca.ran, b, cb.out, cb.limit, cb.ran);
    }
    else
    {
        ModelA la = a;
        ModelB lb = b;
        const int both = std::min (ca.limit, cb.limit);
        int i = 0;
        for (; i < both; ++i)
        {
            if (! (la.exciter.count > 0 || la.sounding()) || ! (lb.exciter.count > 0 || lb.sounding()))
                break;
            ca.out[i] = float (tickA (la, noise[i]));
            cb.out[i] = float (tickB (lb, noise[i]));
        }
        a = la;
        b = lb;
        ca.ran = i + runModel (a, tickA, noise + i, ca.out + i, ca.limit - i);
        cb.ran = i + runModel (b, tickB, noise + i, cb.out + i, cb.limit - i);
    }
}

// After the model: the fade's progress and the strip over the samples the model produced,
// accumulating into the chunk's mix and sends. Returns false once the voice has fallen idle.
//
// Same result as testing, ticking, fading and stripping sample by sample: the fade is worked out
// first, the model runs up to the sample where the fade reaches zero, and the strip then covers
// the samples that sound.
template <bool stereo, bool withFrames>
bool finishVoice (const VoiceChunk& c,
                  VoiceStrip& strip,
                  const StripSettings& st,
                  bool toMainMix,
                  int voice,
                  const ChunkBuses& out,
                  int n)
{
    if (c.limit == 0)
        return false;
    if (! c.fading)
    {
        runStrip<stereo, withFrames> (c.out, nullptr, c.ran, strip, st, toMainMix, voice, out);
        return c.ran == n;
    }

    int audible = c.ran;
    if (c.reachesZero && c.ran == c.limit)
    {
        strip.fade = 0.0f;
        strip.fadeStep = 0.0f;
        audible = c.ran - 1;
    }
    else if (c.ran > 0)
    {
        strip.fade = c.fades[c.ran - 1];
    }
    runStrip<stereo, withFrames> (c.out, c.fades, audible, strip, st, toMainMix, voice, out);
    return c.ran == n;
}

// Pan from the raw value: 0 is hard left, 64 exactly centre, 127 hard right; no boost at centre.
void panGains (int raw, float& left, float& right)
{
    const float a = raw < 64 ? float (raw - 64) / 64.0f : float (raw - 64) / 63.0f;
    left = a > 0.0f ? 1.0f - a : 1.0f;
    right = a < 0.0f ? 1.0f + a : 1.0f;
}
} // namespace

void DrumEngine::renderStereo (float* left, float* right, int n)
{
    render<Mix::Stereo> (left, right, nullptr, 0, n);
}

void DrumEngine::renderStereoWithOutputs (float* left, float* right, float* voiceFrames, std::uint16_t separateMask, int n)
{
    render<Mix::StereoWithOutputs> (left, right, voiceFrames, separateMask, n);
}

void DrumEngine::renderMono (float* out, float* voiceFrames, int n)
{
    render<Mix::Mono> (out, nullptr, voiceFrames, 0, n);
}

template <DrumEngine::Mix mode>
void DrumEngine::render (float* left, float* right, float* frames, std::uint16_t separateMask, int n)
{
    for (int done = 0; done < n;)
    {
        const int count = std::min (kChunk, n - done);
        renderChunk<mode> (left + done,
                           mode == Mix::Mono ? nullptr : right + done,
                           frames != nullptr ? frames + size_t (done) * kVoiceCount : nullptr,
                           separateMask,
                           count);
        done += count;
    }
}

template <DrumEngine::Mix mode>
void DrumEngine::renderChunk (float* left, float* right, float* frames, std::uint16_t separateMask, int n)
{
    constexpr bool stereo = mode != Mix::Mono;
    constexpr bool withFrames = mode != Mix::Stereo;

    const float volume = value_[volumeRow_];
    const int masterShape = choice_[masterDistChoice_];
    const ShaperCurve masterCurve = ShaperCurve::make (masterShape - 1, value_[masterDriveRow_]);
    const bool masterDistortion = masterShape > 0 && ! masterCurve.bypassed();
    const float compAmount = value_[compRow_];
    const bool compressing = compAmount > MasterCompressor::kMinAmount;
    const bool pingPong = stereo && choice_[dlyPpChoice_] == 1;
    auto& reverb = master_.reverb;
    auto& delay = master_.delay;

    if constexpr (withFrames)
        std::fill (frames, frames + size_t (n) * kVoiceCount, 0.0f);

    // Idle: nothing sounds, both effects are silent and the master chain turns zero into zero.
    if (activeMask_ == 0 && reverb[0].silent && (! stereo || reverb[1].silent) && delay.silent && ! pingPong
        && ! masterDistortion && ! compressing)
    {
        std::fill (left, left + n, 0.0f);
        if constexpr (stereo)
            std::fill (right, right + n, 0.0f);
        reverb[0].skipSilence (n);
        reverb[1].skipSilence (stereo ? n : 0);
        delay.skipSilence (n);
        skipNoise (noiseState_, n); // the noise runs on, unheard, as if it had been made
        return;
    }

    double noise[kChunk];
    for (int i = 0; i < n; ++i)
        noise[i] = nextNoise (noiseState_);

    float mixL[kChunk] = {}, mixR[kChunk] = {}, revSend[kChunk] = {}, dlySend[kChunk] = {};
    const ChunkBuses buses { mixL, mixR, revSend, dlySend, frames, mode == Mix::Mono ? 1.0f : volume };

    // The models first, in pairs where they have no block render of their own; then the strips in
    // voice order, so the mix and the sends add up in the same order as ever.
    VoiceChunk chunks[kVoiceCount];
    for (int v = 0; v < kVoiceCount; ++v)
    {
        if ((activeMask_ >> v) & 1u)
            planVoice (strips_[v], chunks[v], n);
        else
            chunks[v].limit = 0;
    }
    {
        const auto plain = [] (auto& m, double) { return m.tick(); };
        const auto noisy = [] (auto& m, double x) { return m.tick (x); };
        runModels (bd_, plain, chunks[kBd], hb_, plain, chunks[kHb], noise);
        runModels (lb_, plain, chunks[kLb], lc_, plain, chunks[kLc], noise);
        runModel (sd_, noisy, noise, chunks[kSd]);
        runModels (rs_, plain, chunks[kRs], cl_, plain, chunks[kCl], noise);
        runModels (hh_, noisy, chunks[kHh], cy_, noisy, chunks[kCy], noise);
        runModels (ma_, noisy, chunks[kMa], tb_, noisy, chunks[kTb], noise);
        runModels (cb_, plain, chunks[kCb], mb_, plain, chunks[kMb], noise);
        runModel (gu_, plain, noise, chunks[kGu]);
    }

    for (int v = 0; v < kVoiceCount; ++v)
    {
        if (! ((activeMask_ >> v) & 1u))
            continue;
        const Roles& role = roles_[v];
        StripSettings st;
        st.scale = kOutputScale[v];
        st.level = value_[role.level];
        st.rev = role.rev >= 0 ? value_[role.rev] : 0.0f;
        st.dly = role.dly >= 0 ? value_[role.dly] : 0.0f;
        st.curve = ShaperCurve::make (choice_[role.distType], value_[role.drive]);
        panGains (role.pan >= 0 ? raw_[role.pan] : 64, st.gainLeft, st.gainRight);
        const bool toMainMix = separateInMix_ || ! ((separateMask >> v) & 1u);

        const bool running = finishVoice<stereo, withFrames> (chunks[v], strips_[v], st, toMainMix, v, buses, n);
        if (! running)
            activeMask_ &= std::uint16_t (~(1u << v));
    }

    // The effects see only their sends, so each runs over the whole chunk in turn.
    const double fs = double (sampleRate_);
    float revL[kChunk], revR[kChunk], dlyL[kChunk], dlyR[kChunk];
    reverb[0].run (revSend, revL, n);
    if constexpr (stereo)
        reverb[1].run (revSend, revR, n);
    if (pingPong)
    {
        delay.runPingPong (dlySend, dlyL, dlyR, n, fs);
        delayLinesWritten_ = 3;
    }
    else
    {
        delay.runMono (dlySend, dlyL, n, fs);
        // a silent mono delay has written nothing but zeros for a whole line
        if (delay.silent)
            delayLinesWritten_ &= std::uint8_t (~1u);
        else
            delayLinesWritten_ |= 1u;
    }
    const float* const dlyRight = pingPong ? dlyR : dlyL;

    for (int i = 0; i < n; ++i)
    {
        float l = mixL[i] + revL[i] + dlyL[i];
        if constexpr (stereo)
        {
            float r = mixR[i] + revR[i] + dlyRight[i];
            if (masterDistortion)
            {
                l = masterCurve.apply (master_.distortion[0], l);
                r = masterCurve.apply (master_.distortion[1], r);
            }
            if (compressing)
            {
                const float g = master_.compressor.gainFor (std::max (std::fabs (l), std::fabs (r)), compAmount);
                l *= g;
                r *= g;
            }
            left[i] = guard (l * volume);
            right[i] = guard (r * volume);
        }
        else
        {
            if (masterDistortion)
                l = masterCurve.apply (master_.distortion[0], l);
            if (compressing)
                l *= master_.compressor.gainFor (std::fabs (l), compAmount);
            left[i] = guard (l * volume);
        }
    }
}

template void DrumEngine::render<DrumEngine::Mix::Stereo> (float*, float*, float*, std::uint16_t, int);
template void DrumEngine::render<DrumEngine::Mix::StereoWithOutputs> (float*, float*, float*, std::uint16_t, int);
template void DrumEngine::render<DrumEngine::Mix::Mono> (float*, float*, float*, std::uint16_t, int);

} // namespace zelto
