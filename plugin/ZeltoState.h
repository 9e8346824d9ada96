#pragma once

// The engine state as one XML tree (root "ZeltoState"): the parameters as PARAM children, the
// sequencer as a SEQUENCER child, panel geometry, output options and the current kit as attributes.
// The same tree without the host-level attributes is a preset's content.
//
// Threads: message thread.

#include "SequencerState.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace zelto
{

constexpr int kStateVersion = 2;

// The attributes of the state's root element. `version` is on every state and preset; the others
// the processor writes from its own members rather than from the parameter tree (a preset carries
// none of them), and they are taken off the tree when a state loads, so no stale copy rides along.
namespace stateAttribute
{
constexpr const char* version = "version";
constexpr const char* uiScale = "uiScale";                 // the panel's size, 0.5 … 2
constexpr const char* uiWidth = "uiW";                     // the window's size in pixels
constexpr const char* uiHeight = "uiH";
constexpr const char* separateOutputs = "separateOutputs"; // 1 or 0
constexpr const char* midiOut = "midiOut";                 // 1 or 0
constexpr const char* kitSource = "kitSrc";                // "factory", "user" or ""
constexpr const char* kitName = "kitName";
constexpr const char* kitEdited = "kitEdited";             // 1 or 0

constexpr const char* processorOwn[] = { uiScale, uiWidth, uiHeight, separateOutputs, midiOut, kitSource, kitName, kitEdited };
} // namespace stateAttribute

// Attributes written on the SEQUENCER element; `mutes` and `fillEveryBars` come from the switches.
void writeSequencer (juce::XmlElement& sequencer, const SequencerState& state, std::uint16_t mutes, int fillEveryBars);

// A tree that passed every check: the parameter children (switches taken out), the sequencer, the
// switches. Any failed check gives nothing: a state is applied whole or not at all.
struct ValidatedState
{
    juce::ValueTree tree; // the root with its PARAM children only
    SequencerState sequencer;
    std::uint16_t mutes = 0;
    int fillEveryBars = 0;
};

std::optional<ValidatedState> validateState (const juce::XmlElement& root, juce::AudioProcessorValueTreeState& parameters);

// A number attribute of a state, read by the one decimal reader; fallback when it is missing or not
// a finite number.
double numberAttribute (const juce::XmlElement& e, const char* name, double fallback);

// For a state that validateState refused: a line for the log when the state holds another number of
// parameters than this version has (switches not counted), as a session saved by another version
// does; "" otherwise.
juce::String parameterCountMismatch (const juce::XmlElement& root);

} // namespace zelto
