-- MIDI notes in a region play on the grid, and parameters set through Ardour change the sound and
-- read back as set: notes 36 and 38 on beats 1 ... 8, exported as written, then with a longer bass
-- drum decay, then with the output volume lowered.
dofile (os.getenv ("ZELTO_DAW_LIB"))

local track, insert = Z.new_session ("grid")
local beat = Z.beat ()
local length = 10 * beat
Z.add_notes (track, length, Z.beat_notes ())
Z.report ("beat", beat)
Z.report ("length", length)

Z.export ("notes", 0, length)

Z.set (insert, "bd_decay", 100)
Z.wait_cycles (4)
Z.report ("read.bd_decay", Z.get (insert, "bd_decay"))
Z.export ("bd_decay_100", 0, length)

Z.set (insert, "volume", 60)
Z.wait_cycles (4)
Z.report ("read.volume", Z.get (insert, "volume"))
Z.export ("volume_60", 0, length)

Z.done ()
