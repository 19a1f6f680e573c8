// What Playback carries from one sample to the next. The loop
// holds it in locals; the module keeps it between calls.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>

struct PlaybackState {
    double position = 0.0;       // play position in frames from the first frame of the data
    float speed = 1.0f;          // frames per output sample; negative in reverse
    float start_frame = 0.0f;    // start point in frames, from Start Adj
    float end_frame = 1.0f;      // end point in frames, from End Adj
    float last_gate = 0.0f;      // Gate of the previous sample (trigger edge)
    float last_rewind = 0.0f;    // Rewind of the previous sample (rewind edge)
    float last_file_pos = 0.0f;  // File Pos input last acted on
    float last_pitch = 0.5f;     // Pitch from which the speed was last computed (NaN: none)
    bool triggered = false;      // a Gate edge started play that has not ended yet
    // Off/On with Rewind Mode Full: +1 after play ran past the end point going
    // forward, -1 past the start point going backward; 0 otherwise. While set
    // the player rests silent instead of replaying the point it is confined to.
    std::int8_t passed_side = 0;
    std::int32_t idle_count = 0;  // samples since one delivered frames from the file

    // The frame floor(position) of the last sample when it delivered frames
    // of the file now open, else -1.
    std::int32_t delivered_frame = -1;
    // The position moved on from that sample by the speed alone: the frame
    // window may carry its old run's edge (it always has).
    bool moved_on = false;
    // After a jump (a repeat wrap, a Rewind edge) from a sample that
    // delivered frame n, the samples whose position stays in the frame the
    // jump landed in, seam_frame, are interpolated between that frame and
    // frame n (seam_left, seam_right): a loop plays each frame once a pass.
    bool seam = false;
    std::int32_t seam_frame = 0;
    float seam_left = 0.0f;
    float seam_right = 0.0f;

    // Nothing delivered before the next sample, and no seam.
    void Detach() {
        delivered_frame = -1;
        moved_on = false;
        seam = false;
    }

    // The same bits in everything that can change what is heard; the idle
    // count only counts. Bits, not values: a NaN position that stays NaN
    // repeats, -0.0 after 0.0 does not.
    bool SameAs(const PlaybackState& o) const {
        return Same(position, o.position) && Same(speed, o.speed) &&
               Same(start_frame, o.start_frame) && Same(end_frame, o.end_frame) &&
               Same(last_gate, o.last_gate) && Same(last_rewind, o.last_rewind) &&
               Same(last_file_pos, o.last_file_pos) && Same(last_pitch, o.last_pitch) &&
               triggered == o.triggered && passed_side == o.passed_side &&
               delivered_frame == o.delivered_frame && moved_on == o.moved_on && seam == o.seam &&
               seam_frame == o.seam_frame && Same(seam_left, o.seam_left) &&
               Same(seam_right, o.seam_right);
    }

  private:
    template <class T>
    static bool Same(T a, T b) {
        return std::memcmp(&a, &b, sizeof(T)) == 0;
    }
};
