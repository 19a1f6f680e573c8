// Where a check run is (plan, sample clock), in a record of fixed
// layout that a child process keeps in a file mapped into its memory: after
// a crash or a kill the parent reads the file and names the place.
#pragma once

#include <cstdint>
#include <string>

namespace validate {

struct WhereRecord {
    char plan[448];  // "plan 12: 44100 Hz, block 509, ..."
    float sample_rate;
    std::int32_t block_size;
    std::uint32_t clock;     // sample clock of the block being run
    std::uint32_t finished;  // checks the child has finished
    std::uint32_t in_plan;   // 1 while a plan runs
    // Counts every start and end of a call into the module: a parent that
    // sees it stand still while `call` names one finds a hang.
    std::uint32_t beats;
    char call[64];              // the call into the module that runs ("MOD_OPEN"), or empty
    std::uint32_t called_exit;  // 1 once the module called exit()
};

void SetText(char* field, std::size_t size, const std::string& text);
template <std::size_t N>
void SetText(char (&field)[N], const std::string& text) {
    SetText(field, N, text);
}

// The record in a file, mapped for as long as this object lives.
class MappedWhere {
  public:
    // Throws engine::EngineError when the file cannot be mapped.
    explicit MappedWhere(const std::string& path);
    ~MappedWhere();
    MappedWhere(const MappedWhere&) = delete;
    MappedWhere& operator=(const MappedWhere&) = delete;
    WhereRecord* Record() const { return m_record; }

  private:
    WhereRecord* m_record = nullptr;
#ifdef _WIN32
    void* m_handle = nullptr;  // the mapping object
#endif
};

// A zeroed record written to `path`, for a child to map.
void CreateWhereFile(const std::string& path);
// The record as the file holds it; zeroed when the file cannot be read.
WhereRecord ReadWhereFile(const std::string& path);

// "plan 12: ..., at clock 4096" or the check's own stage.
std::string WhereText(const WhereRecord& where);

}  // namespace validate
