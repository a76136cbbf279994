// greyview-look's frame time: how long the window takes to redraw an 8992 x 8192 image while it
// is panned and zoomed. Two measures of the same moves:
//   render   the picture drawn from the pyramid into the picture area (WindowContent::Render),
//            no window;
//   frame    the whole frame in a real window (the event handled, the picture drawn, turned into
//            the window's pixels, the status line written, the window updated), measured from
//            the start of one frame's drawing to the next's while the moves are sent as SDL
//            events; needs a display (DISPLAY, for instance under xvfb-run -s "-screen 0
//            1920x1080x24").
// Each move is one frame: a drag of 7 pixels at the fitted zoom, the zoom stepped in to 1:1 and
// out again, and a drag at 1:1. The figures are the median, the 95th percentile and the largest
// frame time of each, in milliseconds. Last, how soon a frame moved into a watched folder is
// drawn.
//
//   greyview_look_frame_bench [WIDTHxHEIGHT of the picture area, default 1042x949]
//
// 1042 x 949 is the area the window opens with for this image on a 1920 x 1080 desktop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/look/window_content.h"
#include "bench/sky_image.h"
#include "look/image.h"

#ifdef GREYVIEW_HAVE_LOOK_WINDOW
#include <SDL.h>

#include "host/window/look_window.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kImageWidth = 8992;
constexpr int kImageHeight = 8192;
constexpr int kMovesPerRow = 120;

look::Image SkyPlane() {
    const bench::SkyImage sky(kImageWidth, kImageHeight);
    std::vector<float> values(std::size_t{kImageWidth} * kImageHeight);
    std::vector<std::uint16_t> row(kImageWidth);
    for (std::uint32_t y = 0; y < kImageHeight; ++y) {
        sky.Row(y, row);
        std::copy(row.begin(), row.end(), values.begin() + std::ptrdiff_t{y} * kImageWidth);
    }
    return look::ImageOfValues(kImageWidth, kImageHeight, std::move(values));
}

// One move of the picture, as the window would ask it of the content.
struct Move {
    enum class Kind : std::uint8_t { kDrag, kZoom } kind;
    int amount;  // pixels of drag, or zoom steps
};

struct Row {
    const char* name;
    std::vector<Move> moves;
    bool one_to_one_first;
};

std::vector<Row> Rows() {
    std::vector<Move> drags, zooms;
    for (int i = 0; i < kMovesPerRow; ++i) {
        // Back and forth, so that the picture stays over the image.
        drags.push_back({Move::Kind::kDrag, (i / 20) % 2 == 0 ? 7 : -7});
        // The fitted zoom is about 2^-3.1: thirteen steps in reach 1:1, thirteen out come back.
        zooms.push_back({Move::Kind::kZoom, (i / 13) % 2 == 0 ? 1 : -1});
    }
    return {{"pan at the fitted zoom", drags, false},
            {"zoom about the centre", zooms, false},
            {"pan at 1:1", drags, true}};
}

struct Figures {
    double median = 0, p95 = 0, largest = 0;
};

Figures Summarise(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return {};
    return {ms[ms.size() / 2], ms[ms.size() * 95 / 100], ms.back()};
}

void Print(const char* what, const char* row, const Figures& f) {
    std::printf("%-6s %-24s median %6.2f ms  p95 %6.2f ms  largest %6.2f ms\n", what, row, f.median,
                f.p95, f.largest);
}

lookapp::ImageLoader Loader(const look::Image& image) {
    return
        [&image](const std::string&, std::string&) -> std::optional<look::Image> { return image; };
}

