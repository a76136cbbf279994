#include "pc/bgi/graph.h"

#include <utility>

namespace pc::bgi {

Graph::Graph(dos::HostFiles& files, Vga& vga, BusLog& log, AdapterClass adapter)
    : files_(files), vga_(vga), log_(log), adapter_(adapter) {}

std::int16_t Graph::InstallUserDriver(std::string_view name, DetectFunction detect) {
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
        if (drivers_[i].name == name) {
            drivers_[i].detect = std::move(detect);
            return static_cast<std::int16_t>(11 + i);
        }
    }
    drivers_.push_back({std::string(name), std::move(detect)});
    return static_cast<std::int16_t>(10 + drivers_.size());
}

void Graph::DetectGraph(std::int16_t& driver, std::int16_t& mode) {
    driver = static_cast<std::int16_t>(adapter_);
    mode = 0;
}

void Graph::InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path) {
    // Placeholder until the library lands: always succeeds with the 800 x 600 mode.
    (void)path;
    (void)files_;
    (void)log_;
    driver = 11;
    mode = 3;
    mode_before_ = vga_.mode();
    vga_.SetMode(VideoMode::kGraphics800x600);
    active_ = true;
    result_ = grOk;
}

std::int16_t Graph::GraphResult() { return std::exchange(result_, grOk); }

std::string Graph::GraphErrorMsg(std::int16_t code) const {
    return code == grOk ? "No error" : "Graphics error";
}

std::uint16_t Graph::GetMaxColor() const { return 255; }

void Graph::PutPixel(std::int16_t x, std::int16_t y, std::uint8_t colour) {
    if (!active_ || x < 0 || y < 0 || x >= kScreenWidth || y >= kScreenHeight) return;
    const std::uint32_t offset = std::uint32_t(y) * kScreenWidth + std::uint32_t(x);
    const auto bank = static_cast<std::uint16_t>(offset >> 16);
    if (bank != vga_.bank()) vga_.SetBank(bank);
    vga_.WriteWindowByte(static_cast<std::uint16_t>(offset & 0xFFFF), colour);
}

void Graph::CloseGraph() {
    if (!active_) {
        result_ = grNoInitGraph;
        return;
    }
    active_ = false;
    vga_.SetMode(mode_before_);
}

}  // namespace pc::bgi
