// The built LV2 bundle in a real LV2 host library: liblilv finds the plug-in by its URI in the bundle,
// instantiates it with the features the bundle asks for, every port is connected, MIDI note-ons go in
// through the atom input, blocks are run, and the main output is compared sample by sample with what
// the notes must play.

#include "HostChecks.h"
#include "Lv2Host.h"
#include "NoDisplay.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/midi/midi.h>
#include <lv2/options/options.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace zelto::hosts
{
namespace
{

// RAII for the nodes a query returns.
struct Node
{
    LilvNode* node;
    explicit Node (LilvNode* n) : node (n) {}
    ~Node() { lilv_node_free (node); }
    Node (const Node&) = delete;
    Node& operator= (const Node&) = delete;
    std::string text() const { return node != nullptr ? lilv_node_as_string (node) : std::string ("(none)"); }
};

// ---------------------------------------------------------------------------------------------------

TEST (Lv2Bundle, DescribesAnInstrumentWithAMainAndFourteenVoiceOutputs)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr) << "no plug-in " << kPluginUri << " in " << ZELTO_LV2_BUNDLE;
    EXPECT_EQ (Node (lilv_plugin_get_name (w.plugin)).text(), "Zelto");
    Node pluginUri (w.uri (kPluginUri)), type (w.uri (LILV_NS_RDF "type")), instrument (w.uri (LV2_CORE__InstrumentPlugin));
    EXPECT_TRUE (lilv_world_ask (w.world, pluginUri.node, type.node, instrument.node)) << "not an instrument";

    // every feature the plug-in requires is one this host gives
    const std::set<std::string> given { LV2_URID__map, LV2_URID__unmap, LV2_OPTIONS__options, LV2_BUF_SIZE__boundedBlockLength };
    LilvNodes* required = lilv_plugin_get_required_features (w.plugin);
    LILV_FOREACH (nodes, i, required)
    {
        const std::string feature = lilv_node_as_uri (lilv_nodes_get (required, i));
        EXPECT_TRUE (given.count (feature) == 1) << "requires " << feature;
    }
    lilv_nodes_free (required);

    Node audioPort (w.uri (LV2_CORE__AudioPort)), inputPort (w.uri (LV2_CORE__InputPort)), outputPort (w.uri (LV2_CORE__OutputPort));
    Node atomPort (w.uri (LV2_ATOM__AtomPort)), midiEvent (w.uri (LV2_MIDI__MidiEvent)), group (w.uri (LV2_PORT_GROUPS__group));
    Node name (w.uri (LV2_CORE__name)), optional (w.uri (LV2_CORE__connectionOptional)), mainOutput (w.uri (LV2_PORT_GROUPS__mainOutput));

    const uint32_t ports = lilv_plugin_get_num_ports (w.plugin);
    int audioOutputs = 0, audioInputs = 0, midiInputs = 0;
    std::vector<std::string> groupNames;
    for (uint32_t p = 0; p < ports; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
        if (lilv_port_is_a (w.plugin, port, audioPort.node) && lilv_port_is_a (w.plugin, port, inputPort.node))
            ++audioInputs;
        if (lilv_port_is_a (w.plugin, port, atomPort.node) && lilv_port_is_a (w.plugin, port, inputPort.node)
            && lilv_port_supports_event (w.plugin, port, midiEvent.node))
            ++midiInputs;
        if (! lilv_port_is_a (w.plugin, port, audioPort.node) || ! lilv_port_is_a (w.plugin, port, outputPort.node))
            continue;
        ++audioOutputs;
        // audio outputs come in stereo pairs, one group per bus, in bus order
        Node portGroup (lilv_port_get (w.plugin, port, group.node));
        Node groupName (lilv_world_get (w.world, portGroup.node, name.node, nullptr));
        if (p % 2 == 0)
            groupNames.push_back (groupName.text());
        else
            EXPECT_EQ (groupName.text(), groupNames.back()) << "port " << p << " is not in its left neighbour's group";
        // only the main pair must be connected; the voice pairs may be left alone
        EXPECT_EQ (lilv_port_has_property (w.plugin, port, optional.node), p >= 2) << "port " << p;
        if (p == 0)
        {
            Node main (lilv_world_get (w.world, pluginUri.node, mainOutput.node, nullptr));
            EXPECT_EQ (main.text(), portGroup.text());
        }
    }
    EXPECT_EQ (audioInputs, 0);
    EXPECT_EQ (audioOutputs, kAudioOutputs);
    EXPECT_EQ (midiInputs, 1);

    std::vector<std::string> wanted { "Main" };
    for (int v = 0; v < kVoiceCount; ++v)
        wanted.push_back (voiceName (v));
    EXPECT_EQ (groupNames, wanted);
}

