#pragma once

// The page's native functions, the state snapshot and the "tick" event.
//
// A call names a function, carries the page's argument list and gets exactly one completion; a
// completion with a void value reaches the page as undefined. Kit export and import and the file
// exchange complete later (after a chooser or a render); once this object is gone those late replies
// are dropped. The preview engine for waveforms and rhythm lanes is this object's own, never the live
// one.
//
// Threads: message thread only. The processor values read here are atomics written by the audio
// thread, or the sequencer model under its edit lock; nothing here waits for the audio thread.

#include "PanelHost.h"
#include "VoicePreview.h"
#include "ZeltoProcessor.h"

#include "FileChooserSeam.h"
#include "FileExchange.h"
#include "KitPorter.h"
#include "PageNumbers.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelto
{

class PanelFunctions
{
public:
    using Completion = std::function<void (const juce::var& result)>;

    // In the order the page is told about them.
    static constexpr std::array<const char*, 25> kNames {
        "panelNote", "getState", "viewState", "setParam", "gesture", "seqLane", "seqMutes",
        "seqSolos", "seqBpm", "seqSwing", "seqAccent", "seqEnabled", "fillPress", "fillEvery",
        "rhythmLanes", "seqAnchor", "transport", "voiceWave", "appAction", "webKeys", "kits",
        "exchange", "dragMidi", "update", "audition",
    };
    static constexpr std::uint32_t kIdleTicksPerSend = 15;
    static constexpr std::uint32_t kBusyAfterChangeMs = 1000;

    PanelFunctions (ZeltoProcessor& processor, PanelHost& host,
                    std::unique_ptr<FileChooserSeam> exchangeChoosers = makeNativeFileChoosers(),
                    std::unique_ptr<FileChooserSeam> kitChoosers = makeNativeFileChoosers());
    ~PanelFunctions();

    // False when no function has that name (the completion is not called).
    bool call (const juce::String& name, const juce::Array<juce::var>& args, Completion done);

    juce::var snapshot();
    juce::var kitListReply (const juce::String& message) const;

    // One timer tick at nowMs (a millisecond counter): the "tick" payload when it is to be sent,
    // nothing when this tick is skipped as idle. Hits and peak are consumed either way.
    std::optional<juce::var> tick (std::uint32_t nowMs);
    // The next tick carries every parameter and the update notice again (a new page).
    void forgetSent();


private:
    struct Ranged
    {
        juce::RangedAudioParameter* parameter;
        juce::Identifier id;
    };

    void seqLane (const juce::Array<juce::var>& args);
    void seqMutes (int mask);
    void fillEvery (int bars);
    juce::var rhythmLanes (const juce::Array<juce::var>& args);
    juce::var voiceWave (const juce::Array<juce::var>& args);
    void kits (const juce::Array<juce::var>& args, Completion done);
    juce::var sequencerObject();
    juce::RangedAudioParameter* parameter (const juce::String& id) const;

    ZeltoProcessor& processor_;
    PanelHost& host_;
    VoicePreview preview_;
    FileExchange exchange_;
    KitPorter porter_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool> (true);
    std::vector<Ranged> ranged_;

    // how many times the pattern, the transport or the sequencer's settings changed, from anywhere
    std::int64_t sequencerEditCount() const;

    // what the page was last sent
    std::vector<float> lastParamValue_;
    std::array<int, kVoiceCount> lastPos_ {};
    double lastBpm_ = 0.0;
    bool lastPlaying_ = false;
    int lastFill_ = 0;
    std::uint32_t lastChangeMs_ = 0;
    std::uint32_t idleTicks_ = 0;
    std::int64_t lastTick_ = -2;
    std::int64_t lastSequencerEdits_ = -1;
    juce::String lastKitSrc_, lastKitName_;
    bool lastKitEdited_ = false;
    int lastUpdateVersion_ = -1;
};

// The page's note as it goes to standard error, where a terminal would act on what it cannot see:
// control characters become \xNN, the characters that turn text direction or break lines
// (U+061C, U+200E/F, U+2028/9, U+202A … U+202E, U+2066 … U+2069) and the C1 controls become
// \u{NNNN}, a backslash is doubled, and after kMaxNoteCharacters characters the rest becomes "…".
inline constexpr int kMaxNoteCharacters = 1000;
std::string escapedNote (const juce::String& text);

} // namespace zelto
