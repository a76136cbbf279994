// Helpers shared by the tests: temporary folders, running the real binary, and skipping a test
// for a missing tool (a failure under CI=true, so a green CI means everything ran).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace test {

// A fresh folder under the system's temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

    std::string operator/(std::string_view name) const { return (path_ / name).string(); }

    // Writes a file (relative to the folder) and answers its full path.
    std::string Write(std::string_view name, std::string_view bytes) const;
    std::string Write(std::string_view name, const std::vector<std::uint8_t>& bytes) const;

private:
    std::filesystem::path path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);

struct ProcessResult {
    int exit_code = -1;  // 128 + signal when killed by one
    std::string out;
    std::string err;
    long max_rss_kb = 0;  // the child's peak resident memory
};

struct ProcessOptions {
    std::string stdin_text;
    bool close_stdin = false;         // start with descriptor 0 closed
    std::string stdin_path;           // read standard input from this file instead of stdin_text
    std::string stdout_path;          // send standard output to this file instead of a pipe
    bool stdout_closed_pipe = false;  // standard output is a pipe whose reader has gone
    std::string cwd;
    std::map<std::string, std::string> env;  // added to (or replacing in) the environment
    std::vector<std::string> unset_env;
    std::uint64_t address_space_limit =
        0;  // bytes of address space the program may map; 0: no limit
};

// This process's environment with `options.env` added and `options.unset_env` removed, as
// NAME=VALUE entries; GREYVIEW_BGI_DIR is passed on only when `options.env` sets it.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options);

// Pointers to `strings` followed by a null pointer, as execve takes its arguments and
// environment; they stay valid while `strings` is unchanged.
std::vector<char*> ExecPointers(std::vector<std::string>& strings);

// Runs a program to its end and collects its outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The greyview binary of this build with `arguments`. Every run whose input and output are the
// plain pipes (and which leaves GREYVIEW_QUIET to the environment) is made twice, the second
// time with GREYVIEW_QUIET=1 and without the capture, and must give the same exit code and
// standard output, and, when no capture was asked for, the same standard error but for the
// notes for new users: the notes never change the run.
ProcessResult RunGreyview(const std::vector<std::string>& arguments,
                          const ProcessOptions& options = {});

std::string BinaryPath();
std::string BinaryDir();
// The graphics driver file this build made, next to the binary.
std::string DriverFilePath();
std::string SourceDir();

// `err` without the lines of the notes for new users.
std::string WithoutNotes(std::string_view err);

bool InCi();
bool HaveCommand(const std::string& name);
// The full path of a command on PATH; empty when there is none.
std::string CommandPath(const std::string& name);

}  // namespace test

// Skips the test when `available` is false, naming what is missing; under CI=true it fails.
#define GREYVIEW_REQUIRE(available, what)                                 \
    do {                                                                  \
        if (!(available)) {                                               \
            if (::test::InCi()) FAIL() << "missing under CI: " << (what); \
            GTEST_SKIP() << "missing: " << (what);                        \
        }                                                                 \
    } while (false)