TEST (Lv2Bundle, SaysWhoMadeItAndWhatItIsAndNamesEveryOutput)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    Node homepage (lilv_plugin_get_author_homepage (w.plugin));
    EXPECT_EQ (homepage.text(), "https://fennick.audio/zelto");
    Node author (lilv_plugin_get_author_name (w.plugin));
    EXPECT_EQ (author.text(), "Fennick");
    Node mail (lilv_plugin_get_author_email (w.plugin));
    EXPECT_EQ (mail.node, nullptr) << "an e-mail address that is none: " << mail.text();

    Node pluginUri (w.uri (kPluginUri)), descriptionKey (w.uri ("http://usefulinc.com/ns/doap#description"));
    Node description (lilv_world_get (w.world, pluginUri.node, descriptionKey.node, nullptr));
    const auto text = description.text();
    EXPECT_GT (std::count (text.begin(), text.end(), ' '), 4) << "a sentence, not a word: " << text;
    EXPECT_EQ (text.back(), '.') << text;

    std::vector<std::string> wanted;
    for (int bus = 0; bus <= kVoiceCount; ++bus)
        for (const char* side : { " L", " R" })
            wanted.push_back ((bus == 0 ? std::string ("Main") : std::string (voiceName (bus - 1))) + side);
    std::vector<std::string> names;
    Node audioPort (w.uri (LV2_CORE__AudioPort)), outputPort (w.uri (LV2_CORE__OutputPort));
    for (uint32_t p = 0; p < lilv_plugin_get_num_ports (w.plugin); ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, p);
        if (lilv_port_is_a (w.plugin, port, audioPort.node) && lilv_port_is_a (w.plugin, port, outputPort.node))
            names.push_back (Node (lilv_port_get_name (w.plugin, port)).text());
    }
    EXPECT_EQ (names, wanted);
}

// A parameter's scale points as the bundle lists them on its control port: label and value.
std::vector<std::pair<std::string, float>> scalePoints (Lv2World& w, const std::string& id)
{
    std::vector<std::pair<std::string, float>> points;
    Node symbol (lilv_new_string (w.world, id.c_str()));
    const LilvPort* port = lilv_plugin_get_port_by_symbol (w.plugin, symbol.node);
    if (port == nullptr)
    {
        ADD_FAILURE() << "no control port " << id;
        return points;
    }
    LilvScalePoints* found = lilv_port_get_scale_points (w.plugin, port);
    LILV_FOREACH (scale_points, i, found)
    {
        const LilvScalePoint* point = lilv_scale_points_get (found, i);
        points.emplace_back (lilv_node_as_string (lilv_scale_point_get_label (point)),
                             lilv_node_as_float (lilv_scale_point_get_value (point)));
    }
    lilv_scale_points_free (found);
    return points;
}

TEST (Lv2Bundle, EveryScalePointSelectsTheChoiceItNames)
{
    auto& w = Lv2World::get();
    ASSERT_NE (w.plugin, nullptr);
    Lv2Instance instance (48000.0, 256);
    ASSERT_TRUE (instance.valid());

    int choices = 0;
    for (const auto& def : parameterDefinitions())
    {
        SCOPED_TRACE (def.key);
        const auto points = scalePoints (w, def.key);
        if (def.kind == ParamKind::Int)
        {
            // an integer's points, where a host lists them, are its own numbers
            for (const auto& [label, value] : points)
                EXPECT_EQ (label, std::to_string (int (value)));
            continue;
        }
        ++choices;
        ASSERT_EQ (points.size(), def.options.size());
        for (const auto& [label, value] : points)
        {
            SCOPED_TRACE (label);
            const int index = int (value);
            ASSERT_EQ (float (index), value) << "a choice index";
            ASSERT_GE (index, 0);
            ASSERT_LT (index, int (def.options.size()));
            EXPECT_EQ (def.options[size_t (index)], label);

            // what a host's menu does with it: set the parameter to the point's value
            instance.beginSequence();
            instance.writeParameter (def.key.c_str(), value);
            instance.endSequence();
            instance.run (256);
            const auto state = instance.savedState();
            ASSERT_NE (state, nullptr);
            const auto* param = state->getChildByAttribute ("id", def.key);
            ASSERT_NE (param, nullptr);
            EXPECT_EQ (param->getIntAttribute ("value", -1), index);
        }
    }
    EXPECT_EQ (choices, kChoiceCount);
}

