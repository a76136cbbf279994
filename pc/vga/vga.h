// The VGA-class adapter: display memory in 64 KB banks behind the window at segment A000h, the
// colour table (DAC) of 256 entries of 6-bit red, green and blue, the ports 3C8h (DAC write
// index), 3C9h (DAC data) and 3DAh (input status, bit 3 set during vertical retrace), and the
// video mode.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>

#include "pc/bus_log.h"
#include "pc/cpu.h"
#include "pc/screen_sink.h"

namespace pc {

enum class AdapterClass : std::int16_t { kCga = 1, kMcga = 2, kEga = 3, kHercules = 7, kVga = 9 };

enum class VideoMode : std::uint16_t {
    kText3,           // 80 x 25 colour text
    kGraphics800x600  // 800 x 600, 256 colours, one byte a pixel, rows of 800 bytes
};

inline constexpr std::uint16_t kPortDacWriteIndex = 0x3C8;
inline constexpr std::uint16_t kPortDacData = 0x3C9;
inline constexpr std::uint16_t kPortInputStatus = 0x3DA;
inline constexpr std::uint8_t kStatusRetrace = 0x08;  // vertical retrace in progress
inline constexpr std::uint8_t kStatusDisplayOff = 0x01;

inline constexpr int kScreenWidth = 800;
inline constexpr int kScreenHeight = 600;

class Vga {
public:
    static constexpr std::uint32_t kMemorySize = 1 << 20;  // 1 MB: 16 banks
    static constexpr std::uint32_t kWindowSize = 1 << 16;
    static constexpr std::uint16_t kWindowSegment = 0xA000;
    static constexpr std::uint32_t kGranule = 4096;  // window positions count 4 KB units
    // The input status port reads display for this many reads, then retrace for as many more.
    static constexpr unsigned kDisplayReads = 6;
    static constexpr unsigned kRetraceReads = 2;

    Vga(BusLog& log, Cpu& cpu);

    // ---- Video mode. Setting a graphics mode clears display memory and puts the window at 0.
    void SetMode(VideoMode mode);

    VideoMode mode() const { return mode_; }

    bool graphics() const { return mode_ != VideoMode::kText3; }

    ScreenSink* screen = nullptr;

    // ---- The window at A000h.
    // Moves the window to start at `granule` × 4 KB of display memory.
    void SetWindow(std::uint32_t granule);

    void SetBank(std::uint16_t bank) { SetWindow(std::uint32_t{bank} * (kWindowSize / kGranule)); }

    std::uint32_t window_start() const { return window_start_; }

    // Writes bytes at A000h:offset. The copy may not run past the end of the window; the part of
    // the window that lies beyond display memory takes nothing.
    void WriteWindow(std::uint16_t offset, std::span<const std::uint8_t> bytes);
    void WriteWindowByte(std::uint16_t offset, std::uint8_t value);

    std::span<const std::uint8_t> memory() const { return {memory_.get(), kMemorySize}; }

    // Number of window writes since the start: they are too many to log one by one.
    std::size_t window_writes() const { return window_writes_; }

    // ---- Ports.
    void Out(std::uint16_t port, std::uint8_t value);
    std::uint8_t In(std::uint16_t port);

    // The vertical-retrace signal as the last read of 3DAh showed it. Time on this adapter
    // passes with those reads only: read k (from 0) shows retrace when k mod 8 is 6 or 7.
    bool in_retrace() const { return retrace_; }

    // ---- The colour table, as the BIOS loads it and as the screen reads it.
    struct Rgb {
        std::uint8_t r = 0, g = 0, b = 0;  // 0 to 63 each
        bool operator==(const Rgb&) const = default;
    };

    void SetDac(std::uint8_t index, Rgb rgb);

    const std::array<Rgb, 256>& dac() const { return dac_; }

    // Counts changes of the colour table and of display memory, so a screen can tell when to
    // redraw.
    std::uint64_t generation() const { return generation_; }

private:
    // The port accesses as the log records them, and as the adapter answers them.
    void LogPort(BusEvent::Kind kind, std::uint16_t port, std::uint8_t value);
    void WritePort(std::uint16_t port, std::uint8_t value);
    std::uint8_t ReadPort(std::uint16_t port);

    BusLog& log_;
    Cpu& cpu_;
    VideoMode mode_ = VideoMode::kText3;

    // Taken from the system already zeroed: its pages cost nothing until they are written.
    struct FreeMemory {
        void operator()(std::uint8_t* bytes) const { std::free(bytes); }
    };

    std::unique_ptr<std::uint8_t[], FreeMemory> memory_;
    bool memory_clear_ = true;  // no byte has been written since display memory was last zeroed
    std::uint32_t window_start_ = 0;
    std::size_t window_writes_ = 0;
    std::array<Rgb, 256> dac_ = {};
    std::uint8_t dac_write_index_ = 0;
    std::uint8_t dac_component_ = 0;
    std::array<std::uint8_t, 3> dac_pending_ = {};
    unsigned status_reads_ = 0;
    bool retrace_ = false;
    std::uint64_t generation_ = 0;
};

}  // namespace pc
