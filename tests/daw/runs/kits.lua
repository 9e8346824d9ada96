-- Each factory kit chosen from the host's preset list (LV2 presets, VST3 programs) while the rhythm
-- player plays (Rock-1 at 120 BPM); two bars exported as loaded and then per kit. ZELTO_DAW_KITS names
-- the kits, separated by "|".
dofile (os.getenv ("ZELTO_DAW_LIB"))

local track, insert = Z.new_session ("kits")
local plugin = insert:to_insert ():plugin (0)

local labels = {}
for preset in Z.plugin_info ():get_presets (false):iter () do labels[#labels + 1] = preset.label end
Z.report ("presets", table.concat (labels, "|"))

Z.set (insert, "rhy_mode", 1)
Z.wait_cycles (4)
local beat = Z.beat ()
Z.report ("beat", beat)

-- as loaded, before any preset: the factory sound
Z.export ("as_loaded", 0, 8 * beat)

local index = 0
for kit in string.gmatch (os.getenv ("ZELTO_DAW_KITS") or "", "[^|]+") do
  index = index + 1
  local preset = plugin:preset_by_label (kit)
  if preset == nil then
    Z.report ("missing." .. index, kit)
  else
    Z.report ("loaded." .. index, tostring (plugin:load_preset (preset)))
    Z.wait_cycles (8)
    -- what Ardour shows of the kit's sound
    for _, id in ipairs ({ "bd_decay", "sd_decay", "hh_tune" }) do
      Z.report ("shown." .. index .. "." .. id, Z.get (insert, id))
    end
    Z.export ("kit" .. index, 0, 8 * beat)
  end
end

Z.done ()