// What a host shows is what the plug-in has: each parameter is a control port whose default is the
// parameter's, a port the host changes reaches the plug-in, a state the host restores outranks the port
// values it kept from before, and a kit chosen from the host's preset list sets the ports to the kit.
TEST (Lv2Ports, HostPortsStatesAndPresetsAgree)
{
    ASSERT_NE (Lv2World::get().plugin, nullptr);
    Lv2Instance instance (48000.0, 256);
    ASSERT_TRUE (instance.valid());
    EXPECT_TRUE (instance.unknownPorts().empty()) << "left unconnected: " << instance.unknownPorts().front();
    const auto valueInState = [&] (const std::string& id) {
        const auto state = instance.savedState();
        const auto* param = state != nullptr ? state->getChildByAttribute ("id", id) : nullptr;
        return param != nullptr ? float (param->getDoubleAttribute ("value", -1.0)) : -1.0f;
    };
    for (const auto& def : parameterDefinitions())
        EXPECT_EQ (instance.controlValue (def.key.c_str()), float (def.defaultValue)) << def.key;

    // set before the first block, as a host starting the plug-in with values of its own
    ASSERT_TRUE (instance.writeParameter ("bd_decay", 100.0f));
    instance.run (256);
    EXPECT_EQ (valueInState ("bd_decay"), 100.0f) << "a port the host changed";

    // a host restores a state (here: the kit Dry Room, bass drum decay 30) and sets its ports to
    // values it kept from before, as a session's stale ones
    ASSERT_TRUE (instance.restoreProgramOnly (1));
    ASSERT_TRUE (instance.writeParameter ("bd_decay", 77.0f));
    instance.run (256);
    EXPECT_EQ (valueInState ("bd_decay"), 30.0f) << "the ports' values outranked the restored state";
    ASSERT_TRUE (instance.writeParameter ("bd_decay", 90.0f));
    instance.run (256);
    EXPECT_EQ (valueInState ("bd_decay"), 90.0f) << "a port changed after the restore";

    // a host that sends a patch:Set, as for the plug-in's earlier description, is still understood
    instance.beginSequence();
    instance.writeParameterMessage ("sd_decay", 99.0f);
    instance.endSequence();
    instance.run (256);
    EXPECT_EQ (valueInState ("sd_decay"), 99.0f) << "a patch:Set from the host";
    instance.beginSequence();
    instance.endSequence();

    // each factory kit from the preset list: every port it sets holds what the plug-in then has
    for (const auto& kit : { "Tape Disco", "Dry Room", "Factory Zelto" })
    {
        SCOPED_TRACE (kit);
        ASSERT_TRUE (instance.loadPreset (kit));
        instance.run (256);
        int compared = 0;
        for (const auto& def : parameterDefinitions())
        {
            if (! isSoundParameter (def))
                continue;
            EXPECT_EQ (instance.controlValue (def.key.c_str()), valueInState (def.key)) << def.key;
            ++compared;
        }
        EXPECT_GT (compared, 100);
    }
    EXPECT_EQ (valueInState ("bd_decay"), 44.0f) << "Factory Zelto's bass drum decay";
    EXPECT_EQ (instance.controlValue ("bd_decay"), 44.0f);
}

// ---------------------------------------------------------------------------------------------------

struct Lv2PlayParam
{
    HostCase hostCase;
    RunSetup setup;
};

void PrintTo (const Lv2PlayParam& p, std::ostream* os)
{
    *os << setupName (p.setup) << " " << p.hostCase.name;
}

class Lv2Play : public ::testing::TestWithParam<Lv2PlayParam>
{
};

TEST_P (Lv2Play, MainOutputPlaysTheNotesVoicesAtTheirFramesAndVoicePortsStaySilent)
{
    const auto& [c, setup] = GetParam();
    ASSERT_NE (Lv2World::get().plugin, nullptr);
    Lv2Instance instance (setup.rate, setup.block);
    ASSERT_TRUE (instance.valid()) << "lilv could not instantiate the plug-in";
    EXPECT_TRUE (instance.unknownPorts().empty()) << "left unconnected: " << instance.unknownPorts().front();

    const auto out = instance.play (c.events, c.gmMap, kTakeLength);
    const auto want = referenceTake (c, setup.rate, kTakeLength);

    // separate outputs are off, so the voice ports carry nothing
    expectMainOutput (c, out, want);

    EXPECT_EQ (instance.latency(), float (expectedLatency (setup.rate)));
}

TEST (Lv2Play, SeparateOutputsPutEachVoiceOnItsOwnPortsAndTakeItOutOfTheMainMix)
{
    ASSERT_NE (Lv2World::get().plugin, nullptr);
    const auto c = separateOutputsCase();
    for (const auto& setup : runSetups())
    {
        SCOPED_TRACE (setupName (setup));
        Lv2Instance instance (setup.rate, setup.block);
        ASSERT_TRUE (instance.valid());
        ASSERT_EQ (instance.restoreWithSeparateOutputs(), "");

        const auto out = instance.play (c.events, c.gmMap, kTakeLength);
        const auto want = referenceTake (c, setup.rate, kTakeLength, 0x3fff);
        expectSeparateOutputs (c, out, want);
    }
}

std::vector<Lv2PlayParam> playParams()
{
    std::vector<Lv2PlayParam> params;
    for (const auto& setup : runSetups())
        for (const auto& c : hostCases())
            params.push_back ({ c, setup });
    return params;
}

INSTANTIATE_TEST_SUITE_P (Cases, Lv2Play, ::testing::ValuesIn (playParams()),
                          [] (const auto& p) { return setupName (p.param.setup) + "_" + p.param.hostCase.name; });

} // namespace
} // namespace zelto::hosts

int main (int argc, char** argv)
{
    // The plug-in's JUCE connects to whatever display DISPLAY names, and to ":0.0" when it names none;
    // these tests need no display and must not borrow another test's.
    zelto::test::useNoDisplay();
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
