// libsndfile's virtual I/O over a descriptor, written in runs of at least
// kRunBytes rather than one write() per block of a render: a render of
// minutes would otherwise make tens of thousands of small writes. A
// descriptor that cannot seek (a pipe, a terminal) is a stream: libsndfile
// is told so, and each write goes on in order.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <vector>

namespace patch {

class BufferedSink {
  public:
    static constexpr std::size_t kRunBytes = 64 * 1024;

    // `stream`: written as a stream even where the descriptor could seek.
    explicit BufferedSink(int descriptor, bool stream = false);
    BufferedSink(const BufferedSink&) = delete;
    BufferedSink& operator=(const BufferedSink&) = delete;

    // The callbacks, with this object as their user data.
    static SF_VIRTUAL_IO* Callbacks();

    // Writes what is held; false on a failed write (Error() says why).
    bool Flush();
    // Where everything written so far ends.
    sf_count_t Length() const;
    // errno of the first write that failed, or 0.
    int Error() const { return m_error; }
    bool Stream() const { return m_stream; }

  private:
    static sf_count_t GetLength(void* sink);
    static sf_count_t Seek(sf_count_t offset, int whence, void* sink);
    static sf_count_t Read(void* data, sf_count_t count, void* sink);
    static sf_count_t Write(const void* data, sf_count_t count, void* sink);
    static sf_count_t Tell(void* sink);
    bool Put(const char* data, std::size_t count);

    int m_descriptor;
    bool m_stream;
    sf_count_t m_position = 0;  // of the descriptor: where the held bytes go
    sf_count_t m_length = 0;    // the stream's bytes so far (a stream only)
    std::vector<char> m_held;
    int m_error = 0;
};

}  // namespace patch
