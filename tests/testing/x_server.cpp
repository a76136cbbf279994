/*
 * Starts a throwaway Xvfb process and reads and drives its windows through Xlib. The XServer
 * constructor forks, then blocks until the child has sent its display number through a pipe; the
 * destructor ends the child and reaps it. An XClient is opened on that display name and asks the
 * server afresh on each call, so it keeps nothing about a window that may vanish meanwhile.
 * FindWindow builds on Title, and Screenshot on Size; the pictures come out as 0xRRGGBB values
 * that FirstDifference can compare with an expected one.
 */
#include "tests/testing/x_server.h"

#ifdef GREYVIEW_TEST_HAVE_X11

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <bit>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test {

XServer::XServer(const std::string& xvfb, const std::string& geometry) {
    int ready[2];
    // Close-on-exec keeps both ends out of other programs the test process starts. On failure pid_
    // is still -1, so the destructor has nothing to end.
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        // Xvfb writes the display number it chose to descriptor 3, once it accepts clients.
        ::dup2(ready[1], 3);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(xvfb.c_str(), "Xvfb", "-displayfd", "3", "-screen", "0", geometry.c_str(),
                "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(ready[1]);
    std::string number = ":";  // the display's name: a colon, then the number Xvfb writes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
        // Waiting in slices of 100 ms brings the loop back to its deadline check even when the
        // child stays silent.
        pollfd wait = {.fd = ready[0], .events = POLLIN, .revents = 0};
        if (::poll(&wait, 1, 100) <= 0) continue;
        char chunk[16];
        const ssize_t n = ::read(ready[0], chunk, sizeof chunk);
        // The parent has closed its own write end, so a child that exits without writing, as after
        // a failed exec, gives end of file here and ends the wait early.
        if (n <= 0) break;
        number.append(chunk, static_cast<std::size_t>(n));
        // The number may arrive in pieces, so only the newline completes it: "9" and then "9\n"
        // give ":99".
        if (number.find('\n') != std::string::npos) {
            display_ = number.substr(0, number.find('\n'));
            break;
        }
    }
    ::close(ready[0]);
}

XServer::~XServer() {
    // A pid of -1 must not reach kill(), where it means every process the caller may signal.
    if (pid_ <= 0) return;
    // The server can miss a SIGTERM that lands just before it goes to sleep, so it gets a few
    // seconds to go, and then SIGKILL.
    int status = 0;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    // waitpid returns 0 while the child still runs. Any other result ends the loop, and with the
    // child reaped no zombie is left.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        ::usleep(10000);
    }
}

namespace {

// Requests about a window that has just gone fail; that is an answer here, not a fault.
int IgnoreErrors(Display*, XErrorEvent*) {
    // Xlib ignores this value. What matters is that the handler returns, since the default one
    // ends the process.
    return 0;
}

// Counts the zero bits below a colour mask: 0xFF0000 gives 16, 0x00FF00 gives 8. A zero mask is
// handled apart, because countr_zero would give the full width of the type, too far for a valid
// shift.
int Shift(unsigned long mask) {
    return mask == 0 ? 0 : std::countr_zero(mask);
}

}  // namespace

std::string FirstDifference(const Picture& seen, const Picture& expected) {
    // Sizes must agree before any pixel is read: At() does no bounds check, and the loops use the
    // size of `seen` for both pictures.
    if (seen.width != expected.width || seen.height != expected.height) {
        return "size " + std::to_string(seen.width) + "x" + std::to_string(seen.height) +
               ", expected " + std::to_string(expected.width) + "x" +
               std::to_string(expected.height);
    }
    for (int y = 0; y < seen.height; ++y) {
        for (int x = 0; x < seen.width; ++x) {
            if (seen.At(x, y) != expected.At(x, y)) {
                char text[96];
                std::snprintf(text, sizeof text, "(%d, %d) is %06X, expected %06X", x, y,
                              seen.At(x, y), expected.At(x, y));
                return text;
            }
        }
    }
    return "none";
}

