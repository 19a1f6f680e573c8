// The guard's scopes belong to the thread that runs the plug-in code: two
// threads inside calls at once each name their own.
#include "engine/plugin_guard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

TEST(PluginGuard, TwoThreadsInCallsAtOnceEachNameTheirOwn) {
    engine::guard::Track();
    std::atomic<int> inside{0};
    std::atomic<int> read{0};
    std::string seen[2];
    auto call = [&](int t, const char* library) {
        const engine::guard::Inside scope(library, "process call", "m");
        ++inside;
        while (inside < 2) std::this_thread::yield();
        seen[t] = engine::guard::RunningText();
        ++read;
        while (read < 2) std::this_thread::yield();  // both still inside
    };
    std::thread first(call, 0, "/a.so");
    std::thread second(call, 1, "/b.so");
    first.join();
    second.join();
    EXPECT_EQ(seen[0], "in /a.so (module \"m\", process call)");
    EXPECT_EQ(seen[1], "in /b.so (module \"m\", process call)");
    EXPECT_EQ(engine::guard::RunningText(), "") << "this thread ran no plug-in code";
}

}  // namespace
