// Fuzz targets of the two line readers: console lines (standard input) and text-file lines.
// Both are checked against a plain model of their line rules, which the readers must match
// however the bytes arrive: in chunks of any size, across the boundaries of their buffers.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/targets.h"
#include "host/fd_console.h"
#include "pc/dos/console.h"
#include "pc/dos/memory_files.h"
#include "pc/dos/runtime.h"

namespace fuzz {

namespace {

using pc::dos::Console;
using pc::dos::kMaxLine;

// Keeps the first kMaxLine characters and drops the rest; the excess does not become a line of its
// own.
std::string Cut(std::string line) {
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return line;
}

// Console lines: each ends at LF, one CR right before the LF belongs to the line end, an
// unfinished last line counts when it has any character, every line keeps 255 characters.
std::vector<std::string> ModelConsoleLines(std::string_view bytes) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t lf = bytes.find('\n'); lf != std::string_view::npos;
         lf = bytes.find('\n', start)) {
        std::string_view line = bytes.substr(start, lf - start);
        // Removing the CR before the cut lets a line of exactly 255 characters plus CR LF keep all
        // 255. Only one CR goes: "a\r\r\n" gives "a\r".
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(Cut(std::string(line)));
        start = lf + 1;
    }
    // When the stream ends in LF, start equals its size and no empty line is added: "a\n" is one
    // line, "a\n\n" two. Without an LF a trailing CR stays, so "a\r" gives "a\r".
    if (start < bytes.size()) lines.push_back(Cut(std::string(bytes.substr(start))));
    return lines;
}

// Makes a line readable in a verdict: at most 40 bytes, the unprintable ones in hex, so a LF shows
// as \x0A. Quotes and backslashes are not escaped, so the text is for reading, not for parsing
// back.
std::string Quote(std::string_view text) {
    std::string quoted = "\"";
    for (const char ch : text.substr(0, 40)) {
        // The cast comes first because a plain char may be negative, which would give kHex a
        // negative index.
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F) {
            quoted.push_back(ch);
        } else {
            static constexpr char kHex[] = "0123456789ABCDEF";
            quoted += "\\x";
            quoted.push_back(kHex[byte >> 4]);
            quoted.push_back(kHex[byte & 15]);
        }
    }
    return quoted + (text.size() > 40 ? "...\"" : "\"");
}

Verdict CompareLines(std::string_view reader, const std::vector<std::string>& expected,
                     const std::vector<std::string>& got) {
    // Runs to the end of the longer list, so a missing and an extra line are both found. The first
    // difference is returned, with lines counted from 1.
    for (std::size_t i = 0; i < expected.size() || i < got.size(); ++i) {
        if (i >= got.size())
            return std::string(reader) + ": line " + std::to_string(i + 1) + " missing, expected " +
                   Quote(expected[i]);
        if (i >= expected.size())
            return std::string(reader) + ": extra line " + std::to_string(i + 1) + " " +
                   Quote(got[i]);
        if (got[i] != expected[i]) {
            return std::string(reader) + ": line " + std::to_string(i + 1) + " is " +
                   Quote(got[i]) + ", expected " + Quote(expected[i]);
        }
    }
    return {};
}

// The splitter fed in chunks whose sizes cycle through `chunks` (a 0 stands for 1).
Verdict SplitInChunks(std::string_view stream, const std::array<std::uint8_t, 3>& chunks,
                      const std::vector<std::string>& expected) {
    pc::dos::LineSplitter splitter;
    std::vector<std::string> got;
    std::size_t position = 0;
    std::size_t turn = 0;
    while (position < stream.size()) {
        // Chunks {0, 3, 5} give sizes 1, 3, 5, 1, 3, 5 and so on. The minimum of 1 keeps the loop
        // moving, and substr shortens the last chunk so that position ends exactly at the stream's
        // size.
        const std::size_t size = std::max<std::size_t>(1, chunks[turn++ % chunks.size()]);
        std::string_view chunk = stream.substr(position, size);
        position += chunk.size();
        // One chunk can hold several line ends, so what Feed leaves is fed again until the chunk
        // is used up.
        while (!chunk.empty()) {
            bool complete = false;
            std::string line;
            const std::size_t used = splitter.Feed(chunk, complete, line);
            // Checked before remove_prefix, which must not be given more than the chunk's length;
            // a count of 0 would also repeat this loop forever.
            if (used == 0 || used > chunk.size()) return "LineSplitter: Feed consumed nothing";
            chunk.remove_prefix(used);
            if (complete) got.push_back(std::move(line));
            // Feed may leave bytes over only when it has just completed a line.
            if (!complete && !chunk.empty()) return "LineSplitter: Feed stopped mid-chunk";
        }
    }
    // The unfinished last line comes out here. Asking again must give nothing, as the first call
    // has handed the line over.
    if (auto last = splitter.Finish()) got.push_back(std::move(*last));
    if (splitter.Finish()) return "LineSplitter: Finish gave a line twice";
    return CompareLines("LineSplitter", expected, got);
}

