-- What every Ardour run of the DAW tests shares: a JACK server, one session with one MIDI
-- track playing Zelto (LV2 or VST3), parameters by Zelto's own identifiers, MIDI notes written into a
-- region, exports to 32-bit float WAV, and the results file the test reads afterwards.
--
-- ardour7-lua runs a run's script (which loads this file first) with these in the environment:
--   ZELTO_DAW_WORK    the run's folder: the session and the exports go there
--   ZELTO_DAW_RESULTS the run's results file
--   ZELTO_DAW_FORMAT  lv2 or vst3
--   ZELTO_DAW_RATE    the session's sample rate (a new session; a reopened one keeps its own)
--   ZELTO_DAW_PRESET  the uuid of the export preset the test placed in $HOME/.config/ardour7/export
--   JACK_DEFAULT_SERVER  the test's JACK server, running at the session's rate
--   ZELTO_DAW_EARLIER the exports of earlier attempts at the run that Ardour broke off (optional)
-- Every line of the results is "key<TAB>value"; the last one is "done<TAB>1", written only when the
-- script got to its end. A failed step writes "error<TAB>what" and stops the script.

Z = {}

Z.work = assert (os.getenv ("ZELTO_DAW_WORK"), "ZELTO_DAW_WORK is not set")
Z.format = assert (os.getenv ("ZELTO_DAW_FORMAT"), "ZELTO_DAW_FORMAT is not set")
Z.rate = tonumber (os.getenv ("ZELTO_DAW_RATE") or "48000")
Z.preset = os.getenv ("ZELTO_DAW_PRESET") or ""
Z.lv2_uri = "https://fennick.audio/plugins/zelto"
Z.track_name = "Zelto"

-- Exports an earlier attempt of this run made before Ardour broke down (ZELTO_DAW_EARLIER, the same
-- "key<TAB>value" lines): an export found there is taken as it is rather than made again, so that each
-- new attempt gets further than the last.
local earlier = {}
do
  local path = os.getenv ("ZELTO_DAW_EARLIER")
  local f = path and io.open (path, "r")
  if f then
    for line in f:lines () do
      local key, value = line:match ("^([^\t]+)\t(.*)$")
      if key then earlier[key] = value end
    end
    f:close ()
  end
end

local results = assert (io.open (assert (os.getenv ("ZELTO_DAW_RESULTS"), "ZELTO_DAW_RESULTS is not set"), "w"))

function Z.report (key, value)
  results:write (key .. "\t" .. tostring (value) .. "\n")
  results:flush ()
end

function Z.fail (what)
  Z.report ("error", what)
  error (what, 2)
end

function Z.check (condition, what)
  if not condition then Z.fail (what) end
  return condition
end

-- A step that only Ardour itself can fail (its engine, its sessions): reported as a breakdown of
-- Ardour ("broke<TAB>what"), which the test answers with a new attempt, not as a fault of the plug-in.
function Z.check_ardour (condition, what)
  if not condition then
    Z.report ("broke", what)
    error (what, 2)
  end
  return condition
end

-- Marks the run complete and waits to be ended by the test, which stops the process as soon as it
-- reads the mark: Ardour 7.3 frees memory its exports with MIDI tracks have damaged when it closes a
-- session or collects an exporter, and then aborts now and then (reproduced without any plug-in).
-- Nothing of the run is lost: the results, the exports and a saved session are on disk by then.
function Z.done ()
  Z.report ("done", 1)
  results:close ()
  while true do ARDOUR.LuaAPI.usleep (100000) end
end

-- The parameters the runs set or read, found by their name (a VST3 parameter, an LV2 control port) or,
-- for an LV2 property, by its identifier. VST3 holds a value between 0 and 1 (raw value / maximum), LV2 the
-- raw value itself.
Z.parameters = {
  bd_decay = { name = "BD Decay", max = 127 },
  sd_decay = { name = "SD Decay", max = 127 },
  hh_tune = { name = "HH Tune", max = 127 },
  volume = { name = "Volume", max = 127 },
  note_map = { name = "Note Map", max = 1 },
  rhy_mode = { name = "RHY Mode", max = 1 },
  rhy_style = { name = "RHY Rhythm 1", max = 16 },
}
Z.voices = {
  { "bd", "Bass Drum" }, { "sd", "Snare Drum" }, { "rs", "Rim Shot" }, { "hh", "Hi-Hat" },
  { "cy", "Cymbal" }, { "ma", "Maracas" }, { "cl", "Claves" }, { "hb", "Hi Bongo" },
  { "lb", "Low Bongo" }, { "lc", "Low Conga" }, { "cb", "Cowbell" }, { "tb", "Tambourine" },
  { "gu", "Guiro" }, { "mb", "Metal Beat" },
}
for _, v in ipairs (Z.voices) do
  Z.parameters["mute_" .. v[1]] = { name = "Mute " .. v[2], max = 1 }
