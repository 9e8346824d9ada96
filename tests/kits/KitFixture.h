#pragma once

// A processor with a kit library on its parameter tree, a home folder of its own, and helpers to
// read and set parameters in their own units.

#include "KitLibrary.h"
#include "Printers.h"
#include "UserFiles.h"
#include "ZeltoProcessor.h"

#include <gtest/gtest.h>

namespace zelto::test
{

// Counts what the host hears: value changes and gestures, per parameter id.
class HostEar : public juce::AudioProcessorListener
{
public:
    explicit HostEar (juce::AudioProcessor& p) : processor_ (p) { processor_.addListener (this); }
    ~HostEar() override { processor_.removeListener (this); }

    juce::StringArray changed, begun, ended;

    void audioProcessorParameterChanged (juce::AudioProcessor* p, int index, float) override { changed.add (idOf (p, index)); }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor* p, int index) override { begun.add (idOf (p, index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor* p, int index) override { ended.add (idOf (p, index)); }

private:
    static juce::String idOf (juce::AudioProcessor* p, int index)
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p->getParameters()[index]))
            return ranged->getParameterID();
        return {};
    }

    juce::AudioProcessor& processor_;
};

class KitTest : public ::testing::Test
{
protected:
    ZeltoProcessor processor;
    KitLibrary kits { processor.parameters(), processor.soundParameterIds(), KitFolder::standard };

    void SetUp() override
    {
        // every test starts without user kits and without remembered folders
        settingsFolder().deleteRecursively();
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory).deleteRecursively();
    }

    juce::File folder() const { return kits.kitFolder(); }

    float raw (const juce::String& id)
    {
        auto* p = processor.parameters().getParameter (id);
        EXPECT_NE (p, nullptr) << id;
        return p != nullptr ? p->convertFrom0to1 (p->getValue()) : -1.0f;
    }

    void setRaw (const juce::String& id, float value)
    {
        auto* p = processor.parameters().getParameter (id);
        ASSERT_NE (p, nullptr) << id;
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    juce::String text (const juce::String& id)
    {
        auto* p = processor.parameters().getParameter (id);
        return p != nullptr ? p->getCurrentValueAsText() : juce::String();
    }

    // A kit file written by hand into the kit folder.
    juce::File putFile (const juce::String& fileName, const juce::String& content)
    {
        folder().createDirectory();
        auto file = folder().getChildFile (fileName);
        EXPECT_TRUE (file.replaceWithText (content));
        return file;
    }

    // Kit file text with a few params and everything else left to the defaults.
    static juce::String kitText (const juce::String& params, const juce::String& name = "")
    {
        return "{\"format\": \"fennick-kit\", \"version\": 1, \"product\": \"Zelto\", \"name\": \"" + name
               + "\", \"params\": {" + params + "}}";
    }

    static juce::MemoryBlock bytesOf (const juce::String& s) { return { s.toRawUTF8(), s.getNumBytesAsUTF8() }; }

    // Every file and folder in the kit folder, hidden ones included.
    juce::StringArray folderContents() const
    {
        juce::StringArray names;
        for (const auto& f : folder().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (f.getFileName());
        names.sort (false);
        return names;
    }

    static void expectDescriptor (const KitDescriptor& kit, const juce::String& kind, const juce::String& name, bool edited)
    {
        EXPECT_EQ (kit.kind, kind);
        EXPECT_EQ (kit.name, name);
        EXPECT_EQ (kit.edited, edited) << kind << " " << name;
    }
};

} // namespace zelto::test
