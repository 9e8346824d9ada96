-- The built-in rhythm player follows Ardour's transport: "RHY Mode" on Play, no MIDI, every voice but
-- the bass drum muted (its attacks mark the steps), two bars exported from the start.
dofile (os.getenv ("ZELTO_DAW_LIB"))

local track, insert = Z.new_session ("rhythm")
for _, v in ipairs (Z.voices) do
  if v[1] ~= "bd" then Z.set (insert, "mute_" .. v[1], 1) end
end
Z.set (insert, "rhy_mode", 1)
Z.wait_cycles (4)
Z.report ("read.rhy_mode", Z.get (insert, "rhy_mode"))
Z.report ("read.rhy_style", Z.get (insert, "rhy_style"))
Z.report ("read.mute_sd", Z.get (insert, "mute_sd"))

local beat = Z.beat ()
Z.report ("beat", beat)
Z.export ("rhythm", 0, 8 * beat)

Z.done ()