end

-- Waits until the engine has run `cycles` more process cycles (at most timeout_ms); a parameter set
-- through the host reaches the plug-in on the next cycle.
function Z.wait_cycles (cycles, timeout_ms)
  Z.check_ardour (ARDOUR.LuaAPI.wait_for_process_callback (cycles, timeout_ms or 20000),
           "the engine did not run " .. cycles .. " process cycles within " .. (timeout_ms or 20000) .. " ms")
end

-- On JACK (the test's own server, named by JACK_DEFAULT_SERVER): exports on Ardour 7.3's dummy
-- backend corrupt the heap about one time in ten, with no plug-in in the session at all.
function Z.start_engine ()
  Z.check_ardour (AudioEngine:set_backend ("JACK", "", ""), "Ardour could not use the JACK server " .. (os.getenv ("JACK_DEFAULT_SERVER") or "?"))
end

function Z.plugin_info ()
  local info
  if Z.format == "lv2" then
    info = ARDOUR.LuaAPI.new_plugin_info (Z.lv2_uri, ARDOUR.PluginType.LV2)
  else
    info = ARDOUR.LuaAPI.new_plugin_info ("Zelto", ARDOUR.PluginType.VST3)
  end
  Z.check (not info:isnil (), "Ardour does not know the Zelto " .. Z.format .. " plug-in (LV2_PATH / VST3_PATH and the scan cache)")
  return info
end

-- A new session at Z.rate with Zelto on a MIDI track; returns the track and the plug-in's insert.
function Z.new_session (name)
  Z.start_engine ()
  Z.check_ardour (create_session (Z.work .. "/" .. name, name, Z.rate), "could not create the session " .. name)
  Z.check (Session:nominal_sample_rate () == Z.rate, "the session runs at " .. Session:nominal_sample_rate () .. " Hz, not " .. Z.rate)
  local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
                                         ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), false, Z.plugin_info (),
                                         nil, nil, 1, Z.track_name, ARDOUR.PresentationInfo.max_order,
                                         ARDOUR.TrackMode.Normal, true)
  Z.check (tracks:size () == 1, "could not add the MIDI track")
  local track = tracks:front ()
  local insert = track:nth_plugin (0)
  Z.check (not insert:isnil (), "the track has no plug-in")
  Z.report ("plugin", insert:name ())
  return track, insert
end

function Z.open_session (name)
  Z.start_engine ()
  Z.check_ardour (load_session (Z.work .. "/" .. name, name), "could not open the session " .. name)
  local route = Session:route_by_name (Z.track_name)
  Z.check (not route:isnil (), "the reopened session has no track " .. Z.track_name)
  local track = route:to_track ()
  local insert = track:nth_plugin (0)
  Z.check (not insert:isnil (), "the reopened track has no plug-in")
  return track, insert
end

function Z.save ()
  Z.check (Session:save_state ("", false, false, false, false, false) == 0, "saving the session failed")
end

-- Every automatable parameter of the insert: { id = ..., control = ... } in Ardour's order. id is
-- Zelto's identifier for an LV2 property (its URI ends in it), else the control's name (VST3
-- parameters, LV2 control ports).
function Z.controls (insert)
  local list = {}
  local automatable = insert:to_automatable ()
  for p in automatable:all_automatable_params ():iter () do
    local c = automatable:automation_control (p, false)
    if not c:isnil () then
      local name = c:name ()
      list[#list + 1] = { id = name:match ("^property%-.*:([%w_]+)$") or name, control = c }
    end
  end
  return list
end

local function control_of (insert, id)
  local p = Z.check (Z.parameters[id], "no such parameter in the test's table: " .. id)
  for _, entry in ipairs (Z.controls (insert)) do
    if entry.id == id or entry.id == p.name then return entry.control, p end
  end
  Z.fail ("Ardour shows no control for " .. id .. " (" .. p.name .. ")")
end

-- A parameter's raw value (0 ... 127, a choice's index) as Ardour shows it.
function Z.get (insert, id)
  local c, p = control_of (insert, id)
  local v = c:get_value ()
  if Z.format == "vst3" then v = v * p.max end
  return v
