// A program started in the background, for tests that act on it while it runs: type into its
// standard input (a pipe, or a terminal), send it signals, look at its state in /proc, wait for
// its end with a time limit. Its outputs go to files, so it never blocks on a full pipe.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "tests/testing/support.h"

namespace test {

struct ChildOptions {
    std::string cwd;
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unset_env;
    bool terminal_input = false;       // standard input is a pseudo-terminal instead of a pipe
    bool null_input = false;           // standard input is /dev/null instead of a pipe
    int output_fd = -1;                // standard output goes here instead of to a file
    std::vector<int> ignored_signals;  // set to SIG_IGN before the program starts
};

class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options = {});
    // A process still running is killed.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }

    bool started() const { return pid_ > 0; }

    // Writes to standard input; false once the process has stopped reading it.
    bool Type(std::string_view text);
    void CloseInput();

    void Signal(int number) const;

    // Waits for the end, at most `limit`. True when the process has ended.
    bool Wait(std::chrono::milliseconds limit = std::chrono::seconds(30));

    bool ended() const { return ended_; }

    // After the end: the exit status, or 128 + the signal that killed it.
    int exit_code() const { return exit_code_; }

    bool killed_by_signal() const { return killed_by_signal_; }

    std::string out() const;
    std::string err() const;

    // True once the process has read everything typed into its standard input pipe so far.
    bool TookInput() const;
    // The signals it has blocked, as a bit mask (bit n - 1 for signal n).
    unsigned long long BlockedSignals() const;

private:
    TempDir files_;
    pid_t pid_ = -1;
    int input_ = -1;
    bool ended_ = false;
    bool killed_by_signal_ = false;
    int exit_code_ = -1;
};

// The command line of this build's greyview binary with `arguments`.
std::vector<std::string> GreyviewCommand(const std::vector<std::string>& arguments);

// Calls `condition` until it holds or `limit` has passed; answers whether it held.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace test
