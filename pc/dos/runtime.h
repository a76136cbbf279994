// The DOS-like runtime of the PC: program arguments, console lines, files in records, text
// files, the I/O check with its run-time errors, Halt and the chain of exit hooks.
//
// Every checked operation ends the run with "Runtime error N at PLACE." when it fails, where
// PLACE is the viewer operation that was running (set with Runtime::Place) and N, the DOS error
// number, is also the exit code. The Try... operations answer the error instead.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pc/dos/console.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/host_files.h"

namespace pc::dos {

// Thrown by Runtime::Halt and Runtime::RunError only; caught by Runtime::Execute only.
struct HaltSignal {
    int exit_code = 0;
};

// A file variable: the name assigned to it, its record size, and the open file.
struct File {
    std::string name;
    std::uint32_t record_size = 128;
    std::unique_ptr<HostFile> handle;

    bool IsOpen() const { return handle != nullptr; }
};

// A text file read line by line. A line ends at CR; one LF right after the CR belongs to the
// line end, an LF anywhere else is an ordinary character. Ctrl-Z ends the text: it and every
// line after it read as empty, as does every line past the end of the file. A line keeps its
// first 255 characters; the rest of it is skipped.
struct TextFile {
    std::string name;
    std::unique_ptr<HostFile> handle;
    std::vector<std::uint8_t> buffer;  // one block of the file, sized when it is opened
    std::size_t position = 0;          // next byte of `buffer`
    std::size_t end = 0;               // bytes held in `buffer`
    bool at_end = false;               // the end of the file or a Ctrl-Z has been reached

    bool IsOpen() const { return handle != nullptr; }
};

// Where the text line at the front of `bytes` ends, by the rule of text files above: its
// characters run to the first CR or Ctrl-Z, or to the end of `bytes` when neither comes. After
// a CR, one LF right after it belongs to the line end too.
struct TextLineEnd {
    enum class By : std::uint8_t { kCr, kCtrlZ, kNothing };
    std::size_t length = 0;  // characters of the line
    By by = By::kNothing;
};

TextLineEnd FindTextLineEnd(std::span<const std::uint8_t> bytes);
inline constexpr std::uint8_t kLineFeed = 0x0A;

class Runtime {
public:
    Runtime(HostFiles& files, Console& console, std::vector<std::string> arguments = {});

    // ---- Program arguments: used whole, as typed.
    std::size_t ParamCount() const { return arguments_.size(); }

    // Argument i, counted from 1; empty beyond the count.
    std::string ParamStr(std::size_t i) const;

    // ---- Ending the program.
    // Runs `program`, then the exit-hook chain (take the registered hook, clear the slot, call
    // it, again while a hook registered another), then reports a run-time error on standard
    // error. Returns the exit code. Memory that cannot be had (std::bad_alloc) anywhere in the
    // program or a hook is run-time error 203, heap overflow.
    int Execute(const std::function<void()>& program);
    [[noreturn]] void Halt(int exit_code);
    [[noreturn]] void RunError(DosError error);
    [[noreturn]] void RunError(int code);

    // The exit-hook slot: a hook that wants those registered before it to run too saves the
    // slot's previous content when it registers and puts it back when it runs.
    std::function<void()> exit_hook;

    // The viewer operation that is running, named in a run-time error report. Restores the
    // previous name when it goes out of scope, except while an exception passes through: the
    // name of the innermost operation then stays for Execute to report (memory that could not
    // be had is reported where it was asked for), and Execute restores it.
    class Place {
    public:
        Place(Runtime& runtime, std::string_view name)
            : runtime_(runtime),
              previous_(std::exchange(runtime.place_, name)),
              exceptions_(std::uncaught_exceptions()) {}

        ~Place() {
            if (std::uncaught_exceptions() == exceptions_) runtime_.place_ = previous_;
        }

        Place(const Place&) = delete;
        Place& operator=(const Place&) = delete;

    private:
        Runtime& runtime_;
        std::string_view previous_;
        int exceptions_;
    };

    std::string_view place() const { return place_; }

    // ---- Stopping.
    // Ends the run with the console's stop exit code once the host has asked the program to
    // stop (a signal), through the exit hooks as at any end. Cheap: every block read makes it,
    // and so may any loop whose length the input decides.
    void CheckStop() {
        if (console_.StopAsked()) HaltIfStopped();
    }

    // ---- Console.
    // One line of standard input: its first 255 characters. The end of input reads as an
    // empty line. A failing device is run-time error 100. A stop asked for by the host ends the
    // run with the console's stop exit code; the exit hooks run as at any end.
    std::string ReadLine();
    // Standard output; a write that does not complete is run-time error 101, unless the host
    // asked the program to stop, which ends the run as at a read.
    void Write(std::string_view text);
    void WriteLine(std::string_view text);

    // ---- Files of records.
    void Assign(File& file, std::string_view name);
    // Opens the assigned file in records of `record_size` bytes, positioned at record 0.
    void Reset(File& file, std::uint32_t record_size, Access access = Access::kRead);
    DosError TryReset(File& file, std::uint32_t record_size, Access access = Access::kRead);
    void Seek(File& file, std::uint64_t record);
    // Reads up to `count` records into `buffer` and answers the whole records read. The end of
    // the file is no error: the bytes that are there, a partial record's included, arrive and
    // the rest of the buffer keeps what it held. `buffer` holds count × record size bytes.
    std::uint32_t BlockRead(File& file, std::span<std::uint8_t> buffer, std::uint32_t count);
    // Reads exactly `count` records; a shortfall is run-time error 100.
    void BlockReadExact(File& file, std::span<std::uint8_t> buffer, std::uint32_t count);
    void Close(File& file);

    // ---- Reads from several threads at once, for rows whose places are known. Neither checks
    // anything nor looks at the stop flag: the caller decides what an error means.
    // The file's size in bytes.
    DosError TryFileSize(const File& file, std::uint64_t& bytes) const;
    // Reads up to `count` records from record `record` on into `buffer` and sets `got` to the
    // whole records read, without moving the file's position. Safe from several threads at once
    // while nothing else uses the file.
    DosError TryBlockReadAt(const File& file, std::uint64_t record, std::span<std::uint8_t> buffer,
                            std::uint32_t count, std::uint32_t& got) const;

    // ---- Text files.
    void Assign(TextFile& file, std::string_view name);
    void ResetText(TextFile& file);  // open for reading only
    std::string ReadTextLine(TextFile& file);
    void CloseText(TextFile& file);

    // ---- The get-attributes service.
    DosError GetFileAttributes(std::string_view name, std::uint8_t& attributes);

    Console& console() { return console_; }

    // Set once a run-time error has ended the program: its number, and the place.
    int error_code() const { return error_code_; }

    const std::string& error_place() const { return error_place_; }

private:
    void HaltIfStopped();
    void Check(DosError error);
    bool FillText(TextFile& file);
    // What opening and closing a file variable of either kind does to its host file: `handle`
    // is closed first if open, then opened anew; closing one that is not open is run-time
    // error 103.
    DosError Reopen(std::unique_ptr<HostFile>& handle, const std::string& name, Access access);
    void CloseHandle(std::unique_ptr<HostFile>& handle);

    HostFiles& files_;
    Console& console_;
    std::vector<std::string> arguments_;
    std::string_view place_ = "ProgramDriver";
    int exit_code_ = 0;
    int error_code_ = 0;
    std::string error_place_;
};

}  // namespace pc::dos
