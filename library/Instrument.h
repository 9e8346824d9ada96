#pragma once

// The instrument as the panel side (file exchange, kit import and export, MIDI files and drags, the
// loop renderer, the editor) sees it: its state, presets, voices and pattern, without depending on the
// processor class that implements it. ("Engine" is the sound engine alone.)
//
// Threads: message thread, or the loop renderer's worker for a render copy; never the audio thread.

#include "SequencerState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace zelto
{

class Instrument
{
public:
    virtual ~Instrument() = default;

    // The processor itself, for parameter access and state get and set.
    virtual juce::AudioProcessor& processor() = 0;

    // A new state element in preset form, owned by the caller.
    virtual std::unique_ptr<juce::XmlElement> presetXml() = 0;
    // True when the element was valid and has been applied; nothing changes otherwise.
    virtual bool loadPresetXml (const juce::XmlElement& preset) = 0;

    virtual int voiceCount() const = 0;
    virtual juce::String voiceIdOf (int voice) const = 0;
    virtual juce::String voiceNameOf (int voice) const = 0;
    // Every parameter whose identifier begins with the voice id and "_", in registration order.
    virtual juce::StringArray voiceParameterIds (int voice) const = 0;

    virtual PatternExport patternExport() const = 0;
    // The last block was host synced with a host tempo above 0.
    virtual bool tempoFollowsHost() const = 0;
    virtual bool isNoteMapGm() const = 0;
    virtual int noteOfVoice (int voice, bool gm) const = 0;
    virtual int voiceOfNote (int note, bool gm) const = 0;

    // A private processor for offline rendering at the given tempo, playing the same pattern with the
    // same parameters; the caller prepares it, runs it and stops it with stopRenderCopy. With
    // voiceOutputs, every voice also plays on its own output bus (as a plug-in's separate outputs
    // give it), and the main output stays the whole mix: the stems.
    virtual std::unique_ptr<juce::AudioProcessor> makeRenderCopy (double tempo, bool voiceOutputs = false) = 0;
    virtual void stopRenderCopy (juce::AudioProcessor& copy) = 0;
};

} // namespace zelto
