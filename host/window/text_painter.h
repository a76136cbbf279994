// Text in greyview-look's window: one monospace font, found through fontconfig (DejaVu Sans
// Mono, else whatever the system gives for monospace) and drawn with SDL2_ttf, grey on a
// background or light over a darkened picture.
#pragma once

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

#include <memory>
#include <string>
#include <string_view>

#include <SDL.h>
#include <SDL_ttf.h>

namespace host {

// The file of the font the window uses, or empty when fontconfig knows no monospace font.
std::string FindMonospaceFont();

class TextPainter {
public:
    // Opens the font at `pixel_size`; nullptr, with the reason in `why`, when it cannot.
    static std::unique_ptr<TextPainter> Open(int pixel_size, std::string& why);
    ~TextPainter();
    TextPainter(const TextPainter&) = delete;
    TextPainter& operator=(const TextPainter&) = delete;

    // The distance from one line of text to the next.
    int line_height() const { return line_height_; }

    // The width `text` takes.
    int Width(std::string_view text) const;

    // Draws `text` with its top left corner at (x, y), clipped to the surface's clip rectangle,
    // in `colour` blended over what is there.
    void Draw(SDL_Surface* target, int x, int y, std::string_view text, SDL_Color colour) const;

private:
    explicit TextPainter(TTF_Font* font);

    TTF_Font* font_ = nullptr;
    int line_height_ = 0;
};

// The window's text: its font size, and the status line at the window's bottom.
inline constexpr int kWindowFontPixels = 14;

// The height of the status line: a line of text and a little room above and below.
int StatusLineHeight(const TextPainter& text);

// Paints the status line into `band`: `status` at the left, `readout` at the right; where both
// do not fit, the readout wins.
void PaintStatusLine(const TextPainter& text, SDL_Surface* target, SDL_Rect band,
                     std::string_view status, std::string_view readout);

}  // namespace host

#endif
