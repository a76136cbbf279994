/*
 * Presents the adapter's display memory as a scaled picture in a desktop window and turns the
 * window's events into typed lines, screenshots and a closed state. Service drives it: it passes
 * the waiting events to Handle, then calls Draw if dirty_ is set or the adapter's generation has
 * moved since the last drawing. OpenWindow and CloseWindow keep window_ and frame_ either both set
 * or both null between calls, and Draw relies on this. SDL's video has to be running before the
 * presenter is built, and the presenter's destructor shuts it down.
 */
#include "host/window/sdl_presenter.h"

#ifdef GREYVIEW_HAVE_SDL

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <string_view>
#include <sys/stat.h>
#include <utility>

#include <SDL.h>

#include "host/png_capture.h"
#include "host/window/sdl_video.h"
#include "host/window/window_title.h"

namespace host {

namespace {

constexpr int kFrameMilliseconds = 15;  // how often a waiting console services the window
// Room left for the window's title bar when choosing the scale.
constexpr int kDecorationAllowance = 40;

// The adapter and the console are held by reference, so both must outlive the presenter.
class SdlPresenter final : public Screen {
public:
    SdlPresenter(const pc::Vga& vga, pc::dos::Console& console, WindowOptions options)
        : vga_(vga), console_(console), options_(std::move(options)) {
        if (options_.typed_lines) {
            SDL_StartTextInput();
        } else {
            SDL_StopTextInput();
        }
    }

    ~SdlPresenter() override {
        // The window and frame have to go while SDL is still running, so this comes before
        // SDL_Quit.
        CloseWindow();
        SDL_Quit();
    }

    SdlPresenter(const SdlPresenter&) = delete;
    SdlPresenter& operator=(const SdlPresenter&) = delete;

    void ImageOpened(std::string_view path) override {
        title_ = WindowTitle(path);
        if (window_ != nullptr) SDL_SetWindowTitle(window_, title_.c_str());
    }

    void GraphicsModeSet() override { OpenWindow(); }

    void LeavingGraphics() override { CloseWindow(); }

    void Service() override;

    int ServiceInterval() const override { return window_ != nullptr ? kFrameMilliseconds : -1; }

    // Hands over one finished line per call, oldest first. An empty string is a real line, Enter
    // pressed with nothing typed, and differs from nullopt, which means no line is waiting.
    std::optional<std::string> TakeTypedLine() override {
        if (lines_.empty()) return std::nullopt;
        std::string line = std::move(lines_.front());
        lines_.pop_front();
        return line;
    }

    // Stays true after the user closes the window until OpenWindow succeeds again. Leaving
    // graphics mode closes the window without setting it.
    bool Closed() const override { return closed_; }

private:
    void OpenWindow();
    void CloseWindow();
    void Draw();
    void Handle(const SDL_Event& event);
    void TypeKey(SDL_Keycode key);
    void SaveScreenshot();

    const pc::Vga& vga_;
    pc::dos::Console& console_;
    const WindowOptions options_;
    std::string title_ = kProgramTitle;
    SDL_Window* window_ = nullptr;
    SDL_Surface* frame_ = nullptr;  // the scaled picture, blitted to the window
    int scale_ = 1;
    bool dirty_ = true;  // the window needs drawing whatever the adapter's generation
    std::uint64_t drawn_generation_ = 0;
    bool closed_ = false;
    std::string typing_;  // the line being typed into the window
    std::deque<std::string> lines_;
};

void SdlPresenter::OpenWindow() {
    // A mode set while the window is open keeps that window and its scale, and only asks for a
    // redraw.
    if (window_ != nullptr) {
        dirty_ = true;
        return;
    }
    scale_ = 1;
    SDL_Rect desktop = {};
    if (SDL_GetDisplayUsableBounds(0, &desktop) == 0) {
        // Integer division gives the whole steps that fit each way, and the smaller wins. A usable
        // desktop of 2560 x 1440 gives min(2560 / 800, 1400 / 600) = min(3, 2) = 2. A desktop
        // smaller than the picture still gets scale 1.
        scale_ = std::max(1, std::min(desktop.w / pc::kScreenWidth,
                                      (desktop.h - kDecorationAllowance) / pc::kScreenHeight));
    }
    const int width = pc::kScreenWidth * scale_;
    const int height = pc::kScreenHeight * scale_;
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               width, height, SDL_WINDOW_SHOWN);
    if (window_ != nullptr) {
        // Four bytes a pixel, which Draw depends on when it writes the rows as 32-bit values.
        frame_ = SDL_CreateRGBSurfaceWithFormat(0, width, height, 32, SDL_PIXELFORMAT_RGB888);
    }
    if (window_ == nullptr || frame_ == nullptr) {
        // SDL's error text is read before CloseWindow, whose own SDL calls could replace it.
        // CloseWindow then releases whichever of the two was created.
        console_.WriteError(std::string("greyview: cannot open the window: ") + SDL_GetError() +
                            "\n");
        CloseWindow();
        return;
    }
    closed_ = false;
    dirty_ = true;
    Draw();
}

void SdlPresenter::CloseWindow() {
    if (frame_ != nullptr) SDL_FreeSurface(frame_);
    if (window_ != nullptr) SDL_DestroyWindow(window_);
    frame_ = nullptr;
    window_ = nullptr;
    // A half-typed line is dropped with its window, but lines already ended stay in lines_ and can
    // still be taken.
    typing_.clear();
}

void SdlPresenter::Draw() {
    std::array<std::uint32_t, 256> colours = {};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const pc::Vga::Rgb& rgb = vga_.dac()[i];
        colours[i] =
            SDL_MapRGB(frame_->format, ExpandDac(rgb.r), ExpandDac(rgb.g), ExpandDac(rgb.b));
    }
    const auto scale = static_cast<std::size_t>(scale_);
    const auto pitch = static_cast<std::size_t>(frame_->pitch);
    // The bytes of picture in one scaled row, 800 * 2 * 4 = 6400 at scale 2. The surface's pitch
    // may be larger, so rows are stepped by pitch and copied by row_bytes.
    const std::size_t row_bytes = pc::kScreenWidth * scale * sizeof(std::uint32_t);
    const std::uint8_t* source = vga_.memory().data();
    auto* target = static_cast<std::uint8_t*>(frame_->pixels);
    for (std::size_t y = 0; y < pc::kScreenHeight; ++y) {
        std::uint8_t* first = target + y * scale * pitch;
        auto* out = reinterpret_cast<std::uint32_t*>(first);
        for (std::size_t x = 0; x < pc::kScreenWidth; ++x) {
            const std::uint32_t colour = colours[source[y * pc::kScreenWidth + x]];
            for (std::size_t k = 0; k < scale; ++k)
                *out++ = colour;
        }
        // The first scaled row is finished, so the rows below it are plain copies. At scale 2,
        // source row 3 is built in frame row 6 and copied to row 7.
        for (std::size_t k = 1; k < scale; ++k)
            std::memcpy(first + k * pitch, first, row_bytes);
    }
    drawn_generation_ = vga_.generation();
    dirty_ = false;
    // Fetched anew for each drawing, because SDL invalidates a window's surface when the window is
    // resized.
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr || SDL_BlitSurface(frame_, nullptr, surface, nullptr) != 0 ||
        SDL_UpdateWindowSurface(window_) != 0) {
        dirty_ = true;  // try again at the next service
    }
}