// Defined here so that the header can do without the Xlib includes.
struct XClient::Connection {
    Display* display = nullptr;
};

XClient::XClient(const std::string& display) : connection_(std::make_unique<Connection>()) {
    // The handler holds for the whole process, not just for this connection.
    XSetErrorHandler(IgnoreErrors);
    connection_->display = XOpenDisplay(display.c_str());
}

XClient::~XClient() {
    if (connection_->display != nullptr) XCloseDisplay(connection_->display);
}

bool XClient::connected() const {
    return connection_->display != nullptr;
}

unsigned long XClient::FindWindow(const std::string& title) {
    Display* display = connection_->display;
    if (display == nullptr) return 0;
    XSync(display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are listed, which is where top-level windows sit while no
    // window manager puts frames around them.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) {
        return 0;
    }
    unsigned long found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        XWindowAttributes attributes = {};
        // A window may go after it was listed. Its title then reads as empty or its attributes
        // fail, and the search moves on.
        if (Title(children[i]) == title &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable) {
            found = children[i];
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

std::string XClient::Title(unsigned long window) {
    Display* display = connection_->display;
    if (display == nullptr) return {};
    // The UTF-8 title a desktop shows, _NET_WM_NAME; else the old WM_NAME, Latin-1 text.
    const Atom utf8_name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8_string = XInternAtom(display, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of title are read. A property of
    // another type also returns Success, hence the checks on type and format.
    if (XGetWindowProperty(display, window, utf8_name, 0, 1024, False, utf8_string, &type, &format,
                           &items, &after, &data) == Success &&
        type == utf8_string && format == 8 && data != nullptr) {
        title.assign(reinterpret_cast<const char*>(data), items);
        XFree(data);
        return title;
    }
    // A property that was turned down can still have come with a buffer to free.
    if (data != nullptr) XFree(data);
    char* name = nullptr;
    if (XFetchName(display, window, &name) != 0 && name != nullptr) {
        title = name;
        XFree(name);
    }
    return title;
}

// On false, width and height keep the values the caller gave them.
bool XClient::Size(unsigned long window, int& width, int& height) {
    XWindowAttributes attributes = {};
    if (connection_->display == nullptr ||
        XGetWindowAttributes(connection_->display, window, &attributes) == 0) {
        return false;
    }
    width = attributes.width;
    height = attributes.height;
    return true;
}

Picture XClient::Screenshot(unsigned long window) {
    Picture picture;
    int width = 0, height = 0;
    if (!Size(window, width, height)) return picture;
    // XGetImage fails if the window has gone since Size() or lies partly off the screen. As the
    // error handler returns, that shows up as a null image.
    XImage* image = XGetImage(connection_->display, window, 0, 0, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return picture;
    const int red = Shift(image->red_mask), green = Shift(image->green_mask),
              blue = Shift(image->blue_mask);
    picture.width = width;
    picture.height = height;
    picture.pixels.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // Each channel is moved down to bit 0 and then packed in fixed order, whatever the
            // server's layout. Nothing is scaled, so the masks must be 8 bits wide, as on a 24-bit
            // screen.
            const auto r = static_cast<std::uint32_t>((pixel & image->red_mask) >> red);
            const auto g = static_cast<std::uint32_t>((pixel & image->green_mask) >> green);
            const auto b = static_cast<std::uint32_t>((pixel & image->blue_mask) >> blue);
            picture.pixels.push_back(r << 16 | g << 8 | b);
        }
    }
    XDestroyImage(image);
    return picture;
}

void XClient::Focus(unsigned long window) {
    if (connection_->display == nullptr) return;
    XSetInputFocus(connection_->display, window, RevertToParent, CurrentTime);
    // Waits until the server has handled the request, so that keys another client sends next find
    // the focus already moved.
    XSync(connection_->display, False);
}

void XClient::RequestClose(unsigned long window) {
    Display* display = connection_->display;
    if (display == nullptr) return;
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window, which decides
    // itself whether to close.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent only queues the request; unflushed, it could stay in Xlib's buffer.
    XFlush(display);
}

}  // namespace test

#endif
