// The block function as a host drives it: parameters, buses, MIDI, sequencer, mutes, tempo, latency.

#include "ParameterSet.h"
#include "ProcessorFixture.h"

using namespace zelto;
using namespace zelto::test;

namespace
{
// The values are voice indices, used below as lane numbers, as audition arguments and as bits of
// the hit and solo masks: 1u << SD is 2, 1u << HH is 8. A voice's output bus is its index plus
// one, since bus 0 is the main mix. The order therefore has to follow the processor's voice order.
enum
{
    BD, SD, RS, HH
};
} // namespace

// The tree has three stretches: the definitions, one mute per voice, then fill and fill_every.
// With 14 voices the mutes take kDefinitionCount + 0 to + 13, which puts fill at + 14 and
// fill_every at + 15; another voice would shift both.
TEST_F (ProcessorTest, ParameterTreeFollowsTheDefinitionsThenTheSwitches)
{
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), kDefinitionCount + kVoiceCount + 2);
    const auto& defs = parameterDefinitions();
    for (int i = 0; i < kDefinitionCount; ++i)
    {
        const auto* p = dynamic_cast<const juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        const auto& def = defs[size_t (i)];
        EXPECT_EQ (p->getParameterID(), juce::String (def.key)) << i;
        EXPECT_EQ (p->getName (100), juce::String (def.name)) << i;
        // The raw value is in the parameter's own units, not 0 to 1, so it can be compared with
        // the definition's default directly; for a choice it is the index of the option.
        EXPECT_EQ (processor.parameters().getRawParameterValue (def.key)->load(), float (def.defaultValue)) << def.key;
        // Any kind other than Choice has to be an integer parameter that ends at 127. The wrong
        // JUCE class would make the cast return null, and the assertion stops the test before the
        // pointer is used.
        if (def.kind == ParamKind::Choice)
        {
            const auto* choice = dynamic_cast<const juce::AudioParameterChoice*> (p);
            ASSERT_NE (choice, nullptr) << def.key;
            EXPECT_EQ (choice->choices.size(), int (def.options.size())) << def.key;
        }
        else
        {
            const auto* integer = dynamic_cast<const juce::AudioParameterInt*> (p);
            ASSERT_NE (integer, nullptr) << def.key;
            EXPECT_EQ (integer->getRange().getEnd(), 127) << def.key;
        }
    }
    const auto* firstMute = dynamic_cast<const juce::AudioParameterBool*> (params[kDefinitionCount]);
    ASSERT_NE (firstMute, nullptr);
    EXPECT_EQ (firstMute->getParameterID(), "mute_bd");
    EXPECT_EQ (firstMute->getName (100), "Mute Bass Drum");
    for (const auto& [index, id] : { std::pair { kDefinitionCount + 13, "mute_mb" }, std::pair { kDefinitionCount + 14, "fill" } })
    {
        const auto* toggle = dynamic_cast<const juce::AudioParameterBool*> (params[index]);
        ASSERT_NE (toggle, nullptr) << id;
        EXPECT_EQ (toggle->getParameterID(), id);
    }
    const auto* every = dynamic_cast<const juce::AudioParameterChoice*> (params[kDefinitionCount + 15]);
    ASSERT_NE (every, nullptr);
    EXPECT_EQ (every->getParameterID(), "fill_every");
    EXPECT_EQ (every->choices, juce::StringArray ({ "Off", "2 bars", "4 bars", "8 bars", "16 bars" }));
    // The number of sound parameters is tied to the definitions: a new definition that is not one
    // of them changes the 5 here.
    EXPECT_EQ (processor.soundParameterIds().size(), size_t (kDefinitionCount - 5));
}

