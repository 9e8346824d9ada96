#pragma once

// A chooser seam played by the test: it records what each dialog was asked and keeps the
// completion, which the test calls when it likes (a file, or nothing for a cancel; true or false
// for an overwrite question). Everything after the choice is the product's own code.

#include "FileChooserSeam.h"

#include <memory>
#include <vector>

namespace zelto::test
{

struct ChooserScript
{
    struct Request
    {
        bool save = false;
        juce::String title;
        juce::File start; // the suggested file (save) or the folder (open)
        juce::String patterns;
        FileChooserSeam::Completion done;
    };
    std::vector<Request> requests;

    struct Question
    {
        juce::File file; // the file the user is asked to replace
        FileChooserSeam::Answer done;
    };
    std::vector<Question> overwriteQuestions;
};

class ScriptedChoosers : public FileChooserSeam
{
public:
    explicit ScriptedChoosers (std::shared_ptr<ChooserScript> script) : script_ (std::move (script)) {}

    void chooseFileToSave (const juce::String& title, const juce::File& initialFile, const juce::String& patterns,
                           Completion done) override
    {
        script_->requests.push_back ({ true, title, initialFile, patterns, std::move (done) });
    }

    void chooseFileToOpen (const juce::String& title, const juce::File& folder, const juce::String& patterns,
                           Completion done) override
    {
        script_->requests.push_back ({ false, title, folder, patterns, std::move (done) });
    }

    void confirmOverwrite (const juce::File& file, Answer done) override
    {
        script_->overwriteQuestions.push_back ({ file, std::move (done) });
    }

private:
    std::shared_ptr<ChooserScript> script_;
};

} // namespace zelto::test
