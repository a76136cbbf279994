// The whole program in-process on a fresh PC over in-memory files. The input chooses the build
// settings, the argument count, the image's name and bytes, standard input, and the faults: a
// read-only image, a device error at a chosen read of the image, a failing console read or
// write, an adapter or a VESA BIOS that cannot serve.
//
// Input layout:
//   byte 0       bit 0 UseVesa; bits 1-2 argument count; bit 3 the name has no point; bit 4 the
//                image is stored under the FITS name (point and "fit" added); bit 5 the image
//                may only be read; bit 6 the adapter is an EGA; bit 7 no VESA mode 103h
//   byte 1       Zoom: below 128 it is 1, else 1 + (byte × 7) mod 181
//   byte 2       bits 0-6 the image's device error: at that read of it, none when 0; bit 7 the
//                driver file is only in the folder of argument 2, not in the current one
//   byte 3       low nibble: the console write that fails, high nibble: the console read that
//                fails, none when 0
//   bytes 4-5    length of the standard-input text that follows (least significant first),
//                modulo 2049: every non-empty line reloads the colour table, 768 port writes
//                that take some 60 us under the sanitizers, so more lines would only measure
//                them (lines of any length are the line-reader target's)
//   then         standard input, then the image bytes
//
// After the run: the exit code is one the program may give; a run-time error, and only a
// run-time error, is reported as "Runtime error N at PLACE." with N the exit code; a failed
// console read or write ends the run with error 100 or 101 and never with 0; a device error is
// error 100; with the graphics library the screen is back in text mode, and with VESA it is in
// text mode once the report is shown; the image is unchanged.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/program_driver.h"
#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/targets.h"
#include "pc/bgi/driver_file.h"
#include "pc/dos/console.h"
#include "pc/dos/memory_files.h"
#include "pc/machine.h"

namespace fuzz {

namespace {

// Standard input and output over fixed text, failing at a chosen read or write.
class FaultConsole : public pc::dos::Console {
public:
    FaultConsole(std::string input, int fail_read, int fail_write)
        : inner_(std::move(input)), fail_read_(fail_read), fail_write_(fail_write) {}

    ReadResult ReadLine(std::string& line) override {
        if (++reads_ == fail_read_) {
            read_failed = true;
            return ReadResult::kError;
        }
        return inner_.ReadLine(line);
    }

    bool Write(std::string_view text) override {
        if (fail_write_ != 0 && ++writes_ >= fail_write_) {
            write_failed = true;
            return false;
        }
        return inner_.Write(text);
    }

    void WriteError(std::string_view text) override { inner_.WriteError(text); }

    const std::string& output() { return inner_.output(); }

    const std::string& error() { return inner_.error(); }

    bool read_failed = false;
    bool write_failed = false;

private:
    pc::dos::StringConsole inner_;
    int fail_read_;
    int fail_write_;
    int reads_ = 0;
    int writes_ = 0;
};

constexpr std::array kExitCodes = {0, 1, 2, 3, 4, 5, 100, 101, 103};

bool IsRunTimeError(int code) {
    return code >= 2;
}

std::string LastLine(const std::string& text) {
    if (text.empty() || text.back() != '\n') return {};
    const std::size_t start = text.rfind('\n', text.size() - 2);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       text.size() - 1 - (start == std::string::npos ? 0 : start + 1));
}

}  // namespace

std::vector<std::uint8_t> WholeRunImage(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    input.Bytes(4);                    // flags, Zoom, device error, console faults
    input.Text(input.Word() % 2049u);  // standard input
    return input.Rest();
}

Verdict WholeRun(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    const std::uint8_t flags = input.Byte();
    const std::uint8_t zoom_byte = input.Byte();
    const std::uint8_t device_error = input.Byte();
    const std::uint8_t console_faults = input.Byte();
    const std::string stdin_text = input.Text(input.Word() % 2049u);
    const std::vector<std::uint8_t> image = input.Rest();

    core::BuildSettings settings;
    settings.UseVesa = (flags & 1) != 0;
    settings.Zoom =
        zoom_byte < 128 ? std::uint8_t{1} : static_cast<std::uint8_t>(1 + (zoom_byte * 7) % 181);
    const std::size_t argument_count = (flags >> 1) & 3u;
    const bool bare_name = (flags & 8) != 0;
    const std::string argument = bare_name ? "IMAGE" : "IMAGE.IMG";
    const std::string stored =
        (flags & 16) != 0 ? (bare_name ? "IMAGE.fit" : "IMAGE.IMG.fit") : argument;

    pc::dos::MemoryFiles files;
    files.Add(stored, image);
    if ((flags & 32) != 0) files.MakeReadOnly(stored);
    if ((device_error & 0x7F) != 0) files.FailRead(stored, device_error & 0x7F);
    files.AddDirectory("DRIVERS");
    // The driver the build makes, in the folder of argument 2 and, unless the input says not,
    // in the current one too; without it there the driver-path prompt reads standard input.
    const std::vector<std::uint8_t> driver =
        pc::bgi::EncodeDriverFile({.name = "SVGA256", .modes = {{3, 800, 600, 255, 800, 64}}});
    files.Add("DRIVERS/SVGA256.BGI", driver);
    if ((device_error & 0x80) == 0) files.Add("SVGA256.BGI", driver);

    std::vector<std::string> arguments = {argument, "DRIVERS", "EXTRA"};
    arguments.resize(argument_count);
    pc::MachineConfig config;
    if ((flags & 64) != 0) config.adapter = pc::AdapterClass::kEga;
    if ((flags & 128) != 0) config.vesa.mode_103h = false;
    FaultConsole console(stdin_text, console_faults >> 4, console_faults & 15);
    pc::Machine pc(files, console, std::move(arguments), config);

    const int exit_code = core::RunProgram(pc, settings);

    const std::string code = std::to_string(exit_code);
    if (std::find(kExitCodes.begin(), kExitCodes.end(), exit_code) == kExitCodes.end()) {
        return "exit code " + code + " is none the program may give";
    }
    if (IsRunTimeError(exit_code)) {
        const std::string& report = console.error();
        const std::string head = "Runtime error " + code + " at ";
        if (report.rfind(head, 0) != 0 || report.size() < head.size() + 3 ||
            report.substr(report.size() - 2) != ".\n" || report.find('\n') != report.size() - 1) {
            return "exit code " + code + " without its run-time error report";
        }
    } else if (!console.error().empty()) {
        return "exit code " + code + " with a run-time error report";
    }
    if (console.write_failed && exit_code != 101) {
        return "a failed write to standard output ended with exit code " + code;
    }
    if (console.read_failed && exit_code != 100) {
        return "a failed read of standard input ended with exit code " + code;
    }
    if (files.device_errors() > 0 && exit_code != 100) {
        return "a device error reading the image ended with exit code " + code;
    }
    if (!settings.UseVesa && (pc.vga.graphics() || pc.graph.active())) {
        return "graphics mode left on after the run (exit code " + code + ")";
    }
    const std::string last = LastLine(console.output());
    if (exit_code == 0 && last.rfind("Bottom:", 0) == 0) {
        if (last.size() != 25)
            return "report line of " + std::to_string(last.size()) + " characters";
        if (pc.vga.graphics()) return "graphics mode left on after the report";
    }
    const std::vector<std::uint8_t>* after = files.Find(stored);
    if (after == nullptr || *after != image) return "the image changed";
    return {};
}

}  // namespace fuzz
