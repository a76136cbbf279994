// The console of the PC: standard input as lines, standard output and standard error.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pc::dos {

// Lines are cut to their first 255 characters; the rest of a longer line is skipped.
inline constexpr std::size_t kMaxLine = 255;

class Console {
public:
    enum class ReadResult { kLine, kEnd, kError, kStopped };

    virtual ~Console() = default;
    // The next line of standard input, without its line end. kEnd at the end of input (a
    // closed standard input too), kError when the device failed, kStopped when the host asked
    // the program to stop (a signal) instead of giving more input.
    virtual ReadResult ReadLine(std::string& line) = 0;

    // 0 until the host asks the program to stop; then the exit code it ends with. A read then
    // answers kStopped, and a write that cannot go on fails.
    virtual int StopExitCode() const { return 0; }

    // A check cheap enough to make between any two steps of busy work: true once the host has
    // asked the program to stop, after which StopExitCode answers the exit code. It may see a
    // stop later than StopExitCode does, never sooner.
    virtual bool StopAsked() const { return false; }

    // Writes to standard output; false when not every byte was written.
    virtual bool Write(std::string_view text) = 0;
    // Writes to standard error; failures there have nowhere to be reported.
    virtual void WriteError(std::string_view text) = 0;
};

// Splits a byte stream into console lines: a line ends at LF, a CR right before the LF belongs
// to the line end, a line keeps its first 255 characters. Memory stays constant however long a
// line is.
class LineSplitter {
public:
    // Feeds bytes; returns how many were consumed. When a line is complete it is stored in
    // `line` and true is returned through `complete`; the rest of the bytes are left unconsumed.
    std::size_t Feed(std::string_view bytes, bool& complete, std::string& line);
    // At the end of input: the unfinished last line, if it has any character.
    std::optional<std::string> Finish();

private:
    std::string pending_;
    std::size_t length_ = 0;   // characters of the line so far, kept or skipped
    bool cr_pending_ = false;  // a CR was the last character seen, not yet kept
};

// A console over fixed text, for tests and for running the program in-process.
class StringConsole : public Console {
public:
    explicit StringConsole(std::string input = {}) : input_(std::move(input)) {}

    ReadResult ReadLine(std::string& line) override;
    bool Write(std::string_view text) override;

    void WriteError(std::string_view text) override { error_ += text; }

    std::string& output() { return output_; }

    std::string& error() { return error_; }

    bool fail_writes = false;  // standard output on a full device
    bool fail_reads = false;   // standard input's device fails

private:
    std::string input_;
    std::size_t position_ = 0;
    LineSplitter splitter_;
    std::string output_;
    std::string error_;
};

}  // namespace pc::dos
