-- First half of the reopening case: a session with notes, three parameters changed through Ardour,
-- saved and exported (twice, to see whether a second pass plays the same). Ardour's view of the
-- parameters is recorded right after loading the plug-in and after the changes.
dofile (os.getenv ("ZELTO_DAW_LIB"))

local track, insert = Z.new_session ("reopen")
Z.report ("after_load.off_default", Z.join (Z.off_default (insert)))

local beat = Z.beat ()
local length = 10 * beat
Z.add_notes (track, length, Z.beat_notes (42))
Z.report ("beat", beat)
Z.report ("length", length)

-- GM puts the snare on 38 and the maracas (noise) on 42; Rack 36 would play the rim shot and the
-- cymbal there
local changes = { bd_decay = 100, volume = 90, note_map = 1 }
for id, value in pairs (changes) do Z.set (insert, id, value) end
Z.wait_cycles (4)
for id, _ in pairs (changes) do Z.report ("after_change." .. id, Z.get (insert, id)) end
Z.report ("after_change.off_default", Z.join (Z.off_default (insert, changes)))

Z.save ()
Z.report ("session", Z.work .. "/reopen")
Z.export ("first", 0, length)
Z.export ("second", 0, length)

Z.done ()