// Hosts keep automation, and sessions and presets keep values, by these identifiers in this order: a
// renamed, removed or moved identifier breaks what users saved, so the tree must match this frozen
// list (new parameters go at its end, and into this list, deliberately).
TEST_F (ProcessorTest, ParameterIdentifiersAreTheOnesSessionsSaved)
{
    static const char* const frozen[] = {
        "bd_tune", "bd_decay", "bd_drive", "bd_dist_type", "bd_level", "sd_tune", "sd_decay", "sd_snappy",
        "sd_drive", "sd_dist_type", "sd_level", "rs_tune", "rs_decay", "rs_drive", "rs_dist_type", "rs_level",
        "hh_tune", "hh_decay", "hh_drive", "hh_dist_type", "hh_level", "cy_tune", "cy_decay", "cy_drive",
        "cy_dist_type", "cy_level", "ma_tune", "ma_decay", "ma_drive", "ma_dist_type", "ma_level", "cl_tune",
        "cl_decay", "cl_drive", "cl_dist_type", "cl_level", "hb_tune", "hb_decay", "hb_drive", "hb_dist_type",
        "hb_level", "lb_tune", "lb_decay", "lb_drive", "lb_dist_type", "lb_level", "lc_tune", "lc_decay",
        "lc_drive", "lc_dist_type", "lc_level", "cb_tune", "cb_decay", "cb_drive", "cb_dist_type", "cb_level",
        "tb_tune", "tb_decay", "tb_drive", "tb_dist_type", "tb_level", "gu_tune", "gu_decay", "gu_rate",
        "gu_drive", "gu_dist_type", "gu_level", "mb_tune", "mb_decay", "mb_drive", "mb_dist_type", "mb_level",
        "master_dist", "master_drive", "comp", "volume", "vel_depth", "note_map", "hat_choke", "sd_rev",
        "sd_dly", "rs_rev", "rs_dly", "hh_rev", "hh_dly", "cy_rev", "cy_dly", "ma_rev", "ma_dly", "cl_rev",
        "cl_dly", "hb_rev", "hb_dly", "lb_rev", "lb_dly", "lc_rev", "lc_dly", "cb_rev", "cb_dly", "tb_rev",
        "tb_dly", "gu_rev", "gu_dly", "mb_rev", "mb_dly", "rev_decay", "rev_tone", "rev_hpf", "rev_level",
        "dly_time", "dly_fdbk", "dly_tone", "dly_hpf", "dly_level", "rhy_mode", "rhy_ab", "rhy_style",
        "rhy_style2", "bd_pan", "sd_pan", "rs_pan", "hh_pan", "cy_pan", "ma_pan", "cl_pan", "hb_pan",
        "lb_pan", "lc_pan", "cb_pan", "tb_pan", "gu_pan", "mb_pan", "dly_pp", "mute_bd", "mute_sd", "mute_rs",
        "mute_hh", "mute_cy", "mute_ma", "mute_cl", "mute_hb", "mute_lb", "mute_lc", "mute_cb", "mute_tb",
        "mute_gu", "mute_mb", "fill", "fill_every"
    };
    const auto& params = processor.getParameters();
    // A longer tree passes, a shorter one would be indexed past its end. Adding a definition still
    // fails below, because it pushes the mutes back: the entry expected to be mute_bd would then
    // be the new parameter.
    ASSERT_GE (params.size(), int (std::size (frozen)));
    for (size_t i = 0; i < std::size (frozen); ++i)
    {
        const auto* p = dynamic_cast<const juce::AudioProcessorParameterWithID*> (params[int (i)]);
        ASSERT_NE (p, nullptr) << i;
        EXPECT_EQ (p->getParameterID(), juce::String (frozen[i])) << "parameter " << i;
    }
}

