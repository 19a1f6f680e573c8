// A module with a file pin that takes any text file: Out is In plus the
// number of volts the file's first line holds (0 V without a file, or with
// one that holds no number). It learns the name as a module does, with
// HOST_GET_FILE_PATH when the pin's status event comes.
#include <cstdint>
#include <cstdio>
#include <new>

#include "se_sdk2.h"

enum FileOffsetPin : int { PIN_IN = 0, PIN_FILE, PIN_OUT, PIN_COUNT };

class FileOffset : public SEModule_base {
  public:
    using SEModule_base::SEModule_base;

    bool GetPinProperties(int index, SEPinProperties* properties) override {
        const SEPinProperties pins[PIN_COUNT] = {
            {&m_in, DR_IN, DT_FSAMPLE, "In", "0", nullptr, 0, 0},
            {&m_file, DR_IN, DT_TEXT, "Offset File", nullptr, "txt", IO_FILE_PATH, 0},
            {&m_out, DR_OUT, DT_FSAMPLE, "Out", nullptr, nullptr, 0, 0},
        };
        if (index < 0 || index >= PIN_COUNT) return false;
        *properties = pins[index];
        return true;
    }

    void Open() override {
        SEModule_base::Open();
        SetProcessFunction(SEProcessFunctionOf<&FileOffset::Process>());
        if (m_pins != nullptr) GetPin(PIN_OUT)->TransmitStatus(SampleClock(), ST_STREAMING);
    }

    int OnPinStatusChange(SEPin* pin) override {
        if (pin->m_index != PIN_FILE) return 0;
        char name[300] = {};
        CallHost(HOST_GET_FILE_PATH, PIN_FILE, sizeof name, name);
        name[sizeof name - 1] = '\0';
        m_offset = 0.0f;
        if (std::FILE* file = std::fopen(name, "r")) {
            float volts = 0.0f;
            if (std::fscanf(file, "%f", &volts) == 1) m_offset = volts / 10.0f;
            std::fclose(file);
        }
        return 0;
    }

    void Process(std::int32_t buffer_offset, std::int32_t sample_frames) {
        for (std::int32_t i = buffer_offset; i < buffer_offset + sample_frames; ++i)
            m_out[i] = m_in[i] + m_offset;
    }

  private:
    float* m_in = nullptr;
    char* m_file = nullptr;
    float* m_out = nullptr;
    float m_offset = 0.0f;
};

SE_EXPORT std::int32_t SE_CDECL getModuleProperties(std::int32_t index, SEModuleProperties* props) {
    if (index != 0 || props == nullptr) return 0;
    props->short_name = "File offset";
    props->long_name = "Test module that adds the volts a text file holds";
    props->about = "Out = In + the number of volts in the first line of Offset File.";
    props->version_number = 1;
    return 1;
}

SE_EXPORT void* SE_CDECL makeModule(std::int32_t index, std::int32_t type, SEHostCallback callback,
                                    void* host_ptr) {
    if (index != 0 || type != SE_MODULE_TYPE_AUDIO) return nullptr;
    FileOffset* module = new (std::nothrow) FileOffset(callback, host_ptr);
    return module != nullptr ? module->Record() : nullptr;
}
