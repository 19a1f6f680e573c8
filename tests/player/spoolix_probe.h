// The engine's state as the tests of its test build look at it.
#pragma once

#include "SEModule_base.h"
#include "engine/instance.h"
#include "wave_player/frame_window.h"
#include "wave_player/spoolix_module.h"

struct SpoolixModuleProbe {
    // The casts are unchecked: the record must belong to a SpoolixModule, and the pointer goes
    // through its base class first.
    static SpoolixModule& Of(SEModuleRecord* record) {
        return *static_cast<SpoolixModule*>(static_cast<SEModule_base*>(record->object));
    }
    static SpoolixModule& Of(engine::Instance& instance) { return Of(instance.Record()); }

    // A reference, so a test can set the speed as well as read it; Position hands out a copy.
    static float& Speed(SpoolixModule& m) { return m.m_engine.speed; }
    static const float* PitchTable(SpoolixModule& m) { return m.m_pitch_table; }
    static double Position(SpoolixModule& m) { return m.m_engine.position; }
    static const FrameWindow& Window(SpoolixModule& m) { return m.m_window; }
};
