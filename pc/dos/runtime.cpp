/*
 * Runs a program with DOS-like files, console and error endings. Halt and RunError throw a
 * HaltSignal that unwinds to Execute, which runs the exit hooks and then prints any stored error.
 * Checked operations send host errors through Check to RunError, while the Try forms return them.
 * Record files and text files share Reopen and CloseHandle; text files add a block buffer that
 * FillText refills. A file variable is assigned first, then reset, read and closed.
 */
#include "pc/dos/runtime.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

namespace pc::dos {

namespace {

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr std::uint8_t kCr = 0x0D;
// The longest place name kept; every name the viewer uses is far shorter.
constexpr std::size_t kPlaceNameRoom = 63;
// A text file is read in blocks of this size, and each block scanned for its line ends at once.
constexpr std::size_t kTextBlockBytes = std::size_t{1} << 16;

}  // namespace

Runtime::Runtime(HostFiles& files, Console& console, std::vector<std::string> arguments)
    : files_(files), console_(console), arguments_(std::move(arguments)) {
    // Room for any place name, so that naming the place of a heap overflow asks for no memory.
    error_place_.reserve(kPlaceNameRoom);
}

std::string Runtime::ParamStr(std::size_t i) const {
    // Index 0 is refused as well, since i - 1 would wrap.
    if (i < 1 || i > arguments_.size()) return {};
    return arguments_[i - 1];
}

int Runtime::Execute(const std::function<void()>& program) {
    // The program and each hook run in this same wrapper, so a halt inside a hook ends that hook
    // only and the next one still runs. The last exit code set wins: after run-time error 100, a
    // hook that calls Halt(3) makes Execute return 3, while the report still names 100.
    const auto guarded = [this](const std::function<void()>& body) {
        const std::string_view outer = place_;
        try {
            body();
        } catch (const HaltSignal& signal) {
            exit_code_ = signal.exit_code;
        } catch (const std::bad_alloc&) {
            error_code_ = kHeapOverflow;
            error_place_.assign(place_.substr(0, kPlaceNameRoom));
            exit_code_ = kHeapOverflow;
        }
        place_ = outer;
    };
    guarded(program);
    while (exit_hook)
        guarded(std::exchange(exit_hook, nullptr));
    if (error_code_ != 0) {
        // Formed without the heap, which may be what failed.
        std::array<char, 32 + kPlaceNameRoom> report = {};
        // The buffer fits the worst case exactly: 20 fixed characters, 11 for the longest int, 63
        // for the place and the terminator make 95.
        const int length = std::snprintf(report.data(), report.size(), "Runtime error %d at %s.\n",
                                         error_code_, error_place_.c_str());
        if (length > 0) {
            console_.WriteError(std::string_view(
                report.data(), std::min(static_cast<std::size_t>(length), report.size() - 1)));
        }
    }
    return exit_code_;
}

void Runtime::Halt(int exit_code) {
    throw HaltSignal{exit_code};
}

void Runtime::RunError(DosError error) {
    RunError(Code(error));
}

void Runtime::RunError(int code) {
    error_code_ = code;
    // Copied before the throw, because Execute puts place_ back to the outer name before it
    // reports.
    error_place_.assign(place_.substr(0, kPlaceNameRoom));
    throw HaltSignal{code};
}

void Runtime::HaltIfStopped() {
    if (const int stop = console_.StopExitCode(); stop != 0) Halt(stop);
}

void Runtime::Check(DosError error) {
    if (error != DosError::kNone) RunError(error);
}

std::string Runtime::ReadLine() {
    std::string line;
    switch (console_.ReadLine(line)) {
    case Console::ReadResult::kLine: break;
    case Console::ReadResult::kEnd: line.clear(); break;
    case Console::ReadResult::kError: RunError(DosError::kDiskReadError);
    case Console::ReadResult::kStopped: Halt(console_.StopExitCode());
    }
    // Holds the limit whatever the console delivers.
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return line;
}

void Runtime::Write(std::string_view text) {
    if (console_.Write(text)) return;
    if (const int stop = console_.StopExitCode(); stop != 0) Halt(stop);
    RunError(DosError::kDiskWriteError);
}

void Runtime::WriteLine(std::string_view text) {
    // Text and LF are joined first so that they reach the console in a single write.
    std::string out;
    out.reserve(text.size() + 1);
    out.append(text);
    out.push_back('\n');
    Write(out);
}

void Runtime::Assign(File& file, std::string_view name) {
    assert(!file.IsOpen());
    file.name = std::string(name);
}

DosError Runtime::Reopen(std::unique_ptr<HostFile>& handle, const std::string& name,
                         Access access) {
    if (handle) {
        // Reopening a file variable closes it first, as DOS programs expect.
        (void)handle->Close();
        handle.reset();
    }
    DosError error = DosError::kNone;
    handle = files_.Open(name, access, error);
    // After a failed open the variable is closed, even if it was open before the call.
    if (error != DosError::kNone) handle.reset();
    return error;
}

void Runtime::CloseHandle(std::unique_ptr<HostFile>& handle) {
    if (!handle) RunError(DosError::kFileNotOpen);
    const DosError error = handle->Close();
    // Released before the check, so a close that fails still leaves the variable closed.
    handle.reset();
    Check(error);
}

DosError Runtime::TryReset(File& file, std::uint32_t record_size, Access access) {
    // Block reads divide by the record size, so it must not be zero.
    assert(record_size > 0);
    const DosError error = Reopen(file.handle, file.name, access);
    if (error == DosError::kNone) file.record_size = record_size;
    return error;
}

void Runtime::Reset(File& file, std::uint32_t record_size, Access access) {
    Check(TryReset(file, record_size, access));
}

void Runtime::Seek(File& file, std::uint64_t record) {
    if (!file.IsOpen()) RunError(DosError::kFileNotOpen);
    // Record 3 of 128 bytes starts at byte 384.
    Check(file.handle->Seek(record * file.record_size));
}

std::uint32_t Runtime::BlockRead(File& file, std::span<std::uint8_t> buffer, std::uint32_t count) {
    if (!file.IsOpen()) RunError(DosError::kFileNotOpen);
    CheckStop();
    // Widened before multiplying, so a 64-bit size_t holds products beyond 32 bits, such as 100000
    // records of 65536 bytes.
    const std::size_t bytes = std::size_t{count} * file.record_size;
    assert(bytes <= buffer.size());
    std::size_t got = 0;
    Check(file.handle->Read(buffer.first(bytes), got));
    // The division drops a partial record: 300 bytes in records of 128 answer 2. In a
    // PositionedFile the position has still moved by all 300, so the next read starts inside a
    // record unless Seek comes first.
    return static_cast<std::uint32_t>(got / file.record_size);
}

void Runtime::BlockReadExact(File& file, std::span<std::uint8_t> buffer, std::uint32_t count) {
    // Only the end of the file gets this far with a shortfall; a device error has already ended
    // the run in BlockRead.
    if (BlockRead(file, buffer, count) != count) RunError(DosError::kDiskReadError);
}

DosError Runtime::TryFileSize(const File& file, std::uint64_t& bytes) const {
    if (!file.IsOpen()) return DosError::kFileNotOpen;
    return file.handle->Size(bytes);
}

DosError Runtime::TryBlockReadAt(const File& file, std::uint64_t record,
                                 std::span<std::uint8_t> buffer, std::uint32_t count,
                                 std::uint32_t& got) const {
    got = 0;
    if (!file.IsOpen()) return DosError::kFileNotOpen;
    const std::size_t bytes = std::size_t{count} * file.record_size;
    assert(bytes <= buffer.size());
    std::size_t arrived = 0;
    const DosError error =
        file.handle->ReadAt(record * file.record_size, buffer.first(bytes), arrived);
    // Set on an error too, from the bytes that arrived before it.
    got = static_cast<std::uint32_t>(arrived / file.record_size);
    return error;
}

void Runtime::Close(File& file) {
    CloseHandle(file.handle);
}

void Runtime::Assign(TextFile& file, std::string_view name) {
    assert(!file.IsOpen());
    file.name = std::string(name);
}

void Runtime::ResetText(TextFile& file) {
    Check(Reopen(file.handle, file.name, Access::kRead));
    file.buffer.resize(kTextBlockBytes);
    // Equal position and end mark the buffer as empty, so the first FillText reads a block and
    // nothing from an earlier opening is seen.
    file.position = 0;
    file.end = 0;
    file.at_end = false;
}

// Makes at least one byte available; false at the end of the file.
bool Runtime::FillText(TextFile& file) {
    if (file.position < file.end) return true;
    CheckStop();
    std::size_t got = 0;
    Check(file.handle->Read(file.buffer, got));
    // The new block has overwritten the old one, so pointers taken into the buffer before this
    // call no longer show the same bytes.
    file.position = 0;
    file.end = got;
    return got > 0;
}

TextLineEnd FindTextLineEnd(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::uint8_t* held = bytes.data();
    const auto* cr = static_cast<const std::uint8_t*>(std::memchr(held, kCr, bytes.size()));
    const std::size_t text = cr != nullptr ? static_cast<std::size_t>(cr - held) : bytes.size();
    // Only the bytes before the CR are searched, so whichever mark comes first decides. "ab", CR,
    // Ctrl-Z gives length 2 by kCr; "a", Ctrl-Z, "b", CR gives length 1 by kCtrlZ.
    const auto* ctrl_z = static_cast<const std::uint8_t*>(std::memchr(held, kCtrlZ, text));
    if (ctrl_z != nullptr) {
        return {static_cast<std::size_t>(ctrl_z - held), TextLineEnd::By::kCtrlZ};
    }
    return {text, cr != nullptr ? TextLineEnd::By::kCr : TextLineEnd::By::kNothing};
}

// Each block is scanned for the first CR and the first Ctrl-Z at memory speed: the characters
// before them belong to the line (the first 255 kept, the rest passed over), so a line of any
// length costs one reading of its bytes.
std::string Runtime::ReadTextLine(TextFile& file) {
    if (!file.IsOpen()) RunError(DosError::kFileNotOpen);
    std::string line;
    while (!file.at_end) {
        if (!FillText(file)) {
            file.at_end = true;
            break;
        }
        const std::uint8_t* held = file.buffer.data() + file.position;
        const TextLineEnd found = FindTextLineEnd({held, file.end - file.position});
        if (line.size() < kMaxLine) {
            // With 250 characters kept and 20 found, 5 more are taken.
            line.append(reinterpret_cast<const char*>(held),
                        std::min(found.length, kMaxLine - line.size()));
        }
        // Moves past the characters that were not kept too, so the next line starts in the right
        // place.
        file.position += found.length;
        if (found.by == TextLineEnd::By::kCtrlZ) {
            file.at_end = true;  // the Ctrl-Z stays: every later line is empty too
            break;
        }
        if (found.by == TextLineEnd::By::kCr) {
            ++file.position;
            // The CR may be the last byte of its block. FillText then loads the next block, so an
            // LF at its front is skipped instead of opening the next line. At the end of the file
            // it answers false and the line is complete as it is.
            if (FillText(file) && file.buffer[file.position] == kLineFeed) ++file.position;
            break;
        }
    }
    return line;
}

void Runtime::CloseText(TextFile& file) {
    // The buffer keeps its memory, which a later ResetText uses again.
    CloseHandle(file.handle);
}

DosError Runtime::GetFileAttributes(std::string_view name, std::uint8_t& attributes) {
    return files_.GetAttributes(name, attributes);
}

}  // namespace pc::dos
