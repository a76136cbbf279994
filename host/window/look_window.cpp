#include "host/window/look_window.h"

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <poll.h>
#include <utility>

#include <SDL.h>

#include "host/window/folder_watch.h"
#include "host/window/sdl_video.h"
#include "host/window/text_painter.h"

namespace host {

namespace {

constexpr int kHeaderPadding = 3;  // above the header's first line
constexpr int kTextMargin = 6;     // left and right of a header line
// Between two looks at the window's events the loop waits this long, or less when a stop
// signal or a watched file comes. SDL's own wait is not used: it sends itself a wake-up through a
// second X connection, which can reach the window after the window is gone (SDL 2.26), and
// Xlib's default handler then ends the program with status 1 as it quits.
constexpr int kWaitMilliseconds = 10;
constexpr Uint32 kBlinkMilliseconds = 500;
constexpr double kDesktopShare = 0.9;
constexpr LookSize kNoImageArea = {800, 600};
constexpr LookSize kSmallestWindow = {640, 360};
constexpr int kArrowPanParts = 8;  // an arrow key pans by this share of the picture area
constexpr SDL_Color kHeaderText = {0xFF, 0xFF, 0xC0, 0xFF};

// The window's first size: the image at the largest scale of at most 1 that fits, with the
// status line below it, in 90 % of the desktop; never smaller than the status line needs
// unless the desktop is.
LookSize FirstWindowSize(LookSize image, SDL_Rect desktop, int status_height) {
    if (image.width <= 0 || image.height <= 0) image = kNoImageArea;
    const int most_width = static_cast<int>(desktop.w * kDesktopShare);
    const int most_height = static_cast<int>(desktop.h * kDesktopShare) - status_height;
    const double scale = std::min({1.0, static_cast<double>(most_width) / image.width,
                                   static_cast<double>(most_height) / image.height});
    LookSize size = {static_cast<int>(std::lround(image.width * scale)),
                     static_cast<int>(std::lround(image.height * scale)) + status_height};
    size.width = std::min(std::max(size.width, kSmallestWindow.width), most_width);
    size.height =
        std::min(std::max(size.height, kSmallestWindow.height), most_height + status_height);
    return {std::max(size.width, 1), std::max(size.height, status_height + 1)};
}

// Titles and text are UTF-8. Xlib converts a title through the character set of the locale, so
// under the C locale SDL can set a window's first title but not change it to one with a
// character beyond ASCII (the em dash of every title): the window takes the user's locale, or
// C.UTF-8 where that is not a UTF-8 one.
void UseUtf8Characters() {
    const char* chosen = std::setlocale(LC_CTYPE, "");
    const std::string name = chosen != nullptr ? chosen : "";
    if (name.find("UTF-8") == std::string::npos && name.find("utf8") == std::string::npos) {
        std::setlocale(LC_CTYPE, "C.UTF-8");
    }
}

bool Readable(int fd) {
    if (fd < 0) return false;
    pollfd wait = {.fd = fd, .events = POLLIN, .revents = 0};
    return ::poll(&wait, 1, 0) > 0 && (wait.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Waits up to `milliseconds` for either descriptor (-1 for none) to become readable.
void WaitForEither(int first, int second, int milliseconds) {
    pollfd waits[2] = {{.fd = first, .events = POLLIN, .revents = 0},
                       {.fd = second, .events = POLLIN, .revents = 0}};
    ::poll(waits, 2, milliseconds);
}

class LookWindow {
public:
    LookWindow(LookContent& content, TextPainter& text) : content_(content), text_(text) {}

    ~LookWindow() {
        if (window_ != nullptr) SDL_DestroyWindow(window_);
    }

    LookWindow(const LookWindow&) = delete;
    LookWindow& operator=(const LookWindow&) = delete;

    bool Open(std::string& why);
    LookWindowEnd Run(const LookWindowOptions& options, FolderWatch& watch);

private:
    int StatusHeight() const { return StatusLineHeight(text_); }

    void Handle(const SDL_Event& event);
    void Key(const SDL_KeyboardEvent& key);
    void ImageCommand(LookCommand command);
    void ToggleBlink();
    void Blink(Uint32 now);
    void Draw();
    void DrawPicture(SDL_Surface* surface);
    void DrawHeader(SDL_Surface* surface);
    void DrawStatus(SDL_Surface* surface);

    LookContent& content_;
    TextPainter& text_;
    SDL_Window* window_ = nullptr;
    std::string title_;
    LookSize area_;
    std::vector<std::uint8_t> grey_;
    bool picture_changed_ = true;  // the picture must be rendered again
    bool status_changed_ = true;   // the status line must be drawn again
    bool quit_ = false;
    bool pointer_inside_ = false;
    int pointer_x_ = 0, pointer_y_ = 0;
    bool header_shown_ = false;
    bool blinking_ = false;
    bool showing_previous_ = false;
    Uint32 next_blink_ = 0;
};

bool LookWindow::Open(std::string& why) {
    SDL_Rect desktop = {0, 0, 1024, 768};
    SDL_Rect usable = {};
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0 && usable.w > 0 && usable.h > 0) {
        desktop = usable;
    }
    const LookSize size = FirstWindowSize(content_.ImageSize(), desktop, StatusHeight());
    title_ = content_.Title();
    window_ = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                               size.width, size.height, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window_ == nullptr) {
        why = std::string("cannot open the window: ") + SDL_GetError();
        return false;
    }
    SDL_SetWindowMinimumSize(window_, 1, StatusHeight() + 1);
    return true;
}

LookWindowEnd LookWindow::Run(const LookWindowOptions& options, FolderWatch& watch) {
    while (!quit_) {
        if (Readable(options.stop_fd)) return LookWindowEnd::kStopped;
        for (const std::string& path : watch.TakeArrivals()) {
            if (blinking_) ToggleBlink();
            content_.Arrived(path);
            picture_changed_ = true;
        }
        SDL_Event event;
        bool handled = false;
        while (!quit_ && SDL_PollEvent(&event) != 0) {
            Handle(event);
            handled = true;
        }
        if (quit_) break;
        // Idle, with the picture shown: the content's work left (an image read whole after its
        // first picture was drawn from its file) comes before the wait.
        if (!handled && !picture_changed_ && !status_changed_ && content_.Settle()) {
            picture_changed_ = true;
        } else if (!handled) {
            WaitForEither(options.stop_fd, watch.fd(), kWaitMilliseconds);
        }
        Blink(SDL_GetTicks());
        if (picture_changed_ || status_changed_) Draw();
    }
    return LookWindowEnd::kQuit;
}

void LookWindow::Handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: quit_ = true; break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: quit_ = true; break;
        case SDL_WINDOWEVENT_LEAVE:
            pointer_inside_ = false;
            status_changed_ = true;
            break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_SIZE_CHANGED: picture_changed_ = true; break;
        default: break;
        }
        break;
    case SDL_KEYDOWN: Key(event.key); break;
    case SDL_MOUSEMOTION:
        // A drag is a move with the left button held, however the press and release came.
        if ((event.motion.state & SDL_BUTTON_LMASK) != 0 &&
            (event.motion.xrel != 0 || event.motion.yrel != 0)) {
            content_.Pan(event.motion.xrel, event.motion.yrel);
            picture_changed_ = true;
        }
        pointer_inside_ = true;
        pointer_x_ = event.motion.x;
        pointer_y_ = event.motion.y;
        status_changed_ = true;
        break;
    case SDL_MOUSEWHEEL: {
        const int steps =
            event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        if (steps == 0) break;
        int x = 0, y = 0;
        SDL_GetMouseState(&x, &y);
        content_.ZoomAbout(x, y, steps);
        picture_changed_ = true;
        break;
    }
    default: break;
    }
}