// The application's sound device may open with no output (a sound server that dropped it): the
// player then configures the processor for none, which it takes without a JUCE assertion, plays
// nothing, and takes stereo again when the device comes back. A plug-in's main output stays mono or
// stereo.
TEST (ProcessorLayouts, TheApplicationTakesADeviceWithNoOutputAndAPlugInDoesNot)
{
    // JUCE reads this setting while a processor is constructed, so it must come before the
    // declaration it is meant for. It is put back to undefined before the second processor, which
    // would otherwise also be built as the application.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Standalone);
    ZeltoProcessor application;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    ZeltoProcessor plugIn;

    auto none = application.getBusesLayout();
    none.outputBuses.getReference (0) = juce::AudioChannelSet::disabled();
    EXPECT_TRUE (application.checkBusesLayoutSupported (none));
    EXPECT_FALSE (plugIn.checkBusesLayoutSupported (none));

    // as the application's player does when its device starts with no output, then with two
    application.setPlayConfigDetails (0, 0, 48000.0, 256);
    EXPECT_EQ (application.getTotalNumOutputChannels(), 0);
    application.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> nothing (0, 256);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (10, 36, juce::uint8 (100)), 0);
    // A block without channels still has to empty its MIDI. The same MIDI buffer is used again
    // below, so a note left in it would be played a second time once the device has two channels.
    application.processBlock (nothing, midi);
    EXPECT_TRUE (midi.isEmpty());

    // The new channel count is set first and the processor prepared again after it, the order the
    // player follows when a device returns. The sound expected below comes from the note added
    // after this point.
    application.setPlayConfigDetails (0, 2, 48000.0, 256);
    EXPECT_EQ (application.getTotalNumOutputChannels(), 2);
    application.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> stereo (2, 256);
    midi.addEvent (juce::MidiMessage::noteOn (10, 36, juce::uint8 (100)), 0);
    application.processBlock (stereo, midi);
    EXPECT_GT (stereo.getMagnitude (0, 0, 256), 0.0f) << "the bass drum on a stereo device again";
    application.releaseResources();
}

