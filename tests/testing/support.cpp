/*
 * Gives the tests their temporary folders, a way to run programs as child processes, and searches
 * for tools on PATH. RunProcess() does the central work: it builds the environment and argument
 * arrays, forks, arranges the child's descriptors, and collects both outputs until they close.
 * RunGreyview() sits on top of it and usually runs the binary twice to compare a normal run with a
 * quiet one. Differences and pipe errors are recorded as test failures, while a child that can't
 * be set up or started shows only in its exit code.
 */
#include "tests/testing/support.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace test {

TempDir::TempDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    // create_directory answers false when the name is already taken, and another number is tried;
    // other errors throw and end the loop.
    for (;;) {
        path_ = base / ("greyview-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(path_)) break;
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // A test may have taken permissions away; give them back so everything can go.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // An entry gets its permissions before the iterator steps down into it, so a locked folder
        // can be opened when its turn comes.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(std::string_view name, std::string_view bytes) const {
    const std::string full = (path_ / name).string();
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

std::string TempDir::Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const {
    return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<char*> ExecPointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        const std::string key = entry.substr(0, entry.find('='));
        // A driver folder of the user's own would change what the prompt tests see; the tests
        // that want one set it.
        bool drop = options.env.contains(key) || key == "GREYVIEW_BGI_DIR";
        for (const auto& name : options.unset_env)
            drop = drop || name == key;
        if (!drop) env_strings.push_back(entry);
    }
    // These go in last and unfiltered, so a name in both `env` and `unset_env` is still set.
    // Inherited entries of the same name were dropped above, which leaves one entry for each.
    for (const auto& [key, value] : options.env)
        env_strings.push_back(key + "=" + value);
    return env_strings;
}

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    // With O_CLOEXEC the pipe ends vanish at execve, while the copies dup2 makes on 0, 1 and 2
    // stay open. Otherwise the program would hold the writing end of its own standard input and
    // never see it end.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return {};
    }
    // The arrays are made before the fork, so the child has no strings to build between fork and
    // execve.
    std::vector<std::string> env_strings = ChildEnvironment(options);
    const std::vector<char*> env_ptrs = ExecPointers(env_strings);
    std::vector<std::string> args = argv;
    const std::vector<char*> arg_ptrs = ExecPointers(args);

    const pid_t pid = ::fork();
    if (pid == 0) {
        if (options.close_stdin) {
            ::close(0);
        } else if (!options.stdin_path.empty()) {
            const int fd = ::open(options.stdin_path.c_str(), O_RDONLY);
            ::dup2(fd, 0);
        } else {
            ::dup2(in_pipe[0], 0);
        }
        if (!options.stdout_path.empty()) {
            const int fd = ::open(options.stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(fd, 1);
        } else if (options.stdout_closed_pipe) {
            // Both ends are closed after the copy, leaving descriptor 1 as a pipe without a
            // reader. With SIGPIPE back at its default, a write there kills a program that doesn't
            // handle the signal, seen as 128 + 13 = 141.
            int dead[2];
            if (::pipe(dead) == 0) {
                ::dup2(dead[1], 1);
                ::close(dead[0]);
                ::close(dead[1]);
            }
        } else {
            ::dup2(out_pipe[1], 1);
        }
        ::dup2(err_pipe[1], 2);
        // Exit code 126 stands for a folder or memory limit that could not be set, and 127 for a
        // program that could not be started.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::signal(SIGPIPE, SIG_DFL);
        // The limit is set in the child just before execve, so it binds the program and not the
        // test process.
        if (options.address_space_limit != 0) {
            const rlimit limit = {options.address_space_limit, options.address_space_limit};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
        }
        ::execve(arg_ptrs[0], arg_ptrs.data(), env_ptrs.data());
        ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ProcessResult result;
    // Feed standard input and drain both outputs together, so no pipe fills up.
    std::string_view to_write = options.stdin_text;
    int in_fd = in_pipe[1];
    // With nothing to send, closing at once lets the program read end of file straight away.
    if (to_write.empty()) {
        ::close(in_fd);
        in_fd = -1;
    }
    ::signal(SIGPIPE, SIG_IGN);
    bool out_open = true, err_open = true;
    while (out_open || err_open || in_fd >= 0) {
        // poll skips negative descriptors and reports no events for them, so a finished stream
        // drops out while the others keep their places in the array.
        pollfd fds[3] = {{out_open ? out_pipe[0] : -1, POLLIN, 0},
                         {err_open ? err_pipe[0] : -1, POLLIN, 0},
                         {in_fd, POLLOUT, 0}};
        // Sixty seconds without an event on any pipe, or a failed poll, ends the collecting with
        // what has arrived so far.
        if (::poll(fds, 3, 60000) <= 0) break;
        char chunk[65536];
        for (int i = 0; i < 2; ++i) {
            if (fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, chunk, sizeof chunk);
            // A hang-up also sets revents; read then returns 0 once the pipe is empty, and that
            // marks the stream as finished.
            if (n <= 0) {
                (i == 0 ? out_open : err_open) = false;
            } else {
                (i == 0 ? result.out : result.err).append(chunk, static_cast<std::size_t>(n));
            }
        }
        if (in_fd >= 0 && fds[2].revents != 0) {
            const ssize_t n = ::write(in_fd, to_write.data(), to_write.size());
            if (n > 0) to_write.remove_prefix(static_cast<std::size_t>(n));
            // A program may exit without reading all its input. As SIGPIPE is ignored here, the
            // write then fails instead of killing the tests, and the rest of the text is dropped.
            if (n <= 0 || to_write.empty()) {
                ::close(in_fd);
                in_fd = -1;
            }
        }
    }
    if (in_fd >= 0) ::close(in_fd);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    int status = 0;
    rusage usage = {};
    ::wait4(pid, &status, 0, &usage);
    // wait4 reports the usage of this one child, so earlier runs don't raise the figure.
    result.max_rss_kb = usage.ru_maxrss;
    // A normal exit with 3 gives 3; a child killed by signal 9 gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

std::string BinaryPath() {
    return GREYVIEW_BINARY;
}

std::string BinaryDir() {
    return GREYVIEW_BINARY_DIR;
}

std::string DriverFilePath() {
    return BinaryDir() + "/SVGA256.BGI";
}

std::string SourceDir() {
    return GREYVIEW_SOURCE_DIR;
}

ProcessResult RunGreyview(const std::vector<std::string>& arguments,
                          const ProcessOptions& options) {
    std::vector<std::string> argv = {BinaryPath()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ProcessOptions with_defaults = options;
    if (!with_defaults.env.contains("GREYVIEW_SCREEN"))
        with_defaults.env["GREYVIEW_SCREEN"] = "none";
    const ProcessResult result = RunProcess(argv, with_defaults);
    // Only `options` is looked at, not the inherited environment. A run with redirected output, a
    // closed pipe or a memory limit is made once.
    const bool plain = !options.env.contains("GREYVIEW_QUIET") && options.stdin_path.empty() &&
                       options.stdout_path.empty() && !options.stdout_closed_pipe &&
                       options.address_space_limit == 0;
    if (!plain) return result;
    ProcessOptions quiet = with_defaults;
    // Assigned as one character: GCC 12's optimiser warns wrongly of an overlapping copy when a
    // map's string is assigned a literal here.
    quiet.env["GREYVIEW_QUIET"].assign(1, '1');
    // Both steps are needed: erasing removes a capture set by the test, and `unset_env` removes an
    // inherited one. Only the first kind counts as captured and turns off the comparison of
    // standard error below.
    const bool captured = quiet.env.erase("GREYVIEW_CAPTURE") > 0;
    quiet.unset_env.push_back("GREYVIEW_CAPTURE");
    const ProcessResult twin = RunProcess(argv, quiet);
    EXPECT_EQ(twin.exit_code, result.exit_code) << "with GREYVIEW_QUIET=1";
    EXPECT_EQ(twin.out, result.out) << "with GREYVIEW_QUIET=1";
    if (!captured) {
        EXPECT_EQ(twin.err, WithoutNotes(result.err)) << "with GREYVIEW_QUIET=1";
    }
    return result;
}

std::string WithoutNotes(std::string_view err) {
    static constexpr std::string_view kNoteForms[] = {
        " looks like a standard FITS file (", " looks like a DOS-era FITS file (",
        " pixels; the screen shows its top-left ", "greyview: nothing is shown: "};
    std::string kept;
    while (!err.empty()) {
        // Takes one line with its newline: "ab\ncd" gives 3 characters, then 2. Without a newline,
        // find gives npos and the minimum picks the last character; the loop condition keeps
        // size() - 1 from wrapping.
        const std::size_t end = std::min(err.find('\n'), err.size() - 1) + 1;
        const std::string_view line = err.substr(0, end);
        // Both the prefix and one of the forms must match, so other messages starting with
        // "greyview: " are kept.
        const bool note =
            line.starts_with("greyview: ") &&
            std::any_of(std::begin(kNoteForms), std::end(kNoteForms),
                        [&](std::string_view form) { return line.find(form) != line.npos; });
        if (!note) kept += line;
        err.remove_prefix(end);
    }
    return kept;
}

bool InCi() {
    const char* ci = std::getenv("CI");
    // Only the exact text "true" counts; "1" or "TRUE" does not.
    return ci != nullptr && std::string(ci) == "true";
}

std::string CommandPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::string_view rest(path);
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const std::string dir(rest.substr(0, colon));
        // Empty PATH entries are skipped, though a shell would take them as the current directory.
        // The first folder that matches wins.
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0)
            return dir + "/" + name;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return {};
}

bool HaveCommand(const std::string& name) {
    return !CommandPath(name).empty();
}

}  // namespace test
