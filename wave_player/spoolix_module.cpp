#include "wave_player/spoolix_module.h"

#include <cstring>

namespace {

struct PinRow {
    const char* name;
    std::int32_t direction;
    std::int32_t datatype;
    const char* default_value;  // volts for audio pins, an item index for choices
    const char* datatype_extra;
    std::int32_t flags;
};

constexpr PinRow kPinTable[SPOOLIX_PIN_COUNT] = {
    {"Gate", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"Rewind", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"Wave File in", DR_IN, DT_TEXT, nullptr, "wav", IO_FILE_PATH},
    {"File Pos", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"Start Adj", DR_IN, DT_FSAMPLE, "0", nullptr, 0},
    {"End Adj", DR_IN, DT_FSAMPLE, "10", nullptr, 0},
    {"Pitch", DR_IN, DT_FSAMPLE, "5", nullptr, 0},
    {"Direction", DR_IN, DT_ENUM, "0", "Fwd,Rev", 0},
    {"Repeat", DR_IN, DT_ENUM, "0", "Off,On", 0},
    {"Output L", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Output R", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"File Pos", DR_OUT, DT_FSAMPLE, nullptr, nullptr, 0},
    {"Rewind Mode", DR_SETTING, DT_ENUM, "0", "Full,File Pos", 0},
    {"Gate Mode", DR_SETTING, DT_ENUM, "0", "Off/On,Trigger", 0},
};

// The last input pin that counts towards the input status; the settings
// (Rewind Mode, Gate Mode) and the outputs do not.
constexpr int kLastStatusInput = PIN_REPEAT;

// The audio inputs, whose status tells Playback which of them stream.
constexpr int kAudioInputs[] = {PIN_GATE,      PIN_REWIND,  PIN_FILE_POS_IN,
                                PIN_START_ADJ, PIN_END_ADJ, PIN_PITCH};

}  // namespace

SpoolixModule::SpoolixModule(SEHostCallback host_callback, void* host_ptr)
    : SEModule_base(host_callback, host_ptr),
      m_gate(nullptr),
      m_rewind(nullptr),
      m_file_name(nullptr),
      m_file_pos_in(nullptr),
      m_start_adj(nullptr),
      m_end_adj(nullptr),
      m_pitch(nullptr),
      m_direction(0),
      m_repeat(0),
      m_output_l(nullptr),
      m_output_r(nullptr),
      m_file_pos_out(nullptr),
      m_rewind_mode(0),
      m_gate_mode(0),
      m_resolved_name(),
      m_input_status(ST_CHANGED) {}

SpoolixModule::~SpoolixModule() = default;

bool SpoolixModule::GetPinProperties(int index, SEPinProperties* properties) {
    if (index < 0 || index >= SPOOLIX_PIN_COUNT) return false;
    void* const variables[SPOOLIX_PIN_COUNT] = {
        &m_gate,     &m_rewind,       &m_file_name,   &m_file_pos_in, &m_start_adj,
        &m_end_adj,  &m_pitch,        &m_direction,   &m_repeat,      &m_output_l,
        &m_output_r, &m_file_pos_out, &m_rewind_mode, &m_gate_mode,
    };
    const PinRow& row = kPinTable[index];
    properties->variable_ptr = variables[index];
    properties->direction = row.direction;
    properties->datatype = row.datatype;
    properties->name = row.name;
    properties->default_value = row.default_value;
    properties->datatype_extra = row.datatype_extra;
    properties->flags = row.flags;
    return true;
}

void SpoolixModule::Open() {
    SetProcessFunction(SEProcessFunctionOf<&SpoolixModule::ProcessTrigger>());
    SEModule_base::Open();
    // The floating-point mode is not recorded here: each playing call saves
    // the state it finds and restores that (se_sdk2/se_fp_mode.h).
    m_playback.Prepare(SampleRate(), BlockSize());
}

int SpoolixModule::OnPinStatusChange(SEPin* pin) {
    if (pin->m_index == PIN_WAVE_FILE) {
        m_playback.ForgetFile();
        // Cleared first and cut after: whatever the host writes (nothing, or
        // 300 bytes without a NUL), the reader gets a terminated name.
        m_resolved_name[0] = '\0';
        CallHost(HOST_GET_FILE_PATH, PIN_WAVE_FILE, kResolvedNameBytes, m_resolved_name);
        m_resolved_name[kResolvedNameBytes - 1] = '\0';
    }
    if (pin->m_index == PIN_DIRECTION) m_playback.FollowDirection(m_direction);

    m_input_status = ST_CHANGED;
    for (int i = 0; i <= kLastStatusInput; ++i) {
        const SEPin* input = GetPin(i);
        if (input != nullptr && input->m_status > m_input_status) m_input_status = input->m_status;
    }

    if (m_input_status < ST_STREAMING)
        SetProcessFunction(SEProcessFunctionOf<&SpoolixModule::ProcessIdleCheck>());
    else
        SetProcessFunction(PlayingFunction());

    for (int i = PIN_OUTPUT_L; i <= PIN_FILE_POS_OUT; ++i) {
        SEPin* output = GetPin(i);
        if (output != nullptr) output->TransmitStatus(SampleClock(), ST_STREAMING);
    }
    return 0;
}

// The one choice of playing function, from Gate Mode and Repeat.
SEProcessFunctionRef SpoolixModule::PlayingFunction() const {
    return WithModes([](auto modes) {
        using M = decltype(modes);
        if constexpr (M::kTrigger)
            return M::kRepeat ? SEProcessFunctionOf<&SpoolixModule::ProcessTriggerRepeat>()
                              : SEProcessFunctionOf<&SpoolixModule::ProcessTrigger>();
        else
            return M::kRepeat ? SEProcessFunctionOf<&SpoolixModule::ProcessOffOnRepeat>()
                              : SEProcessFunctionOf<&SpoolixModule::ProcessOffOn>();
    });
}

void SpoolixModule::ProcessOffOn(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<false, false>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessOffOnRepeat(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<false, true>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessTrigger(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<true, false>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessTriggerRepeat(std::int32_t buffer_offset, std::int32_t sample_frames) {
    Play<true, true>(buffer_offset, sample_frames);
}

void SpoolixModule::ProcessIdleCheck(std::int32_t buffer_offset, std::int32_t sample_frames) {
    WithModes([&](auto modes) {
        using M = decltype(modes);
        Play<M::kTrigger, M::kRepeat>(buffer_offset, sample_frames);
    });
    // The outputs are announced settled only at a fixed point: no input
    // streams (a streaming Gate, say, can start play at any sample without an
    // event), and the next sample with the same inputs would give the same
    // outputs and leave the same state, so every later one does too. They
    // hold from the call's last sample.
    if (m_playback.IdleCount() <= BlockSize() || m_input_status >= ST_STREAMING ||
        sample_frames <= 0 || !HasAudioPins())
        return;
    const std::int32_t last = buffer_offset + sample_frames - 1;
    const bool settled = WithModes([&](auto modes) {
        using M = decltype(modes);
        return m_playback.NextSampleRepeats<M::kTrigger, M::kRepeat>(Pins(), last);
    });
    if (!settled) return;
    m_playback.ResetIdleCount();
    const std::uint32_t settled_from =
        SampleClock() + static_cast<std::uint32_t>(sample_frames - 1);
    for (int i = PIN_OUTPUT_L; i <= PIN_FILE_POS_OUT; ++i) {
        SEPin* output = GetPin(i);
        if (output != nullptr) output->TransmitStatus(settled_from, ST_CHANGED);
    }
    CallHost(HOST_SLEEP);
}

template <bool kTrigger, bool kRepeat>
void SpoolixModule::Play(std::int32_t buffer_offset, std::int32_t sample_frames) {
    m_playback.OpenFileIfNeeded(m_resolved_name, kTrigger);
    if (sample_frames <= 0 || !HasAudioPins()) return;
    // Installed after Playback's call, so the host's callback runs in its
    // own floating-point state; the switch takes effect with the next call
    // either way.
    if (m_playback.Play<kTrigger, kRepeat>(Pins(), buffer_offset, sample_frames))
        SetProcessFunction(SEProcessFunctionOf<&SpoolixModule::ProcessIdleCheck>());
}

bool SpoolixModule::HasAudioPins() const {
    return m_gate != nullptr && m_rewind != nullptr && m_file_pos_in != nullptr &&
           m_start_adj != nullptr && m_end_adj != nullptr && m_pitch != nullptr &&
           m_output_l != nullptr && m_output_r != nullptr && m_file_pos_out != nullptr;
}

// An input that is not streaming holds one value over a call: the host
// changes it only with a status event, between calls. One without a pin
// object counts as streaming.
PlaybackPins SpoolixModule::Pins() {
    std::uint32_t streaming = 0;
    for (const int pin : kAudioInputs) {
        const SEPin* const status = GetPin(pin);
        if (status == nullptr || status->m_status == ST_STREAMING) streaming |= 1u << pin;
    }
    return {m_gate,     m_rewind,   m_file_pos_in,  m_start_adj, m_end_adj,     m_pitch,
            m_output_l, m_output_r, m_file_pos_out, m_direction, m_rewind_mode, streaming};
}