// Two states that cannot play are tried: before any prepareToPlay, and prepared but given no
// channels. In both, the note must vanish without being counted as a hit, so it cannot turn up in
// a later block either.
TEST_F (ProcessorTest, UnpreparedOrChannelLessBlocksAreSilentAndDropTheirMidi)
{
    auto midi = notes ({ { 36, 0 } });
    juce::AudioBuffer<float> buffer (2, 256);
    buffer.setSample (0, 5, 0.7f); // incoming audio is ignored
    processor.processBlock (buffer, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (processor.takeHits(), 0u);

    prepare();
    juce::AudioBuffer<float> none (0, 256);
    midi = notes ({ { 36, 0 } });
    processor.processBlock (none, midi);
    EXPECT_TRUE (midi.isEmpty());
    EXPECT_EQ (processor.takeHits(), 0u);
}

// Each case is played in a block of its own, and reading the hits clears them, so no case sees the
// result of the one before.
TEST_F (ProcessorTest, NotesPlayThroughTheChosenMap)
{
    prepare();
    struct Case
    {
        float gmMap;
        int note, velocity;
        std::uint32_t hits;
    };
    // Note 37 shows the difference between the maps: SD in the first, RS in the second. In the
    // first map note 36 + v plays voice v, so 49 reaches the last voice, 13, and 50 lies just
    // outside. A note-on with velocity 0 is a note-off in MIDI and hits nothing, while velocity 1
    // already counts.
    const Case cases[] = {
        { 0, 37, 100, 1u << SD }, { 1, 37, 100, 1u << RS }, { 0, 50, 100, 0 },        { 1, 39, 100, 0 },
        { 1, 44, 100, 1u << HH }, { 0, 36, 0, 0 },          { 0, 49, 1, 1u << 13 },    { 1, 81, 127, 1u << 13 },
    };
    for (const auto& c : cases)
    {
        setRaw ("note_map", c.gmMap);
        run (64, notes ({ { c.note, 3 } }, c.velocity));
        EXPECT_EQ (processor.takeHits(), c.hits) << "note " << c.note << (c.gmMap > 0 ? " GM" : " Rack 36") << " velocity " << c.velocity;
    }
}

TEST_F (ProcessorTest, NotesStartAtTheirSample)
{
    prepare();
    const auto block = run (512, notes ({ { 36, 200 } }));
    // The onset can be compared exactly because 44.1 kHz has no latency; at a rate that goes
    // through the rate adapter the sample would shift.
    EXPECT_EQ (onset (block), 200);
    EXPECT_GT (processor.takePeak(), 0.05f);
    EXPECT_EQ (processor.takePeak(), 0.0f) << "taking the peak clears it";
    EXPECT_EQ (processor.takeHits(), 1u << BD);
    EXPECT_EQ (processor.takeHits(), 0u);
}

// The panic falls 1500 samples into a block of 4000, which leaves 2500. These must equal, bit for
// bit, the first 2500 samples of a new processor with the same setup, so both the engine and the
// sequencer have to start over at that very sample and not at the next block.
TEST_F (ProcessorTest, AllSoundOffMidBlockRestartsTheSequencerThereWithMutesKept)
{
    auto setUp = [this] (ZeltoProcessor& p) {
        LaneEdit bd;
        bd.lane = BD;
        bd.steps = 1; // step 0 only
        p.sequencer().setLane (bd);
        LaneEdit sd = bd;
        sd.lane = SD;
        p.sequencer().setLane (sd);
        auto* mute = p.parameters().getParameter ("mute_sd");
        mute->setValueNotifyingHost (1.0f);
        p.sequencer().play();
        p.prepareToPlay (44100.0, 4096);
    };
    setUp (processor);
    run (2000);
    // Both lanes have a hit on step 0, but only the bass drum is reported: a muted voice does not
    // count as hit. This makes the same check after the panic a test of the mute.
    EXPECT_EQ (processor.takeHits(), 1u << BD);

    juce::MidiBuffer panic;
    panic.addEvent (juce::MidiMessage::allSoundOff (1), 1500);
    const auto block = run (4000, panic);
    EXPECT_EQ (processor.takeHits(), 1u << BD) << "step 0 again, the snare still muted";

    ZeltoProcessor fresh;
    setUp (fresh);
    juce::AudioBuffer<float> expected (2, 2500);
    juce::MidiBuffer none;
    fresh.processBlock (expected, none);
    for (int i = 0; i < 2500; ++i)
        ASSERT_EQ (block.getSample (0, 1500 + i), expected.getSample (0, i)) << i;
    EXPECT_NE (block.getSample (0, 1499), 0.0f) << "the first hit rang until the panic";
}

TEST_F (ProcessorTest, AHostPanicActsOnceAndKeepsTheEnginesParameters)
{
    // a host's panic: All Sound Off on all 16 channels at one sample, while the pattern plays
    auto play = [] (ZeltoProcessor& p) {
        LaneEdit lane;
        lane.steps = 0x1111;
        for (int v : { BD, SD, HH })
        {
            lane.lane = v;
            p.sequencer().setLane (lane);
        }
        auto* send = p.parameters().getParameter ("sd_dly");
        send->setValueNotifyingHost (1.0f);
        p.sequencer().play();
        p.prepareToPlay (44100.0, 8192);
    };
    // Builds the panic: All Sound Off on the given number of channels at one sample, then a note
    // 700 samples later with one more All Sound Off right behind it. Events at the same sample
    // stay in the order they were added, so the note comes first and the last message has
    // something new to silence.
    auto panic = [] (int channels, int at) {
        juce::MidiBuffer midi;
        for (int c = 1; c <= channels; ++c)
            midi.addEvent (juce::MidiMessage::allSoundOff (c), at);
        midi.addEvent (juce::MidiMessage::noteOn (1, 38, (juce::uint8) 90), at + 700);
        midi.addEvent (juce::MidiMessage::allSoundOff (3), at + 700); // after a note: acts again
        return midi;
    };

    play (processor);
    run (6000);
    // The count is taken after a first block, when the setup values have already gone to the
    // engine. Sixteen resets that each sent the parameters again would raise it.
    const auto sent = processor.valuesForwarded();
    const auto block = run (8000, panic (16, 3000));
    EXPECT_EQ (processor.valuesForwarded(), sent) << "the engine keeps its values: nothing is sent again";

    // The second processor gets the same blocks, 6000 and then 8000 samples, but its panic is on
    // one channel only. Equal output means the other fifteen messages at that sample changed
    // nothing.
    ZeltoProcessor once;
    play (once);
    juce::AudioBuffer<float> expected (2, 6000);
    juce::MidiBuffer none;
    once.processBlock (expected, none);
    expected.setSize (2, 8000);
    auto single = panic (1, 3000);
    once.processBlock (expected, single);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < 8000; ++i)
            ASSERT_EQ (block.getSample (c, i), expected.getSample (c, i)) << "channel " << c << ", sample " << i;
    EXPECT_NE (block.getSample (0, 3100), 0.0f) << "the pattern restarted at the panic";
}

