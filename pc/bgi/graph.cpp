/*
 * Registers user drivers, opens graphics through one of them and draws pixels through the
 * adapter's banked memory window. InitGraph hands the work to OpenGraphics, which picks a driver
 * and mode, has LoadDriverFile find and decode the file, and touches the adapter only when every
 * check has passed. Failures travel back as status codes and wait in result_ until GraphResult
 * collects them. active_ and mode_ are set together on success and cleared together by CloseGraph;
 * PutPixel and GetMaxColor depend on them.
 */
#include "pc/bgi/graph.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pc::bgi {

namespace {

// The one graphics mode the adapter has, which a driver's mode must describe to be set.
constexpr DriverMode kAdapterMode = {.number = 0,
                                     .width = kScreenWidth,
                                     .height = kScreenHeight,
                                     .max_colour = 255,
                                     .bytes_per_row = kScreenWidth,
                                     .bank_kb = Vga::kWindowSize / 1024};

// The mode number is left out on purpose of the comparison: it is the driver's own numbering, so
// its mode 3 can describe the adapter's single mode.
bool AdapterCanShow(const DriverMode& mode) {
    return mode.width == kAdapterMode.width && mode.height == kAdapterMode.height &&
           mode.max_colour == kAdapterMode.max_colour &&
           mode.bytes_per_row == kAdapterMode.bytes_per_row && mode.bank_kb == kAdapterMode.bank_kb;
}

bool IsVgaClass(AdapterClass adapter) {
    return adapter == AdapterClass::kVga || adapter == AdapterClass::kMcga;
}

// The answer when no user driver serves an adapter of class `adapter`.
std::int16_t WithoutUserDriver(AdapterClass adapter) {
    return IsVgaClass(adapter) ? grInvalidMode : grNotDetected;
}

}  // namespace

// `files` and `vga` are kept by reference and must outlive this object.
Graph::Graph(dos::HostFiles& files, Vga& vga, AdapterClass adapter,
             std::vector<std::string> last_folders)
    : files_(files), vga_(vga), adapter_(adapter), last_folders_(std::move(last_folders)) {}

// The driver number is 11 plus the index in drivers_, so entries must keep their places once a
// number is given out. Success leaves result_ as it was.
std::int16_t Graph::InstallUserDriver(std::string_view name, DetectFunction detect) {
    if (!IsDriverName(name)) {
        result_ = grError;
        return grError;
    }
    // The search comes before the test for free slots, so a known name can still get a new detect
    // function when all slots are taken.
    for (std::size_t i = 0; i < drivers_.size(); ++i) {
        if (drivers_[i].name == name) {
            drivers_[i].detect = std::move(detect);
            return static_cast<std::int16_t>(kFirstUserDriver + static_cast<std::int16_t>(i));
        }
    }
    if (drivers_.size() == kMaxUserDrivers) {
        result_ = grError;
        return grError;
    }
    drivers_.push_back({std::string(name), std::move(detect)});
    // The size already counts the new entry, hence the - 1: the first driver gets 11 + 1 - 1 = 11.
    return static_cast<std::int16_t>(kFirstUserDriver + static_cast<std::int16_t>(drivers_.size()) -
                                     1);
}

void Graph::DetectGraph(std::int16_t& driver, std::int16_t& mode) {
    driver = static_cast<std::int16_t>(adapter_);
    switch (adapter_) {
    case AdapterClass::kCga: mode = 4; break;
    case AdapterClass::kMcga: mode = 5; break;
    case AdapterClass::kEga: mode = 1; break;
    case AdapterClass::kHercules: mode = 0; break;
    case AdapterClass::kVga: mode = 2; break;
    }
}

// On failure `driver` is overwritten with a negative status, so the caller must set it again
// before another try; `mode` keeps its value.
void Graph::InitGraph(std::int16_t& driver, std::int16_t& mode, std::string_view path) {
    result_ = OpenGraphics(driver, mode, path);
    if (result_ != grOk) driver = result_;
}

std::int16_t Graph::OpenGraphics(std::int16_t& driver, std::int16_t& mode, std::string_view path) {
    std::optional<std::size_t> chosen;
    std::int16_t chosen_mode = mode;
    if (driver == kDetect) {
        // The size is read afresh on each turn, so drivers registered by a detect function during
        // the loop are asked as well. The search ends at the first one that answers 0 or more.
        for (std::size_t i = 0; i < drivers_.size() && !chosen; ++i) {
            // A copy: the detect function may register drivers itself.
            const DetectFunction detect = drivers_[i].detect;
            if (!detect) continue;
            const std::int16_t found = detect();
            if (found >= 0) {
                chosen = i;
                chosen_mode = found;
            }
        }
        if (!chosen) return WithoutUserDriver(adapter_);
    } else if (driver >= kFirstUserDriver &&
               static_cast<std::size_t>(driver - kFirstUserDriver) < drivers_.size()) {
        // A driver named by number is taken without calling its detect function, and the caller's
        // `mode` is used as given.
        chosen = static_cast<std::size_t>(driver - kFirstUserDriver);
    } else if (driver > kDetect && driver < kFirstUserDriver) {
        // An adapter class named directly: there is no driver of the library's own for it.
        return driver == static_cast<std::int16_t>(adapter_) ? WithoutUserDriver(adapter_)
                                                             : grNotDetected;
    } else {
        // Reached by negative numbers, such as a status left in `driver` by an earlier failure,
        // and by user numbers not given out yet, such as 12 with one driver registered.
        return grError;
    }

    const std::string name = drivers_[*chosen].name;
    DriverImage image;
    if (const std::int16_t status = LoadDriverFile(path, name, image); status != grOk) {
        return status;
    }
    const DriverMode* offered = nullptr;
    for (const DriverMode& m : image.modes) {
        // The test for a negative mode is needed because of the cast: -1 would become 65535 and
        // could match a record with that number. Decoding refuses repeated numbers, so at most one
        // record matches.
        if (m.number == static_cast<std::uint16_t>(chosen_mode) && chosen_mode >= 0) offered = &m;
    }
    if (offered == nullptr || !AdapterCanShow(*offered)) return grInvalidMode;

    // Saved only when graphics was not active. A second InitGraph without CloseGraph would
    // otherwise save the graphics mode, and CloseGraph would no longer return to the earlier one.
    if (!active_) mode_before_ = vga_.mode();
    vga_.SetMode(VideoMode::kGraphics800x600);
    // Copied, because `offered` points into `image`, which ends with this call.
    mode_ = *offered;
    active_ = true;
    driver = static_cast<std::int16_t>(kFirstUserDriver + static_cast<std::int16_t>(*chosen));
    mode = chosen_mode;
    return grOk;
}