void LookWindow::Key(const SDL_KeyboardEvent& key) {
    const bool repeat = key.repeat != 0;
    const auto command = [&](LookCommand what) {
        if (repeat) return;
        content_.Command(what);
        picture_changed_ = true;
    };
    const auto zoom = [&](int steps) {
        content_.ZoomAbout(area_.width / 2.0, area_.height / 2.0, steps);
        picture_changed_ = true;
    };
    const auto pan = [&](int parts_x, int parts_y) {
        // The picture moves the other way: an arrow shows more of the image on its side.
        content_.Pan(-parts_x * std::max(1, area_.width / kArrowPanParts),
                     -parts_y * std::max(1, area_.height / kArrowPanParts));
        picture_changed_ = true;
    };
    switch (key.keysym.sym) {
    case SDLK_f: command(LookCommand::kFit); break;
    case SDLK_1:
    case SDLK_KP_1: command(LookCommand::kOneToOne); break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: zoom(1); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: zoom(-1); break;
    case SDLK_LEFT: pan(-1, 0); break;
    case SDLK_RIGHT: pan(1, 0); break;
    case SDLK_UP: pan(0, -1); break;
    case SDLK_DOWN: pan(0, 1); break;
    case SDLK_s: command(LookCommand::kNextStretch); break;
    case SDLK_l: command(LookCommand::kNextLimits); break;
    case SDLK_i: command(LookCommand::kInvert); break;
    case SDLK_PAGEDOWN:
    case SDLK_SPACE: ImageCommand(LookCommand::kNextImage); break;
    case SDLK_PAGEUP:
    case SDLK_BACKSPACE: ImageCommand(LookCommand::kPreviousImage); break;
    case SDLK_HOME: ImageCommand(LookCommand::kFirstImage); break;
    case SDLK_END: ImageCommand(LookCommand::kLastImage); break;
    case SDLK_b:
        if (!repeat) ToggleBlink();
        break;
    case SDLK_h:
        if (repeat) break;
        header_shown_ = !header_shown_;
        picture_changed_ = true;
        break;
    case SDLK_q:
    case SDLK_ESCAPE: quit_ = true; break;
    default: break;
    }
}