// Solos are a bit mask kept by the sequencer, yet they apply to auditions and incoming notes as
// well. A mask of 0 means no solo, so the voices sound again and only their own mute switches
// count.
TEST_F (ProcessorTest, SolosMuteEveryOtherVoice)
{
    prepare();
    processor.sequencer().setSolos (1u << BD);
    processor.requestAudition (SD);
    processor.requestAudition (BD);
    run (64);
    EXPECT_EQ (processor.takeHits(), 1u << BD);
    // Note 37 is SD in one map and RS in the other. Neither is the soloed voice, so the check
    // holds whichever map is set.
    run (64, notes ({ { 37, 0 } }));
    EXPECT_EQ (processor.takeHits(), 0u) << "notes obey the solo too";

    processor.sequencer().setSolos (0);
    processor.requestAudition (SD);
    run (64);
    EXPECT_EQ (processor.takeHits(), 1u << SD);

    setRaw ("mute_sd", 1.0f);
    processor.requestAudition (SD);
    run (64);
    EXPECT_EQ (processor.takeHits(), 0u) << "the mute switch alone";
}

// A snare hit sent fully into the delay, with the host giving hostBpm (or nothing) and the model's
// tempo at 100: where the first echo sounds, and the host tempo the processor took.
struct SnareEcho
{
    // Stays -1 when nothing after the dry hit passes the threshold, which is far from any expected
    // position and so fails the comparison.
    int at = -1;
    double hostTempo = 0.0;
};

SnareEcho snareEcho (juce::Optional<double> hostBpm)
{
    ZeltoProcessor p;
    FakePlayHead head;
    head.bpm = hostBpm;
    p.setPlayHead (&head);
    p.sequencer().setTempo (100.0);
    // No feedback leaves a single echo, and the shortest decay keeps the dry hit clear of it. Full
    // send and level lift the echo well above the search threshold.
    for (auto [id, raw] : { std::pair { "sd_dly", 127.0f }, { "sd_decay", 0.0f }, { "dly_fdbk", 0.0f }, { "sd_level", 127.0f } })
    {
        auto* param = p.parameters().getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (raw));
    }
    p.prepareToPlay (44100.0, 512);
    p.requestAudition (SD);
    juce::AudioBuffer<float> out (2, 30000);
    juce::MidiBuffer none;
    // One call renders the hit and its echo: the latest position expected by the tests is 21927,
    // inside the 30000 samples.
    p.processBlock (out, none);
    SnareEcho echo;
    // The search skips the first 8000 samples, where the dry snare sounds. The earliest echo
    // expected is at 16537, so none is missed.
    for (int i = 8000; i < out.getNumSamples() && echo.at < 0; ++i)
        if (std::fabs (out.getSample (0, i)) > 0.01f)
            echo.at = i;
    echo.hostTempo = p.hostTempo();
    // The play head is declared after the processor and is destroyed before it, so it is detached
    // while both still exist.
    p.setPlayHead (nullptr);
    return echo;
}

TEST_F (ProcessorTest, DelayFollowsTheHostTempoOrFallsBackToTheModels)
{
    struct Case
    {
        juce::Optional<double> hostBpm;
        int echoAt; // 1/8. of a beat ... 0.75 beats
    };
    const Case cases[] = { { {}, 19845 }, { 0.0, 19845 }, { -5.0, 19845 }, { 120.0, 16537 } };
    for (const auto& c : cases)
    {
        const auto echo = snareEcho (c.hostBpm);
        EXPECT_NEAR (echo.at, c.echoAt, 40) << (c.hostBpm ? *c.hostBpm : -1.0);
        EXPECT_EQ (echo.hostTempo, c.hostBpm && *c.hostBpm > 0.0 ? *c.hostBpm : 0.0);
    }
}

