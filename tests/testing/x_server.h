// A private X server for the window tests (Xvfb on a display number it picks itself) and a
// client of it that finds a window by its title, takes its picture and asks it to close as a
// window manager would. Built when the tests have Xlib (GREYVIEW_TEST_HAVE_X11).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace test {

class XServer {
public:
    // Starts the Xvfb program at `xvfb` with one screen of `geometry` ("1280x1024x24");
    // display() is empty when it could not start.
    XServer(const std::string& xvfb, const std::string& geometry);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

// A window's contents, 0xRRGGBB per pixel, row after row.
struct Picture {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;

    std::uint32_t At(int x, int y) const {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                      static_cast<std::size_t>(x)];
    }

    bool operator==(const Picture&) const = default;
};

// Where two pictures differ first ("(x, y) is RRGGBB, expected RRGGBB", or their sizes), for a
// failure message; "none" when they are the same.
std::string FirstDifference(const Picture& seen, const Picture& expected);

class XClient {
public:
    explicit XClient(const std::string& display);
    ~XClient();
    XClient(const XClient&) = delete;
    XClient& operator=(const XClient&) = delete;

    bool connected() const;

    // The top-level window with this title that is mapped and viewable, or 0.
    unsigned long FindWindow(const std::string& title);
    // The window's title as UTF-8 text; empty when it has none or is gone.
    std::string Title(unsigned long window);
    // The window's size; false when it is gone.
    bool Size(unsigned long window, int& width, int& height);
    // What the window shows; an empty picture when it is gone.
    Picture Screenshot(unsigned long window);
    // Gives the window the keyboard focus, so keys sent through the server reach it.
    void Focus(unsigned long window);
    // Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
    void RequestClose(unsigned long window);

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

}  // namespace test
