/*
 * Finds a fixed-width font through fontconfig, draws UTF-8 text with SDL_ttf and lays out the
 * status line with it. Open finds the file, starts the library and opens the font before it builds
 * a painter, so a painter always holds an open font. Once it exists, failures are quiet: Width
 * answers 0 and Draw leaves the target as it was.
 */
#include "host/window/text_painter.h"

#ifdef GREYVIEW_HAVE_LOOK_WINDOW

#include <algorithm>
#include <fontconfig/fontconfig.h>
#include <string>

namespace host {

// Answers an empty string when no font is found. The configuration is loaded for this one search
// and destroyed at its end.
std::string FindMonospaceFont() {
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (config == nullptr) return file;
    // The family asked for first, then the system's own choice of a fixed-width face.
    FcPattern* pattern =
        FcNameParse(reinterpret_cast<const FcChar8*>("DejaVu Sans Mono,monospace:spacing=mono"));
    if (pattern != nullptr) {
        // Fontconfig expects both substitutions, the configuration's rules and then the defaults,
        // before a match is asked for.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match != nullptr && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch &&
            path != nullptr) {
            // The path belongs to the matched pattern, so it is copied before that pattern is
            // destroyed.
            file = reinterpret_cast<const char*>(path);
        }
        if (match != nullptr) FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return file;
}

std::unique_ptr<TextPainter> TextPainter::Open(int pixel_size, std::string& why) {
    const std::string file = FindMonospaceFont();
    if (file.empty()) {
        why = "fontconfig knows no monospace font (apt-get install fonts-dejavu-core)";
        return nullptr;
    }
    // Each painter holds one count of the library's initialisation and gives it back.
    if (TTF_Init() != 0) {
        why = std::string("the text library cannot start: ") + TTF_GetError();
        return nullptr;
    }
    TTF_Font* font = TTF_OpenFont(file.c_str(), pixel_size);
    if (font == nullptr) {
        why = "cannot open the font " + file + ": " + TTF_GetError();
        TTF_Quit();
        return nullptr;
    }
    return std::unique_ptr<TextPainter>(new TextPainter(font));
}

TextPainter::TextPainter(TTF_Font* font) : font_(font), line_height_(TTF_FontLineSkip(font)) {}

TextPainter::~TextPainter() {
    // The font must be closed while the library is still initialised.
    TTF_CloseFont(font_);
    TTF_Quit();
}

int TextPainter::Width(std::string_view text) const {
    int width = 0, height = 0;
    // A string_view need not end in a null byte, which SDL_ttf requires, hence the temporary
    // string.
    if (text.empty() || TTF_SizeUTF8(font_, std::string(text).c_str(), &width, &height) != 0) {
        return 0;
    }
    return width;
}

void TextPainter::Draw(SDL_Surface* target, int x, int y, std::string_view text,
                       SDL_Color colour) const {
    if (text.empty()) return;
    SDL_Surface* rendered = TTF_RenderUTF8_Blended(font_, std::string(text).c_str(), colour);
    if (rendered == nullptr) return;
    SDL_Rect place = {x, y, rendered->w, rendered->h};
    // The blit honours the target's clip rectangle, which is how PaintStatusLine cuts off long
    // text.
    SDL_BlitSurface(rendered, nullptr, target, &place);
    SDL_FreeSurface(rendered);
}

namespace {

constexpr int kStatusPadding = 3;  // above and below the status line's text
constexpr int kTextMargin = 6;     // left and right of a text
constexpr SDL_Color kStatusText = {0xE0, 0xE0, 0xE0, 0xFF};
constexpr Uint8 kStatusGrey = 0x30;

}  // namespace

int StatusLineHeight(const TextPainter& text) {
    return text.line_height() + 2 * kStatusPadding;
}

void PaintStatusLine(const TextPainter& text, SDL_Surface* target, SDL_Rect band,
                     std::string_view status, std::string_view readout) {
    SDL_FillRect(target, &band, SDL_MapRGB(target->format, kStatusGrey, kStatusGrey, kStatusGrey));
    const int readout_width = text.Width(readout);
    // Right-aligned, but never left of the margin. In an 800-pixel band at x 0, a readout 100 wide
    // starts at 800 - 6 - 100 = 694, and the status text is clipped to 694 - 6 = 688 pixels. A
    // readout too wide for the band starts at 6 and leaves the status no width.
    const int readout_x =
        std::max(band.x + kTextMargin, band.x + band.w - kTextMargin - readout_width);
    SDL_Rect left = band;
    if (!readout.empty()) left.w = std::max(0, readout_x - kTextMargin - band.x);
    SDL_SetClipRect(target, &left);
    text.Draw(target, band.x + kTextMargin, band.y + kStatusPadding, status, kStatusText);
    SDL_SetClipRect(target, &band);
    text.Draw(target, readout_x, band.y + kStatusPadding, readout, kStatusText);
    // The clip stays with the surface, so it is lifted for whatever is drawn next.
    SDL_SetClipRect(target, nullptr);
}

}  // namespace host

#endif
