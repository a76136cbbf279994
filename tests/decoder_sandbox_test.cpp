// The decoder's sandbox, entered by a child of the test as the decoder enters it: threads start
// under its filter and limits (the decoding uses the cores), while no process starts and no file
// opens.
#include "host/fits/decoder_sandbox.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "host/cores.h"

namespace {

// What the child found, as its exit status.
enum Finding : int {
    kAllHeld = 0,
    kNotEntered = 10,
    kNoFilter,
    kThreadsFailed,
    kForked,
    kSpawned,
    kFileOpened,
};

Finding InTheSandbox() {
    host::DecoderSandbox sandbox;
    if (!sandbox.Enter(::getppid())) return kNotEntered;
    if (!sandbox.Filter()) return kNoFilter;
    sandbox.LimitResources(std::uint64_t{1} << 20);
    // One thread per core, each with its stack in use, as a decoding starts them.
    std::atomic<unsigned> ran = 0;
    try {
        std::vector<std::thread> threads;
        for (unsigned k = 0; k < host::UsableCores(); ++k) {
            threads.emplace_back([&ran] {
                volatile char stack[64 << 10] = {};
                stack[0] = 1;
                ran += static_cast<unsigned>(stack[0]);
            });
        }
        for (std::thread& thread : threads)
            thread.join();
    } catch (const std::system_error&) {
        return kThreadsFailed;
    }
    if (ran != host::UsableCores()) return kThreadsFailed;
    const pid_t forked = ::fork();
    if (forked == 0) ::_exit(0);
    if (forked > 0 || errno != EPERM) return kForked;
    pid_t spawned = 0;
    char program[] = "/bin/true";
    char* const arguments[] = {program, nullptr};
    if (::posix_spawn(&spawned, program, nullptr, nullptr, arguments, nullptr) == 0) {
        return kSpawned;
    }
    if (::open("/dev/null", O_RDONLY) >= 0 || errno != EPERM) return kFileOpened;
    return kAllHeld;
}

TEST(DecoderSandbox, ThreadsStartWhereProcessesAndFilesDoNot) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(InTheSandbox());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), kAllHeld);
}

}  // namespace
