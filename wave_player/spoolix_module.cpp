#include "wave_player/spoolix_module.h"

#include <cmath>
#include <cstring>
#include <new>

#include "wave_player/wave_file_reader.h"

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

constexpr float kPitchStep = 1.0f / kPitchSteps;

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
      m_reader(nullptr),
      m_pitch_table(nullptr),
      m_host_rate(44100.0f),
      m_rate_ratio(1.0f),
      m_last_frame(0.0f),
      m_input_status(ST_CHANGED),
      m_idle_limit(0) {}

SpoolixModule::~SpoolixModule() {
    delete m_reader;
    delete[] m_pitch_table;
}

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
    m_idle_limit = BlockSize();
    m_host_rate = SampleRate();

    // Open runs once; a second one keeps what the first made. If any buffer
    // cannot be had, the playing functions give silence.
    if (m_pitch_table == nullptr) {
        m_pitch_table = new (std::nothrow) float[kPitchEntries];
        if (m_pitch_table == nullptr || !m_window.Allocate()) {
            delete[] m_pitch_table;
            m_pitch_table = nullptr;
            return;
        }
    }

    // The floating-point mode is not recorded here: each playing call saves
    // the state it finds and restores that (fp_mode.h).

    // Entry i is the speed at Pitch i/256 - 1 (x 10 V): 2^(10x - 5), so entry
    // 384 (5 V) is 1.0, and each volt (25.6 entries) doubles it.
    for (int i = 0; i < kPitchEntries; ++i) {
        const float x = static_cast<float>(i) * kPitchStep - 1.0f;
        const double e = x * 10.0 - 5.0;
        m_pitch_table[i] = static_cast<float>(std::pow(2.0, e));
    }
}

int SpoolixModule::OnPinStatusChange(SEPin* pin) {
    if (pin->m_index == PIN_WAVE_FILE) {
        delete m_reader;
        m_reader = nullptr;
        // Cleared first and cut after: whatever the host writes (nothing, or
        // 300 bytes without a NUL), the reader gets a terminated name.
        m_resolved_name[0] = '\0';
        CallHost(HOST_GET_FILE_PATH, PIN_WAVE_FILE, kResolvedNameBytes, m_resolved_name);
        m_resolved_name[kResolvedNameBytes - 1] = '\0';
        m_engine.position = 0.0;
        m_window.Empty();
    }
    if (pin->m_index == PIN_DIRECTION) {
        float& speed = m_engine.speed;
        if ((m_direction == 1 && speed > 0.0f) || (m_direction == 0 && speed < 0.0f))
            speed = -speed;
    }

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
