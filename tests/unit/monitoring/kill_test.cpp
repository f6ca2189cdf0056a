// A process killed with SIGKILL while it rewrites the outbox leaves the old
// file or the new one, never a torn one.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "monitoring/outbox.hpp"
#include "temp_dir.hpp"

namespace quilmark::monitoring {
namespace {

TEST(OutboxKill, EveryKillLeavesAWholeFile) {
    const std::string writer = std::string(QUILMARK_TEST_BUILD_DIR) + "/tests/monitoring_outbox_writer";
    testing::TempDir dir;
    std::mt19937 rng(42);
    std::uniform_int_distribution<int> pause_us(0, 20000);
    size_t last_pending = 0;
    for (int round = 0; round < 100; ++round) {
        int out[2];
        ASSERT_EQ(::pipe(out), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::dup2(out[1], 1);
            ::close(out[0]);
            ::execl(writer.c_str(), writer.c_str(), dir.path.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        // Once it writes, let it go on for a moment of random length.
        char byte = 0;
        ASSERT_EQ(::read(out[0], &byte, 1), 1);
        ::close(out[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(pause_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself";
        ASSERT_TRUE(std::filesystem::exists(dir.path / "monitoring.json"));
        auto o = read_outbox(testing::read_file(dir.path / "monitoring.json"));
        ASSERT_TRUE(o) << "torn outbox after round " << round;
        last_pending = o->pending.size();
    }
    EXPECT_EQ(last_pending, kMaxEntries);  // the writes went on across the runs
}

}  // namespace
}  // namespace quilmark::monitoring
