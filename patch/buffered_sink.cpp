/*
 * Lets libsndfile write through callbacks that gather small writes into longer runs for a
 * descriptor. Bytes wait in m_held while m_position follows the descriptor's own offset, so the
 * place libsndfile sees is the sum of the two. A seek that moves, and a read, flush first. The
 * first write error stays in m_error and makes later writes fail. On a stream, which cannot seek,
 * m_length gives the place instead.
 */
#include "patch/buffered_sink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace patch {

BufferedSink::BufferedSink(int descriptor, bool stream) : m_descriptor(descriptor) {
    // lseek fails on a pipe, so a pipe is treated as a stream even when the caller did not say so.
    const off_t at = stream ? -1 : lseek(descriptor, 0, SEEK_CUR);
    m_stream = at < 0;
    m_position = at < 0 ? 0 : at;
    m_held.reserve(2 * kRunBytes);
}

SF_VIRTUAL_IO* BufferedSink::Callbacks() {
    static SF_VIRTUAL_IO callbacks = {&GetLength, &Seek, &Read, &Write, &Tell};
    return &callbacks;
}

bool BufferedSink::Put(const char* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = write(m_descriptor, data, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // Only the first error is kept. A write that takes 0 bytes sets no errno and counts as
            // a full disk.
            if (m_error == 0) m_error = put < 0 ? errno : ENOSPC;
            return false;
        }
        data += put;
        count -= static_cast<std::size_t>(put);
        m_position += put;
    }
    return true;
}

bool BufferedSink::Flush() {
    if (m_held.empty()) return m_error == 0;
    const bool good = Put(m_held.data(), m_held.size());
    // Cleared even after a failure, since Put may have written part of it.
    m_held.clear();
    return good && m_error == 0;
}

sf_count_t BufferedSink::Length() const {
    if (m_stream) return m_length;
    struct stat info {};
    const sf_count_t on_disk = fstat(m_descriptor, &info) == 0 ? info.st_size : 0;
    // After a seek back the end can lie past the position: 1000 bytes on disk, position 0 and 44
    // held give 1000.
    return std::max(on_disk, m_position + static_cast<sf_count_t>(m_held.size()));
}

sf_count_t BufferedSink::GetLength(void* user) {
    // libsndfile asks a stream's length to learn that it is one.
    auto* sink = static_cast<BufferedSink*>(user);
    return sink->m_stream ? -1 : sink->Length();
}

sf_count_t BufferedSink::Seek(sf_count_t offset, int whence, void* user) {
    auto* sink = static_cast<BufferedSink*>(user);
    if (sink->m_stream) return -1;
    const sf_count_t here = sink->m_position + static_cast<sf_count_t>(sink->m_held.size());
    const sf_count_t to = whence == SEEK_SET   ? offset
                          : whence == SEEK_CUR ? here + offset
                                               : sink->Length() + offset;
    // A seek to the current place needs no flush, so it does not cut a run short.
    if (to == here) return here;
    if (!sink->Flush()) return -1;
    const off_t at = lseek(sink->m_descriptor, to, SEEK_SET);
    if (at < 0) return -1;
    sink->m_position = at;
    return at;
}

sf_count_t BufferedSink::Read(void* data, sf_count_t count, void* user) {
    auto* sink = static_cast<BufferedSink*>(user);
    if (sink->m_stream || !sink->Flush()) return 0;
    const ssize_t got = read(sink->m_descriptor, data, static_cast<std::size_t>(count));
    if (got <= 0) return 0;
    sink->m_position += got;
    return got;
}

sf_count_t BufferedSink::Write(const void* data, sf_count_t count, void* user) {
    auto* sink = static_cast<BufferedSink*>(user);
    if (sink->m_error != 0) return 0;
    const auto* bytes = static_cast<const char*>(data);
    const auto size = static_cast<std::size_t>(count);
    // Every run but the last is at least kRunBytes.
    if (sink->m_held.empty() && size >= kRunBytes) {
        if (!sink->Put(bytes, size)) return 0;
    } else {
        sink->m_held.insert(sink->m_held.end(), bytes, bytes + size);
        if (sink->m_held.size() >= kRunBytes && !sink->Flush()) return 0;
    }
    sink->m_length += count;
    return count;
}

sf_count_t BufferedSink::Tell(void* user) {
    auto* sink = static_cast<BufferedSink*>(user);
    if (sink->m_stream) return sink->m_length;
    return sink->m_position + static_cast<sf_count_t>(sink->m_held.size());
}

}  // namespace patch
