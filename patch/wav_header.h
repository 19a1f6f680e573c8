// Two fixes to the header libsndfile leaves in a WAV or RF64 file, made in
// place once the file is finished:
// - a PEAK chunk's time stamp is set to 0, so the same samples give the same
//   bytes (libsndfile writes the time of writing there, and RF64 gets the
//   chunk even when asked not to add it);
// - a float file's 16-byte format chunk gets its 2-byte extension size (0),
//   which readers expect of every format but PCM; the 2 bytes come out of
//   the PAD chunk that follows, so the samples stay where they are.
#pragma once

namespace patch {

// `descriptor` is the finished file, open for reading and writing. A header
// not laid out as expected is left as it is; a read or write that fails
// leaves it as it is too (the file stays valid either way).
void SettleWavHeader(int descriptor);

}  // namespace patch