TEST_F (ProcessorTest, DelayFollowsTheTempoInADecimalCommaLocale)
{
    // Declared first so that every processor below is created, run and destroyed under this
    // locale; its destructor brings back the C locale for the following tests.
    const CommaDecimalLocale comma;
    ASSERT_TRUE (CommaDecimalLocale::numbersUseComma()) << "no locale with a decimal comma could be set up";
    struct Case
    {
        juce::Optional<double> hostBpm;
        int echoAt; // 1/8. of a beat ... 0.75 beats
    };
    // The tempo of 90.5 is the telling case. Read only up to its decimal point it would be 90,
    // with the echo at 0.5 s or 22050 samples, 123 away from the expected 21927 and well outside
    // the tolerance of 40.
    const Case cases[] = { { {}, 19845 }, { 120.0, 16537 }, { 90.5, 21927 } };
    for (const auto& c : cases)
        EXPECT_NEAR (snareEcho (c.hostBpm).at, c.echoAt, 40) << (c.hostBpm ? *c.hostBpm : -1.0);
}

// The model's play flag is set once and never cleared, so each later change of state comes from
// the host or from the enable switch. A host position overrules the flag, and a disabled sequencer
// does not run even while the host plays.
TEST_F (ProcessorTest, HostTransportDecidesWhetherTheSequencerRuns)
{
    FakePlayHead head;
    prepare();
    EXPECT_FALSE (processor.running());
    processor.sequencer().play();
    run (64);
    EXPECT_TRUE (processor.running()) << "no host position: the model's play flag";
    EXPECT_FALSE (processor.hostSynced());

    processor.setPlayHead (&head);
    run (64);
    EXPECT_TRUE (processor.hostSynced());
    EXPECT_FALSE (processor.running()) << "the host is stopped";
    head.playing = true;
    run (64);
    EXPECT_TRUE (processor.running());
    processor.sequencer().setEnabled (false);
    run (64);
    EXPECT_FALSE (processor.running());
    processor.setPlayHead (nullptr);
}

TEST_F (ProcessorTest, LatencyIsTheRateAdaptersDelay)
{
    // At 44.1 kHz no adapter is needed and the latency is 0. The invalid rates come after 96 kHz
    // on purpose: a latency of 71 left over from it would show.
    const std::pair<double, int> cases[] = { { 44100.0, 0 }, { 48000.0, 35 }, { 96000.0, 71 }, { 0.0, 0 }, { -1.0, 0 } };
    for (const auto& [rate, latency] : cases)
    {
        processor.prepareToPlay (rate, 256);
        EXPECT_EQ (processor.getLatencySamples(), latency) << rate;
    }
}

TEST_F (ProcessorTest, AParameterChangedTwiceBetweenBlocksIsSentOnce)
{
    prepare();
    // The first block sends the initial values, so the count is only a usable baseline after it.
    run (64);
    const auto before = processor.valuesForwarded();
    run (64);
    EXPECT_EQ (processor.valuesForwarded(), before) << "nothing changed, nothing sent";
    setRaw ("sd_level", 10.0f);
    setRaw ("sd_level", 20.0f);
    run (64);
    EXPECT_EQ (processor.valuesForwarded(), before + 1);
    // There is no play head here, so the model's tempo is the one the delay follows, and changing
    // it sends exactly one value.
    processor.sequencer().setTempo (133.0);
    run (64);
    EXPECT_EQ (processor.valuesForwarded(), before + 2) << "the new tempo, as dly_bpm";
}

TEST_F (ProcessorTest, OutputBusesAreMainThenOnePerVoiceDisabled)
{
    ASSERT_EQ (processor.getBusCount (false), 15);
    EXPECT_EQ (processor.getBusCount (true), 0);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Main");
    EXPECT_TRUE (processor.getBus (false, 0)->isEnabled());
    for (int v = 0; v < kVoiceCount; ++v)
    {
        EXPECT_EQ (processor.getBus (false, v + 1)->getName(), juce::String (voiceName (v)));
        EXPECT_FALSE (processor.getBus (false, v + 1)->isEnabled());
    }

    // The changes to this layout add up: a mono main output stays in place while a stereo voice
    // bus is accepted and then a mono one refused. The input and quadraphonic cases start from a
    // fresh copy, so that each is refused for its own reason and not for the mono voice bus.
    auto layout = processor.getBusesLayout();
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
    layout.getChannelSet (false, 3) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (processor.checkBusesLayoutSupported (layout));
    layout.getChannelSet (false, 4) = juce::AudioChannelSet::mono();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (layout)) << "voice buses are stereo or off";
    auto withInput = processor.getBusesLayout();
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (processor.checkBusesLayoutSupported (withInput));
    auto quad = processor.getBusesLayout();
    quad.getChannelSet (false, 0) = juce::AudioChannelSet::quadraphonic();
    EXPECT_FALSE (processor.checkBusesLayoutSupported (quad));
    EXPECT_FALSE (processor.canAddBus (false));
    EXPECT_FALSE (processor.canRemoveBus (false)) << "only under an Audio Unit host";
}

