// The console on the process's standard descriptors. Input is polled, so that the screen is
// serviced while a line is awaited and a stop signal ends the wait; output is written
// unbuffered and every byte is checked.
#pragma once

#include <array>
#include <string>

#include "host/screen.h"
#include "host/stop_signals.h"
#include "pc/dos/console.h"

namespace host {

class FdConsole : public pc::dos::Console {
public:
    FdConsole(int in_fd, int out_fd, int err_fd) : in_(in_fd), out_(out_fd), err_(err_fd) {}

    ReadResult ReadLine(std::string& line) override;
    bool Write(std::string_view text) override;
    void WriteError(std::string_view text) override;
    int StopExitCode() const override;

    bool StopAsked() const override { return stop_signals != nullptr && stop_signals->Arrived(); }

    Screen* screen = nullptr;
    // Once one of its signals has arrived, every read answers kStopped, and so does a write
    // that cannot go on.
    StopSignals* stop_signals = nullptr;

private:
    // Writes all of `text`, waiting for `fd` to take it together with the stop signals: an
    // output that takes nothing (a pipe nobody reads) is a wait like the wait for a line, and a
    // stop signal ends it. Writes that can go on go on.
    bool WriteOrStop(int fd, std::string_view text);

    bool Stopped() const { return stop_signals != nullptr && stop_signals->Received() != 0; }

    int in_, out_, err_;
    std::array<char, 4096> buffer_ = {};
    std::size_t start_ = 0, end_ = 0;
    bool at_end_ = false;
    pc::dos::LineSplitter splitter_;
};

// A closed descriptor 0, 1 or 2 is taken by /dev/null opened the wrong way round, so that no
// file the program opens lands there and the console still sees it as closed: reads of a
// closed standard input and writes to a closed standard output fail with EBADF.
void GuardStandardDescriptors();

}  // namespace host
