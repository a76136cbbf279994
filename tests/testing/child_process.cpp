/*
 * Starts a program with fork and execve and follows it by its pid. The constructor keeps the
 * parent's end of the child's input in input_, which Type(), TookInput() and CloseInput() work on,
 * while out() and err() read the output files afresh at each call. Wait() alone reaps the child
 * and records how it ended. Signal(), BlockedSignals() and the destructor check ended_ first,
 * because a reaped pid may already belong to another process.
 */
#include "tests/testing/child_process.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace test {

namespace {

// Reads to the end of the stream without asking for a size, since files in /proc report a size of
// 0. A file that cannot be opened gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const ChildOptions& options) {
    int in_pipe[2] = {-1, -1};
    std::string terminal_name;
    if (options.terminal_input) {
        // The parent's side of the terminal. in_pipe[0] stays -1, as the child opens the other
        // side by name.
        in_pipe[1] = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (in_pipe[1] < 0 || ::grantpt(in_pipe[1]) != 0 || ::unlockpt(in_pipe[1]) != 0) {
            ADD_FAILURE() << "no pseudo-terminal";
            return;
        }
        terminal_name = ::ptsname(in_pipe[1]);
    } else if (::pipe2(in_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    const std::string out_path = files_ / "out", err_path = files_ / "err";
    ProcessOptions environment{.env = options.env, .unset_env = options.unset_env};
    // Built before the fork, because a child forked from a program with several threads must not
    // allocate memory.
    std::vector<std::string> env_strings = ChildEnvironment(environment);
    const std::vector<char*> env_ptrs = ExecPointers(env_strings);
    std::vector<std::string> args = argv;
    const std::vector<char*> arg_ptrs = ExecPointers(args);

    pid_ = ::fork();
    if (pid_ == 0) {
        // A session of its own, so a terminal given as standard input is no controlling one
        // of the test's.
        ::setsid();
        int in = in_pipe[0];
        if (options.terminal_input) in = ::open(terminal_name.c_str(), O_RDWR | O_NOCTTY);
        // Checked last, so null_input wins over terminal_input.
        if (options.null_input) in = ::open("/dev/null", O_RDONLY);
        const int out = options.output_fd >= 0
                            ? options.output_fd
                            : ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Exit code 126 means the setup failed, 127 that execve did. _exit leaves the test's exit
        // handlers and unflushed output alone.
        if (in < 0 || out < 0 || err < 0) ::_exit(126);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        // Blocked and ignored signals survive execve, so the test's own settings are cleared
        // first. The requested ones come last: SIGINT in ignored_signals ends up ignored.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        for (const int number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP})
            ::signal(number, SIG_DFL);
        for (const int number : options.ignored_signals)
            ::signal(number, SIG_IGN);
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    // With the parent's copy of the reading end closed, writing to a child that has gone fails
    // instead of filling the pipe.
    if (!options.terminal_input) ::close(in_pipe[0]);
    input_ = in_pipe[1];
    if (pid_ < 0) ADD_FAILURE() << "fork failed";
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !ended_) {
        ::kill(pid_, SIGKILL);
        (void)Wait(std::chrono::seconds(10));
    }
    CloseInput();
}

bool ChildProcess::Type(std::string_view text) {
    if (input_ < 0) return false;
    // Without this, writing to a pipe nobody reads would kill the test itself; now write fails and
    // the answer is false.
    const auto previous = ::signal(SIGPIPE, SIG_IGN);
    bool written = true;
    while (!text.empty()) {
        const ssize_t n = ::write(input_, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            written = false;
            break;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    ::signal(SIGPIPE, previous);
    return written;
}

void ChildProcess::CloseInput() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void ChildProcess::Signal(int number) const {
    if (pid_ > 0 && !ended_) ::kill(pid_, number);
}

bool ChildProcess::Wait(std::chrono::milliseconds limit) {
    if (pid_ <= 0) return false;
    // Once reaped, the child cannot be waited for again, so ended_ answers later calls. With
    // WNOHANG, waitpid returns 0 while the child runs, and Eventually() asks again. Death by
    // SIGKILL (9) gives exit code 137.
    return ended_ || Eventually(
                         [this] {
                             int status = 0;
                             if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
                             ended_ = true;
                             killed_by_signal_ = WIFSIGNALED(status);
                             exit_code_ =
                                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                             return true;
                         },
                         limit);
}

std::string ChildProcess::out() const {
    return ReadText(files_ / "out");
}

std::string ChildProcess::err() const {
    return ReadText(files_ / "err");
}

// Tells that the bytes have left the pipe, not that the program has acted on them. False after
// CloseInput().
bool ChildProcess::TookInput() const {
    int waiting = 0;
    return input_ >= 0 && ::ioctl(input_, FIONREAD, &waiting) == 0 && waiting == 0;
}

unsigned long long ChildProcess::BlockedSignals() const {
    if (pid_ <= 0 || ended_) return 0;
    std::istringstream status(ReadText("/proc/" + std::to_string(pid_) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The mask is hexadecimal after the 7 characters of the label; SIGTERM (15) alone reads as
        // 4000, bit 14.
        if (line.rfind("SigBlk:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
    }
    return 0;
}

std::vector<std::string> GreyviewCommand(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {BinaryPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return argv;
}

bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    // The condition is tried before the deadline is checked, so it runs at least once even with a
    // limit of 0. A slow call is not interrupted.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace test
