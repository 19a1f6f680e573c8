-- Drives a headless Ardour session (ardour7-lua) for ardour_smoke.sh:
-- records the dummy backend's noise into a mono and a stereo track and a
-- note from the virtual keyboard into a MIDI track, puts the filters on the
-- audio tracks (strict I/O) and the MIDI player, its file from the preset
-- PRESET_LABEL, on the MIDI track, replaces the recorded note by the notes
-- below, and saves the session. Run again with a track's name it loads the
-- session and exports that track's output alone as float WAV through the
-- master bus, panners bypassed so no pan law scales it. An export reopens
-- the saved session, so what it plays is what the session kept: the
-- filters' settings and the player's file from the plug-in's state.
--
-- usage: ardour7-lua ardour_session.lua WORK RATE BLOCK LEAD EXPORT_PRESET_UUID PRESET_LABEL [TRACK]
-- Writes WORK/session/ and WORK/export-TRACK/; prints "key value" lines for
-- the shell to read, and "done" at the end.
local work, rate, block, lead, preset, file_preset, step =
  arg[1], tonumber(arg[2]), tonumber(arg[3]), tonumber(arg[4]), arg[5], arg[6], arg[7]

local function say(...) print(table.concat({...}, " ")) end

local function fail(what)
  say("FAILED", what)
  os.exit(1)
end

AudioEngine:set_backend("None (Dummy)", "", "")
-- The dummy backend's capture ports play the device's signal.
AudioEngine:set_device_name("Uniform White Noise")
AudioEngine:set_buffer_size(block)

-- The named track alone on the master bus, over its one region.
if step then
  if not load_session(work .. "/session", "smoke") then fail("load_session") end
  local track = Session:route_by_name(step)
  if track:isnil() then fail("no track " .. step) end
  -- The other tracks muted and cut off from the master bus. (Deactivating
  -- them instead left them sounding in the first periods of some exports.)
  for t in Session:get_tracks():iter() do
    if t:name() ~= step then
      t:mute_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
      t:output():disconnect_all(nil)
    end
  end
  ARDOUR.LuaAPI.usleep(500000)
  local regions = track:to_track():playlist():region_list():table()
  if #regions ~= 1 then fail("no region on " .. step) end
  local e = Session:simple_export()
  if not e:set_preset(preset) then fail("export preset " .. preset) end
  e:set_folder(work .. "/export-" .. step)
  e:set_range(0, regions[1]:position():samples() + regions[1]:length():samples())
  if not (e:check_outputs() and e:run_export()) then fail("export " .. step) end
  say("exported", step, work .. "/export-" .. step)
  close_session()
  say("done")
  return
end

if not create_session(work .. "/session", "smoke", rate) then fail("create_session") end
say("rate", Session:nominal_sample_rate(), "block", Session:get_block_size())

-- Which of the bundles Ardour lists.
for p in ARDOUR.LuaAPI.list_plugins():iter() do
  if p.type == ARDOUR.PluginType.LV2 and p.unique_id:find("^urn:se%-modules:") then
    say("listed", p.unique_id)
  end
end

local none = PBD.GroupControlDisposition.NoGroup
local function audio_track(name, channels)
  local list = Session:new_audio_track(channels, channels, nil, 1, name,
                                       ARDOUR.PresentationInfo.max_order,
                                       ARDOUR.TrackMode.Normal, true, false)
  if list:size() ~= 1 then fail("new_audio_track " .. name) end
  local track = list:front()
  track:set_strict_io(true)
  return track
end

local mono = audio_track("mono", 1)
local stereo = audio_track("stereo", 2)
local midi = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
                                    ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true,
                                    ARDOUR.PluginInfo(), nil, nil, 1, "player",
                                    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal,
                                    true, false):front()

-- The virtual keyboard's port plays into the MIDI track: one note recorded
-- makes the region the notes below go into.
local keyboard
local _, ports = Session:engine():get_ports(ARDOUR.DataType("midi"), ARDOUR.PortList())
for p in ports[2]:iter() do
  if p:name() == "x-virtual-keyboard" then keyboard = p:to_asyncmidiport() end
end
if not keyboard then fail("no virtual keyboard port") end
midi:input():disconnect_all(nil)
midi:input():connect(midi:input():nth(0), keyboard:name(), nil)
local function key(bytes)
  local parser = ARDOUR.RawMidiParser()
  for _, b in ipairs(bytes) do
    if parser:process_byte(b) then keyboard:write(parser:midi_buffer(), parser:buffer_size(), 0) end
  end
end