void LookWindow::ImageCommand(LookCommand command) {
    if (blinking_) ToggleBlink();
    content_.Command(command);
    picture_changed_ = true;
}

void LookWindow::ToggleBlink() {
    blinking_ = !blinking_;
    if (blinking_) {
        next_blink_ = SDL_GetTicks();
    } else if (showing_previous_) {
        showing_previous_ = false;
        content_.ShowPrevious(false);
        picture_changed_ = true;
    }
}

void LookWindow::Blink(Uint32 now) {
    if (!blinking_ || static_cast<Sint32>(now - next_blink_) < 0) return;
    showing_previous_ = !showing_previous_;
    content_.ShowPrevious(showing_previous_);
    picture_changed_ = true;
    next_blink_ = now + kBlinkMilliseconds;
}

void LookWindow::Draw() {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (surface == nullptr) return;  // tried again at the next event
    const LookSize area = {surface->w, std::max(0, surface->h - StatusHeight())};
    if (area != area_) {
        area_ = area;
        grey_.assign(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height),
                     0);
        content_.Resize(area_);
        picture_changed_ = true;
    }
    const bool whole = picture_changed_;
    if (picture_changed_) DrawPicture(surface);
    DrawStatus(surface);
    const std::string title = content_.Title();
    if (title != title_) {
        title_ = title;
        SDL_SetWindowTitle(window_, title_.c_str());
    }
    SDL_Rect status = {0, area_.height, area_.width, surface->h - area_.height};
    const int updated = whole ? SDL_UpdateWindowSurface(window_)
                              : SDL_UpdateWindowSurfaceRects(window_, &status, 1);
    picture_changed_ = updated != 0;
    status_changed_ = updated != 0;
}

void LookWindow::DrawPicture(SDL_Surface* surface) {
    content_.Render(grey_);
    std::array<Uint32, 256> colours = {};
    for (std::size_t i = 0; i < colours.size(); ++i) {
        const auto v = static_cast<Uint8>(i);
        colours[i] = SDL_MapRGB(surface->format, v, v, v);
    }
    if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
    const auto width = static_cast<std::size_t>(area_.width);
    for (int y = 0; y < area_.height; ++y) {
        const std::uint8_t* in = grey_.data() + static_cast<std::size_t>(y) * width;
        auto* out = reinterpret_cast<Uint32*>(static_cast<Uint8*>(surface->pixels) +
                                              static_cast<std::ptrdiff_t>(y) * surface->pitch);
        for (std::size_t x = 0; x < width; ++x)
            out[x] = colours[in[x]];
    }
    if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
    if (header_shown_) DrawHeader(surface);
}

// The header's lines over the picture, each on a dark band so that it reads on any image.
void LookWindow::DrawHeader(SDL_Surface* surface) {
    const std::vector<std::string> lines = content_.Header();
    const int line = text_.line_height();
    SDL_Rect clip = {0, 0, area_.width, area_.height};
    SDL_SetClipRect(surface, &clip);
    int y = kHeaderPadding;
    for (const std::string& text : lines) {
        if (y + line > area_.height) break;
        SDL_Rect band = {0, y, std::min(area_.width, text_.Width(text) + 2 * kTextMargin), line};
        SDL_FillRect(surface, &band, SDL_MapRGB(surface->format, 0, 0, 0));
        text_.Draw(surface, kTextMargin, y, text, kHeaderText);
        y += line;
    }
    SDL_SetClipRect(surface, nullptr);
}

void LookWindow::DrawStatus(SDL_Surface* surface) {
    const bool over_picture = pointer_inside_ && pointer_y_ < area_.height;
    PaintStatusLine(text_, surface, {0, area_.height, surface->w, surface->h - area_.height},
                    content_.Status(),
                    over_picture ? content_.Readout(pointer_x_, pointer_y_) : "");
}

}  // namespace

LookWindowEnd RunSdlLookWindow(LookContent& content, const LookWindowOptions& options,
                               std::string& why) {
    FolderWatch watch;
    if (!options.watch_folder.empty() && !watch.Open(options.watch_folder, why)) {
        why = "cannot watch " + options.watch_folder + ": " + why;
        return LookWindowEnd::kFailed;
    }
    UseUtf8Characters();
    if (!StartSdlVideo(why)) return LookWindowEnd::kFailed;
    LookWindowEnd end = LookWindowEnd::kFailed;
    {
        std::unique_ptr<TextPainter> text = TextPainter::Open(kWindowFontPixels, why);
        if (text != nullptr) {
            LookWindow window(content, *text);
            if (window.Open(why)) end = window.Run(options, watch);
        }
    }
    SDL_Quit();
    return end;
}

}  // namespace host

#endif