end

function Z.set (insert, id, raw)
  local c, p = control_of (insert, id)
  local v = Z.format == "vst3" and raw / p.max or raw
  c:set_value (v, PBD.GroupControlDisposition.NoGroup)
end

-- Each control whose value differs from the default the plug-in declares, as "id=value(default)";
-- `except` holds the identifiers to leave out.
function Z.off_default (insert, except)
  local found = {}
  for _, entry in ipairs (Z.controls (insert)) do
    local c = entry.control
    local skipped = false
    for id, _ in pairs (except or {}) do
      local p = Z.parameters[id]
      skipped = skipped or entry.id == id or (p ~= nil and entry.id == p.name)
    end
    if not skipped and math.abs (c:get_value () - c:normal ()) > 1e-4 then
      found[#found + 1] = string.format ("%s=%g(%g)", entry.id, c:get_value (), c:normal ())
    end
  end
  return found
end

-- A MIDI region from 0 to `length` samples on the track, holding notes = { { beat, note, velocity }, ... }
-- (beats counted from 0, fractions allowed; each note a sixteenth long). There is no MIDI import without the editor: the
-- empty track is bounced up to the plug-in, which makes an empty MIDI region to fill.
function Z.add_notes (track, length, notes)
  local region = track:bounce_range (0, length, ARDOUR.InterThreadInfo (), track:nth_plugin (0), false, "notes")
  Z.check (not region:isnil (), "bouncing the empty track made no region")
  local midi = region:to_midiregion ()
  Z.check (not midi:isnil (), "bouncing the empty track made no MIDI region")
  track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false)
  local model = midi:model ()
  local command = model:new_note_diff_command ("notes")
  for _, n in ipairs (notes) do
    local whole = math.floor (n[1])
    local ticks = math.floor ((n[1] - whole) * Temporal.ticks_per_beat + 0.5)
    command:add (ARDOUR.LuaAPI.new_noteptr (1, Temporal.Beats (whole, ticks), Temporal.Beats (0, Temporal.ticks_per_beat // 4), n[2], n[3]))
  end
  model:apply_command (Session, command)
end

-- Exports the master bus from `from` to `to` (samples) as NAME.wav in the run's folder. Every export
-- has an exporter of its own (Ardour 7.3 writes nothing with one used a second time), and none is
-- ever freed: freeing them is where Ardour 7.3 trips over the heap its exports with MIDI tracks
-- damage (see Z.done).
local exporters = {}
function Z.export (name, from, to)
  if earlier["export." .. name] then
    Z.report ("export." .. name, earlier["export." .. name])
    return
  end
  local e = Session:simple_export ()
  exporters[#exporters + 1] = e
  e:set_folder (Z.work)
  e:set_name (name)
  e:set_range (from, to)
  Z.check (e:set_preset (Z.preset), "Ardour does not know the export preset " .. Z.preset)
  Z.check (e:check_outputs (), "the export has no outputs")
  Z.check (e:run_export (), "the export " .. name .. " failed")
  Z.report ("export." .. name, Z.work .. "/" .. name .. ".wav")
end

-- Notes 36 and 38 at velocity 100 on beats 1 ... 8, and a note `offbeat` at velocity 90 half a beat
-- after each when given: the notes of the cases' MIDI regions.
function Z.beat_notes (offbeat)
  local notes = {}
  for b = 1, 8 do
    notes[#notes + 1] = { b, 36, 100 }
    notes[#notes + 1] = { b, 38, 100 }
    if offbeat then notes[#notes + 1] = { b + 0.5, offbeat, 90 } end
  end
  return notes
end

-- The samples in one beat at the session's tempo (120 BPM unless changed).
function Z.beat ()
  return Session:nominal_sample_rate () // 2
end

-- A list as one line.
function Z.join (list)
  return #list == 0 and "-" or table.concat (list, " ")
end
