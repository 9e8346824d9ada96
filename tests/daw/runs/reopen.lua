-- Second half of the reopening case, in a new Ardour process: the saved session opened, Ardour's view
-- of the parameters once the engine has run a while, and the same range exported again.
dofile (os.getenv ("ZELTO_DAW_LIB"))

local track, insert = Z.open_session ("reopen")
-- enough cycles for anything the plug-in tells the host after restoring its state to arrive
Z.wait_cycles (16)
local changes = { bd_decay = 100, volume = 90, note_map = 1 }
for id, _ in pairs (changes) do Z.report ("after_reopen." .. id, Z.get (insert, id)) end
Z.report ("after_reopen.off_default", Z.join (Z.off_default (insert, changes)))

local length = 10 * Z.beat ()
Z.export ("reopened", 0, length)

Z.done ()
