// Runs each polling task the sync engine hands over on a thread of its own,
// as the shell's background runtime would; joins them when it goes.
#pragma once

#include "core/sync/engine/engine.hpp"

#include <atomic>
#include <thread>
#include <vector>

namespace vantro_test {

struct Spawner {
    std::atomic<int> handed_over{0};
    std::vector<std::thread> threads;

    vantro_core::SpawnFn fn() {
        return [this](vantro_core::PollingTask task) {
            ++handed_over;
            threads.emplace_back([t = std::move(task)]() mutable { t(); });
        };
    }
    ~Spawner() {
        for (auto& t : threads) t.join();
    }
};

}  // namespace vantro_test