std::int16_t Graph::LoadDriverFile(std::string_view path, const std::string& name,
                                   DriverImage& image) {
    // Set before the search so that GraphErrorMsg can name the file even when it is not found.
    driver_file_ = name + ".BGI";
    dos::DosError error = dos::DosError::kNone;
    std::unique_ptr<dos::HostFile> file =
        files_.Open(dos::InFolder(path, driver_file_), dos::Access::kRead, error);
    // With an empty path the first attempt was already in the current directory, so it is not
    // repeated.
    if (!file && !path.empty()) file = files_.Open(driver_file_, dos::Access::kRead, error);
    for (const std::string& folder : last_folders_) {
        if (file) break;
        if (!folder.empty()) {
            file = files_.Open(dos::InFolder(folder, driver_file_), dos::Access::kRead, error);
        }
    }
    // Whatever kept the file from opening, the answer is the same; the value in `error` is not
    // looked at.
    if (!file) return grFileNotFound;

    // One byte more than the largest valid file, so a longer one shows.
    std::array<std::uint8_t, kMaxDriverFileSize + 1> buffer = {};
    std::size_t got = 0;
    const dos::DosError read_error = file->Read(buffer, got);
    (void)file->Close();  // read only: nothing is lost when closing fails
    if (read_error != dos::DosError::kNone) return grIOerror;

    std::optional<DriverImage> decoded = DecodeDriverFile(std::span(buffer).first(got));
    // The name inside the file must match the one registered, so a driver file renamed to another
    // driver's name is refused.
    if (!decoded || decoded->name != name) return grInvalidDriver;
    image = std::move(*decoded);
    return grOk;
}

// Hands out the status and clears it in one step, so a second call in a row answers grOk.
std::int16_t Graph::GraphResult() {
    return std::exchange(result_, grOk);
}

// The messages with a file name use the file looked for last, whichever failure `code` came from.
std::string Graph::GraphErrorMsg(std::int16_t code) const {
    switch (code) {
    case grOk: return "No error";
    case grNoInitGraph: return "(BGI) graphics not installed";
    case grNotDetected: return "Graphics hardware not detected";
    case grFileNotFound: return "Device driver file not found (" + driver_file_ + ")";
    case grInvalidDriver: return "Invalid device driver file (" + driver_file_ + ")";
    case grInvalidMode: return "Invalid graphics mode for selected driver";
    case grError: return "Graphics error";
    case grIOerror: return "Graphics I/O error";
    default: return "Graphics error #" + std::to_string(code);
    }
}

std::uint16_t Graph::GetMaxColor() const {
    return active_ ? mode_.max_colour : 0;
}

void Graph::PutPixel(std::int16_t x, std::int16_t y, std::uint8_t colour) {
    if (!active_ || x < 0 || y < 0 || x >= mode_.width || y >= mode_.height) return;
    // The sum needs 32 bits: the last pixel, (799, 599), lies at 599 * 800 + 799 = 479999.
    const std::uint32_t offset =
        static_cast<std::uint32_t>(y) * mode_.bytes_per_row + static_cast<std::uint32_t>(x);
    // Pixel (0, 100) has offset 80000, which is bank 1 and byte 80000 - 65536 = 14464 of the
    // window.
    const auto bank = static_cast<std::uint16_t>(offset / Vga::kWindowSize);
    // The window may stand anywhere on a 4 KB step; only a window at this bank's start will do.
    if (vga_.window_start() != std::uint32_t{bank} * Vga::kWindowSize) vga_.SetBank(bank);
    vga_.WriteWindowByte(static_cast<std::uint16_t>(offset % Vga::kWindowSize), colour);
}

void Graph::CloseGraph() {
    if (!active_) {
        result_ = grNoInitGraph;
        return;
    }
    // Cleared before returning to the old mode, so that later PutPixel calls do nothing and
    // GetMaxColor answers 0.
    active_ = false;
    mode_ = {};
    vga_.SetMode(mode_before_);
}

}  // namespace pc::bgi