void SdlPresenter::Service() {
    SDL_Event event;
    while (SDL_PollEvent(&event) != 0)
        Handle(event);
    if (window_ != nullptr && (dirty_ || vga_.generation() != drawn_generation_)) Draw();
}

void SdlPresenter::Handle(const SDL_Event& event) {
    if (window_ == nullptr) return;  // what is left of a window already closed
    switch (event.type) {
    case SDL_QUIT:
        closed_ = true;
        CloseWindow();
        break;
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_CLOSE) {
            closed_ = true;
            CloseWindow();
        } else if (event.window.event == SDL_WINDOWEVENT_EXPOSED ||
                   event.window.event == SDL_WINDOWEVENT_SHOWN ||
                   event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
            // Only marks the window; Service draws once after the queue is empty, however many
            // such events came.
            dirty_ = true;
        }
        break;
    case SDL_KEYDOWN:
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            // Esc ends the viewing as closing the window does.
            closed_ = true;
            CloseWindow();
        } else if (event.key.keysym.sym == SDLK_F12 && event.key.repeat == 0) {
            SaveScreenshot();
        } else if (options_.typed_lines) {
            // Enter and Backspace are handled as keys, while the characters themselves arrive as
            // SDL_TEXTINPUT.
            TypeKey(event.key.keysym.sym);
        }
        break;
    case SDL_TEXTINPUT:
        if (options_.typed_lines) {
            // A line keeps its first 255 characters; the console would cut the rest anyway.
            const std::size_t room =
                pc::dos::kMaxLine - std::min(typing_.size(), pc::dos::kMaxLine);
            // Room is counted in bytes: with 250 of 255 used, at most 5 more are taken. The inner
            // min keeps the unsigned subtraction from wrapping below zero.
            typing_.append(event.text.text, std::min(room, std::strlen(event.text.text)));
        }
        break;
    default: break;
    }
}

void SdlPresenter::TypeKey(SDL_Keycode key) {
    if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
        // The exchange queues the line and leaves typing_ empty for the next one.
        lines_.push_back(std::exchange(typing_, {}));
    } else if (key == SDLK_BACKSPACE) {
        // Removes the last character, all the bytes of its UTF-8 sequence.
        while (!typing_.empty()) {
            const auto byte = static_cast<unsigned char>(typing_.back());
            typing_.pop_back();
            // Bytes of the form 10xxxxxx continue a character, so the loop goes on until it has
            // removed a lead or ASCII byte. For C3 A9, A9 masks to 80 and the loop continues; C3
            // masks to C0 and ends it.
            if ((byte & 0xC0) != 0x80) break;
        }
    }
}

void SdlPresenter::SaveScreenshot() {
    const std::time_t now = std::time(nullptr);
    std::tm local = {};
    localtime_r(&now, &local);
    char stamp[32] = {};
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string stem = options_.screenshot_folder + "/greyview-" + stamp;
    std::string path = stem + ".png";
    struct stat info = {};
    // A second screenshot within the same second gets "-2" before the extension, the next "-3".
    // Any failure of stat ends the search, so a missing folder shows up as a write error below.
    for (int n = 2; ::stat(path.c_str(), &info) == 0; ++n)
        path = stem + "-" + std::to_string(n) + ".png";
    // Made from the adapter and not from frame_, so the window's scale plays no part.
    const PngResult result = WriteScreenPng(path, vga_, options_.inputs);
    if (result.ok()) {
        console_.WriteError("greyview: screenshot saved as " + path + "\n");
    } else {
        console_.WriteError("greyview: cannot save the screenshot " + path + ": " +
                            PngErrorText(result) + "\n");
    }
}

}  // namespace

std::unique_ptr<Screen> OpenSdlPresenter(const pc::Vga& vga, pc::dos::Console& console,
                                         WindowOptions options, std::string& why) {
    // Must come first, since the presenter's constructor already calls SDL. On failure no
    // presenter exists, and StartSdlVideo has done its own shutting down.
    if (!StartSdlVideo(why)) return nullptr;
    return std::make_unique<SdlPresenter>(vga, console, std::move(options));
}

}  // namespace host

#endif