void RenderRows(const look::Image& image, host::LookSize area) {
    for (const Row& row : Rows()) {
        lookapp::WindowContent content({"sky"}, Loader(image), {});
        content.Resize(area);
        if (row.one_to_one_first) content.Command(host::LookCommand::kOneToOne);
        std::vector<std::uint8_t> grey(static_cast<std::size_t>(area.width) *
                                       static_cast<std::size_t>(area.height));
        std::vector<double> ms;
        for (const Move& move : row.moves) {
            if (move.kind == Move::Kind::kDrag) {
                content.Pan(move.amount, move.amount / 2.0);
            } else {
                content.ZoomAbout(area.width / 2.0, area.height / 2.0, move.amount);
            }
            const auto start = Clock::now();
            content.Render(grey);
            ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        Print("render", row.name, Summarise(ms));
    }
}

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

// The content of the window, passed through, with the moment each frame's drawing starts.
class TimedContent final : public host::LookContent {
public:
    explicit TimedContent(host::LookContent& inner) : inner_(inner) {}

    host::LookSize ImageSize() const override { return inner_.ImageSize(); }

    void Resize(host::LookSize area) override { inner_.Resize(area); }

    void Command(host::LookCommand command) override { inner_.Command(command); }

    void ZoomAbout(double x, double y, int steps) override { inner_.ZoomAbout(x, y, steps); }

    void Pan(double dx, double dy) override { inner_.Pan(dx, dy); }

    void ShowPrevious(bool previous) override { inner_.ShowPrevious(previous); }

    void Arrived(const std::string& path) override { inner_.Arrived(path); }

    void Render(std::span<std::uint8_t> grey) override {
        {
            const std::lock_guard lock(mutex_);
            starts_.push_back(Clock::now());
        }
        inner_.Render(grey);
        frames_.fetch_add(1);
    }

    std::string Status() const override { return inner_.Status(); }

    std::string Readout(int x, int y) const override { return inner_.Readout(x, y); }

    std::vector<std::string> Header() const override { return inner_.Header(); }

    std::string Title() const override { return inner_.Title(); }

    std::size_t frames() const { return frames_.load(); }

    std::vector<Clock::time_point> starts() const {
        const std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    host::LookContent& inner_;
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> starts_;
    std::atomic<std::size_t> frames_ = 0;
};

void WaitForFrames(const TimedContent& content, std::size_t count) {
    while (content.frames() < count)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
}

void Push(SDL_Event event) {
    SDL_PushEvent(&event);
}

void PushKey(SDL_Keycode key) {
    SDL_Event event = {};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = key;
    Push(event);
}

// Sends the row's moves one frame at a time and answers the frame times.
std::vector<double> SendMoves(TimedContent& content, const Row& row) {
    if (row.one_to_one_first) {
        const std::size_t before = content.frames();
        PushKey(SDLK_1);
        WaitForFrames(content, before + 1);
    }
    const std::size_t first = content.frames();
    for (std::size_t i = 0; i < row.moves.size(); ++i) {
        const Move& move = row.moves[i];
        if (move.kind == Move::Kind::kDrag) {
            SDL_Event motion = {};
            motion.type = SDL_MOUSEMOTION;
            motion.motion.state = SDL_BUTTON_LMASK;
            motion.motion.xrel = move.amount;
            motion.motion.yrel = move.amount / 2;
            Push(motion);
        } else {
            PushKey(move.amount > 0 ? SDLK_PLUS : SDLK_MINUS);
        }
        WaitForFrames(content, first + i + 1);
    }
    // The last frame ends when the next one starts: the fit that ends the row.
    PushKey(SDLK_f);
    WaitForFrames(content, first + row.moves.size() + 1);
    const std::vector<Clock::time_point> starts = content.starts();
    std::vector<double> ms;
    for (std::size_t i = first; i < first + row.moves.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(starts[i + 1] - starts[i]).count());
    return ms;
}

void WindowRows(const look::Image& image) {
    lookapp::WindowContent inner({"sky"}, Loader(image), {});
    TimedContent content(inner);
    int stop[2];
    if (::pipe(stop) != 0) return;
    std::string why;
    std::thread window([&] { host::RunSdlLookWindow(content, {.stop_fd = stop[0]}, why); });
    WaitForFrames(content, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the window settles
    for (const Row& row : Rows())
        Print("frame", row.name, Summarise(SendMoves(content, row)));
    const char byte = 1;
    if (::write(stop[1], &byte, 1) != 1) std::abort();
    window.join();
    if (!why.empty()) std::printf("window: %s\n", why.c_str());
}

// The time from a frame moved into a watched folder to the start of its drawing, for frames of
// 800 x 600 (a camera's): the watch's wake-up, the reading (here a copy of the plane), the
// pyramid and the limits.
void WatchRow() {
    char folder[] = "/tmp/greyview-look-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) return;
    std::vector<float> values(800 * 600);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(1000 + (i * 7919) % 300);
    const look::Image frame = look::ImageOfValues(800, 600, std::move(values));
    lookapp::WindowContent inner({}, Loader(frame), {});
    TimedContent content(inner);
    int stop[2];
    if (::pipe(stop) != 0) return;
    std::string why;
    std::thread window([&] {
        host::RunSdlLookWindow(content, {.watch_folder = folder, .stop_fd = stop[0]}, why);
    });
    WaitForFrames(content, 1);
    std::vector<double> ms;
    for (int i = 0; i < 40; ++i) {
        const std::string part = std::string(folder) + "/.frame.part";
        const std::string name = std::string(folder) + "/frame" + std::to_string(i) + ".fit";
        if (FILE* f = std::fopen(part.c_str(), "w")) std::fclose(f);
        const std::size_t before = content.frames();
        const auto moved = Clock::now();
        std::rename(part.c_str(), name.c_str());
        WaitForFrames(content, before + 1);
        ms.push_back(
            std::chrono::duration<double, std::milli>(content.starts().back() - moved).count());
        std::remove(name.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    Print("watch", "frame moved in to drawn", Summarise(ms));
    const char byte = 1;
    if (::write(stop[1], &byte, 1) != 1) std::abort();
    window.join();
    ::rmdir(folder);
}

#endif

}  // namespace

int main(int argc, char** argv) {
    host::LookSize area = {1042, 949};
    if (argc > 1 && std::sscanf(argv[1], "%dx%d", &area.width, &area.height) != 2) {
        std::fprintf(stderr, "usage: %s [WIDTHxHEIGHT]\n", argv[0]);
        return 2;
    }
    std::printf("image %d x %d, picture area %d x %d, %u threads\n", kImageWidth, kImageHeight,
                area.width, area.height, std::thread::hardware_concurrency());
    const look::Image image = SkyPlane();
    RenderRows(image, area);
#ifdef GREYVIEW_HAVE_LOOK_WINDOW
    const char* display = std::getenv("DISPLAY");
    if (display != nullptr && *display != '\0') {
        WindowRows(image);
        WatchRow();
    } else {
        std::printf("frame  (no display: DISPLAY is unset)\n");
    }
#endif
    return 0;
}