TEST_F (ProcessorTest, SeparateOutputTakesTheVoiceOutOfTheMainMix)
{
    ZeltoProcessor reference;
    reference.prepareToPlay (44100.0, 4096);
    reference.requestAudition (SD);
    juce::AudioBuffer<float> mixed (2, 4000);
    juce::MidiBuffer none;
    reference.processBlock (mixed, none);

    // The bus is enabled before preparing, and the test's buffer takes its size from the channels
    // that are on. Disabled buses take none, so the snare's pair comes right after the main one,
    // as channels 2 and 3.
    ASSERT_TRUE (processor.getBus (false, 1 + SD)->enable());
    processor.separateOutputs = true;
    prepare (44100.0, 4096);
    processor.requestAudition (SD);
    const auto out = run (4000);
    ASSERT_EQ (out.getNumChannels(), 4);
    EXPECT_EQ (out.getMagnitude (0, 0, 4000), 0.0f) << "no dry snare in the main mix";
    EXPECT_EQ (out.getMagnitude (1, 0, 4000), 0.0f);
    for (int i = 0; i < 4000; ++i)
    {
        // The voice bus must carry the snare exactly as the main mix had it, with the same signal
        // on both sides.
        ASSERT_EQ (out.getSample (2, i), mixed.getSample (0, i)) << i;
        ASSERT_EQ (out.getSample (3, i), out.getSample (2, i)) << i;
    }
    EXPECT_GT (processor.takePeak(), 0.05f) << "separate outputs count for the peak";

    // The switch works between blocks without preparing again. The bus itself stays enabled, so it
    // still has its channels but must be silent while the snare returns to the main mix.
    processor.separateOutputs = false;
    processor.requestAudition (SD);
    const auto back = run (4000);
    EXPECT_GT (back.getMagnitude (0, 0, 4000), 0.05f);
    EXPECT_EQ (back.getMagnitude (2, 0, 4000), 0.0f);
}

// The snare is panned to one end so that left and right differ. In the centre, an output that
// carried just one side would pass as well. The mono signal is the mean of both sides, not their
// sum, and has to match to the bit.
TEST_F (ProcessorTest, MonoMainOutputCarriesBothSides)
{
    auto reference = std::make_unique<ZeltoProcessor>();
    auto* pan = reference->parameters().getParameter ("sd_pan");
    pan->setValueNotifyingHost (0.0f);
    reference->prepareToPlay (44100.0, 1024);
    reference->requestAudition (SD);
    juce::AudioBuffer<float> stereo (2, 1000);
    juce::MidiBuffer none;
    reference->processBlock (stereo, none);

    auto layout = processor.getBusesLayout();
    layout.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    ASSERT_TRUE (processor.setBusesLayout (layout));
    setRaw ("sd_pan", 0.0f);
    prepare (44100.0, 1024);
    processor.requestAudition (SD);
    const auto mono = run (1000);
    ASSERT_EQ (mono.getNumChannels(), 1);
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ (mono.getSample (0, i), (stereo.getSample (0, i) + stereo.getSample (1, i)) * 0.5f) << i;
    EXPECT_GT (mono.getMagnitude (0, 0, 1000), 0.05f);
}

TEST_F (ProcessorTest, PresetRhythmPlaysWhenSwitchedOnAndRunning)
{
    prepare (48000.0, 1024);
    setRaw ("rhy_mode", 1.0f);
    processor.sequencer().play();
    run (1024);
    // Rock 1 starts with bass drum and hi-hat on its first tick, accented
    EXPECT_EQ (processor.takeHits() & ((1u << BD) | (1u << HH)), (1u << BD) | (1u << HH));
    EXPECT_GE (processor.clock().rhythmTick(), 0);
}