// The console over the process's descriptors, reading the bytes from a file descriptor.
Verdict ReadThroughDescriptor(std::string_view stream, const std::vector<std::string>& expected) {
    const int fd = ::memfd_create("greyview-fuzz-stdin", MFD_CLOEXEC);
    if (fd < 0) return {};  // no memory files on this kernel: nothing to check
    std::string_view rest = stream;
    // write may take fewer bytes than offered, so it is repeated on the rest. A failed write ends
    // the check without a verdict, since it tells nothing about the reader.
    while (!rest.empty()) {
        const ssize_t n = ::write(fd, rest.data(), rest.size());
        if (n <= 0) {
            ::close(fd);
            return {};
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::lseek(fd, 0, SEEK_SET);
    // Only the first descriptor is real; this check does nothing with the console but read lines.
    host::FdConsole console(fd, -1, -1);
    std::vector<std::string> got;
    Verdict verdict;
    for (;;) {
        std::string line;
        const Console::ReadResult result = console.ReadLine(line);
        if (result == Console::ReadResult::kError) {
            verdict = "FdConsole: read error on a readable descriptor";
            break;
        }
        if (result == Console::ReadResult::kEnd) {
            if (!line.empty()) verdict = "FdConsole: end of input with a line";
            // The end must hold: a second read after kEnd has to report kEnd again.
            if (console.ReadLine(line) != Console::ReadResult::kEnd) {
                verdict = "FdConsole: input goes on after its end";
            }
            break;
        }
        if (line.size() > kMaxLine) verdict = "FdConsole: line longer than 255 characters";
        got.push_back(std::move(line));
    }
    ::close(fd);
    // A broken rule of the reader itself is reported ahead of any difference from the model.
    if (!verdict.empty()) return verdict;
    return CompareLines("FdConsole", expected, got);
}

constexpr std::uint8_t kCtrlZ = 0x1A;
constexpr char kCr = '\r';
constexpr char kLf = '\n';

// Text-file lines: each ends at CR, one LF right after the CR belongs to the line end, Ctrl-Z
// ends the text, every line past the end is empty, every line keeps 255 characters.
struct ModelTextFile {
    // A view only: the bytes must outlive the model.
    std::string_view bytes;
    std::size_t position = 0;
    // Once set it stays set, so each later ReadLine returns an empty line.
    bool at_end = false;

    // Collects the whole line before cutting it, so characters past the limit are consumed with
    // their line and do not start the next one. An LF without a CR before it is ordinary text:
    // "a\nb\r\n" is the single line "a\nb".
    std::string ReadLine() {
        std::string line;
        while (!at_end) {
            if (position == bytes.size() || static_cast<std::uint8_t>(bytes[position]) == kCtrlZ) {
                // Text before the end still counts as a line: "ab" and Ctrl-Z give "ab", then
                // empty lines.
                at_end = true;
                break;
            }
            const char ch = bytes[position++];
            if (ch == kCr) {
                if (position < bytes.size() && bytes[position] == kLf) ++position;
                break;
            }
            line.push_back(ch);
        }
        return Cut(std::move(line));
    }
};

}  // namespace

Verdict LineReader(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    // Braced initializers are evaluated left to right, so the first three input bytes fill the
    // chunk sizes in order.
    const std::array<std::uint8_t, 3> chunks = {input.Byte(), input.Byte(), input.Byte()};
    const std::string stream = input.Text(input.remaining());
    const std::vector<std::string> expected = ModelConsoleLines(stream);

    Verdict verdict = SplitInChunks(stream, chunks, expected);
    if (verdict.empty()) verdict = ReadThroughDescriptor(stream, expected);
    return verdict;
}

Verdict TextFile(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    const std::uint8_t fail_at = input.Byte();  // 0: no device error
    // From 1 to 64 reads, whatever the number of lines, so reads past the end of the text are
    // compared too.
    const std::size_t reads = 1 + input.Byte() % 64u;
    const std::vector<std::uint8_t> bytes = input.Rest();

    pc::dos::MemoryFiles files;
    files.Add("HEADER.TXT", bytes);
    // Picks one of the reads 1 to 4 to fail: fail_at 4 gives 1, 7 gives 4.
    if (fail_at != 0) files.FailRead("HEADER.TXT", 1 + fail_at % 4);
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    pc::dos::TextFile file;

    ModelTextFile model{
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())};
    Verdict verdict;
    std::size_t lines_read = 0;
    // A runtime error leaves the lambda early and shows in the exit code; the lines read before it
    // have already been compared.
    const int exit_code = dos.Execute([&] {
        dos.Assign(file, "HEADER.TXT");
        dos.ResetText(file);
        for (; lines_read < reads && verdict.empty(); ++lines_read) {
            const std::string line = dos.ReadTextLine(file);
            const std::string expected = model.ReadLine();
            if (line != expected) {
                verdict = "ReadTextLine: line " + std::to_string(lines_read + 1) + " is " +
                          Quote(line) + ", expected " + Quote(expected);
            }
        }
        dos.CloseText(file);
    });
    if (!verdict.empty()) return verdict;
    // Exit code 100 is accepted only when a failure was planned. Code 0 is accepted even then, as
    // a short file may end before the failing read is reached.
    if (exit_code != 0 && !(fail_at != 0 && exit_code == 100)) {
        return "text file: exit code " + std::to_string(exit_code);
    }
    if (*files.Find("HEADER.TXT") != bytes) return "text file: the file changed";
    // Asked only after a normal end, because an error can leave the lambda before CloseText.
    if (exit_code == 0 && files.open_files() != 0) return "text file: left open after its close";
    return {};
}

}  // namespace fuzz