-- Record three seconds.
for _, t in ipairs({mono, stereo, midi}) do t:rec_enable_control():set_value(1, none) end
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(300000)
key({0x90, 60, 100})
ARDOUR.LuaAPI.usleep(200000)
key({0x80, 60, 0})
ARDOUR.LuaAPI.usleep(2500000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
for _ = 1, 100 do
  if not Session:transport_rolling() then break end
  ARDOUR.LuaAPI.usleep(50000)
end
ARDOUR.LuaAPI.usleep(500000)
Session:disable_record(false, false)

-- Each track's one region, from its start, without the default fades; the
-- inputs disconnected so only the region plays. The region starts LEAD
-- samples into the session, so an export starts on silence: from a region
-- at 0, now and then an export's first samples reached the filter otherwise
-- than the take holds them, and its first 13 periods differed.
local function take(track)
  track:rec_enable_control():set_value(0, none)
  track:input():disconnect_all(nil)
  track:panner_shell():set_bypassed(true)
  local regions = track:playlist():region_list():table()
  if #regions ~= 1 then fail("recording on " .. track:name()) end
  local region = regions[1]:to_audioregion()
  region:set_position(Temporal.timepos_t(lead))
  region:set_fade_in_active(false)
  region:set_fade_out_active(false)
  local source = region:source(0):to_filesource():path()
  say("take", track:name(), region:position():samples(), region:length():samples(),
      region:start():samples(), source)
  return region
end
take(mono)
take(stereo)
Session:master_out():panner_shell():set_bypassed(true)

-- Controls by index: Cutoff (Hz), Resonance, Active, Mode.
local function filter(track, uri, mode, hz, res)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  if proc:isnil() then fail("no plug-in " .. uri) end
  if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("adding " .. uri) end
  ARDOUR.LuaAPI.set_processor_param(proc, 0, hz)
  ARDOUR.LuaAPI.set_processor_param(proc, 1, res)
  ARDOUR.LuaAPI.set_processor_param(proc, 3, mode)
  local insert = proc:to_insert()
  say("plugin", track:name(), insert:input_streams():n_audio(), insert:output_streams():n_audio(),
      "track_outputs", track:output():n_ports():n_audio())
end
filter(mono, "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-mono", 1, 2500, 3)
filter(stereo, "urn:se-modules:lv2:NB_RAdu_Vozuza_Raraz-stereo", 2, 1500, 6)

-- The notes, in ticks (1920 a beat) from the region's start: at the
-- session's 120 beats a minute a tick is a whole number of samples only in
-- steps of 0.5 beat at 44.1 kHz, where these fall.
midi:rec_enable_control():set_value(0, none)
midi:input():disconnect_all(nil)
midi:panner_shell():set_bypassed(true)
local midi_regions = midi:playlist():region_list():table()
if #midi_regions ~= 1 then fail("recording on player") end
local midi_region = midi_regions[1]:to_midiregion()
local notes = {  -- note, velocity, on, off
  {60, 100, 960, 2880},
  {72, 90, 3840, 4800},
  {55, 127, 5760, 7680},
}
local model = midi_region:model()
local diff = model:new_note_diff_command("notes")
for n in ARDOUR.LuaAPI.note_list(model):iter() do diff:remove(n) end
for _, n in ipairs(notes) do
  diff:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(0, n[3]), Temporal.Beats(0, n[4] - n[3]), n[1], n[2]))
end
model:apply_command(Session, diff)
local region_start = midi_region:position():samples()
local function samples(beats)  -- Temporal.Beats, which Lua sees as "BEATS:TICKS"
  local whole, part = beats:str():match("^(%d+):(%d+)$")
  local ticks = tonumber(whole) * 1920 + tonumber(part)
  if ticks * rate * 60 % (120 * 1920) ~= 0 then fail("a note between samples") end
  return ticks * rate * 60 // (120 * 1920)
end
for n in ARDOUR.LuaAPI.note_list(model):iter() do
  local on = samples(n:time())
  local off = samples(n:time() + n:length())
  say("note", n:note(), n:velocity(), region_start + on, region_start + off)
end

local player = ARDOUR.LuaAPI.new_plugin(Session, "urn:se-modules:lv2:RV_Spoolix2-midi",
                                        ARDOUR.PluginType.LV2, file_preset)
if player:isnil() then fail("no MIDI player") end
if midi:add_processor_by_index(player, 0, nil, true) ~= 0 then fail("adding the MIDI player") end
local insert = player:to_insert()
say("plugin", midi:name(), insert:input_streams():n_midi(), insert:output_streams():n_audio(),
    "track_outputs", midi:output():n_ports():n_audio(), "preset", insert:plugin(0):last_preset().label)

Session:save_state("", false, false, false, false, false)
close_session()
say("done")
