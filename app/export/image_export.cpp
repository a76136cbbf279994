// The exported file's header cards, after the geometry that CFITSIO writes (SIMPLE, BITPIX 16,
// NAXIS 2, NAXIS1 = Width, NAXIS2 = Height, EXTEND, BZERO 32768, BSCALE 1):
//
//     camera source                          FITS source
//     BACKGRND = Background, lowered by 50    every card after NAXIS2 that still holds
//     RANGE    = Range
//     COMPROWS = T when the rows were delta-compressed
//     HISTORY  one per line of the text header, printable ASCII kept, other bytes as \xNN
//     ORIGIN   = 'greyview-export'            (both)
//     DATE     = the source's modification time, UTC, YYYY-MM-DDThh:mm:ss
//     FILENAME = the source file's name, without its folder
//
// The pixels are the values the viewer's levels pass sees, Width to a row, for the rows 1 to
// Height it asks for, with every rule of the row reader (short files, short rows, stored rows).
// The viewer shows its row 1 at the top; FITS viewers put row 1 at the bottom, so the viewer's
// row r is written as FITS row Height + 1 - r.
#include "app/export/image_export.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <set>
#include <sys/stat.h>

#include "core/image_source.h"
#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "fits/header_cards.h"
#include "host/buffered_files.h"
#include "input/camera_header.h"
#include "input/row_reader.h"
#include "pc/dos/console.h"
#include "pc/dos/runtime.h"

namespace exporter {

namespace {

using host::FitsCard;

constexpr std::size_t kCameraHeaderBytes = input::kCameraRowsStart;
constexpr std::uint8_t kCtrlZ = 0x1A;
// Rows are gathered into pieces of about this many bytes before they are written.
constexpr std::size_t kPieceBytes = std::size_t{8} << 20;

// The keywords this program writes itself: a source card of the same name is kept as text.
const std::set<std::string, std::less<>> kOwnKeywords = {"ORIGIN", "DATE", "FILENAME", "LONGSTRN"};

std::string Trimmed(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

// Keywords a standard checker warns about as no longer to be used.
const std::set<std::string, std::less<>> kDeprecatedKeywords = {"EPOCH"};

FitsCard History(std::string text) {
    return FitsCard{.kind = FitsCard::Kind::kHistory, .text = std::move(text)};
}

std::string Iso8601(std::time_t when) {
    std::tm utc = {};
    gmtime_r(&when, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string BaseName(std::string_view path) {
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

const char* DosErrorText(int code) {
    switch (code) {
    case 2: return "file not found";
    case 3: return "path not found";
    case 4: return "too many open files";
    case 5: return "access denied";
    case 100: return "disk read error";
    case 101: return "disk write error";
    case 103: return "file not open";
    default: return "error";
    }
}

// Why a name the viewer would not open found nothing.
std::string MissingReason(const std::string& name) {
    struct stat info = {};
    if (::stat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISREG(info.st_mode)) return "not a regular file";
    }
    if (name.find('.') == std::string::npos) return "no such file (nor " + name + ".fit)";
    return "no such file";
}

// The image, read on a PC of its own: the runtime over the machine's files (reads buffered),
// with a console of its own that keeps whatever the viewer's modules would say.
struct Reading {
    host::BufferedFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos{files, console};
    core::ImageReaders readers{dos};
};

// The first 2048 bytes of the camera file, or fewer when it is shorter.
std::vector<std::uint8_t> ReadCameraHeaderBytes(pc::dos::Runtime& dos, const std::string& name) {
    pc::dos::File file;
    dos.Assign(file, name);
    dos.Reset(file, 1, pc::dos::Access::kRead);
    std::vector<std::uint8_t> bytes(kCameraHeaderBytes);
    bytes.resize(dos.BlockRead(file, bytes, kCameraHeaderBytes));
    dos.Close(file);
    return bytes;
}

// The signs of a standard FITS file in what the viewer's lookup opens by `name`: the FITS
// reader's name for it, or the name as typed when that finds nothing.
fits::StandardSignFound StandardSignOf(pc::dos::Runtime& dos, const std::string& name) {
    const std::string fits_name = fits::FitsFileName(name);
    fits::StandardSignFound sign = fits::FindStandardSign(dos, fits_name);
    if (sign.sign == fits::StandardSign::kNone && fits_name != name) {
        sign = fits::FindStandardSign(dos, name);
    }
    return sign;
}

std::vector<FitsCard> CameraCards(const core::RunState& run, std::span<const std::uint8_t> header) {
    std::vector<FitsCard> cards = {
        {.kind = FitsCard::Kind::kInteger,
         .keyword = "BACKGRND",
         .integer = run.Background,
         .comment = "background level of the camera header"},
        {.kind = FitsCard::Kind::kInteger,
         .keyword = "RANGE",
         .integer = run.Range,
         .comment = "span from black to white of the camera header"},
        {.kind = FitsCard::Kind::kLogical,
         .keyword = "COMPROWS",
         .logical = run.CompressedRows,
         .comment = "the camera file's rows were delta-compressed"},
    };
    for (const std::string& line : CameraHeaderLines(header))
        cards.push_back(History(EscapedText(line)));
    return cards;
}

void AddCommonCards(std::vector<FitsCard>& cards, const std::string& source) {
    struct stat info = {};
    const std::time_t modified = ::stat(source.c_str(), &info) == 0 ? info.st_mtime : 0;
    cards.push_back({.kind = FitsCard::Kind::kString,
                     .keyword = "ORIGIN",
                     .text = "greyview-export",
                     .comment = "the program that wrote this file"});
    cards.push_back({.kind = FitsCard::Kind::kString,
                     .keyword = "DATE",
                     .text = Iso8601(modified),
                     .comment = "UTC modification time of the source file"});
    cards.push_back({.kind = FitsCard::Kind::kString,
                     .keyword = "FILENAME",
                     .text = EscapedText(BaseName(source)),
                     .comment = "the source file"});
}

}  // namespace

std::string OutputPath(std::string_view name, std::string_view output_folder) {
    const auto slash = name.rfind('/');
    const std::string_view folder =
        slash == std::string_view::npos ? std::string_view() : name.substr(0, slash + 1);
    std::string_view base = slash == std::string_view::npos ? name : name.substr(slash + 1);
    const auto point = base.rfind('.');
    if (point != std::string_view::npos && point > 0) base = base.substr(0, point);
    std::string path;
    if (output_folder.empty()) {
        path = folder;
    } else {
        path = output_folder;
        if (path.back() != '/') path += '/';
    }
    return path + std::string(base) + ".fits";
}

std::string EscapedText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        if (c >= 0x20 && c <= 0x7E) {
            text += c;
        } else {
            char escape[5] = {};
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            text += escape;
        }
    }
    return text;
}

std::vector<std::string> CameraHeaderLines(std::span<const std::uint8_t> header) {
    header = header.first(std::min(header.size(), kCameraHeaderBytes));
    const auto ctrl_z = std::find(header.begin(), header.end(), kCtrlZ);
    std::size_t end = static_cast<std::size_t>(ctrl_z - header.begin());
    const auto is_filler = [](std::uint8_t b) {
        return b == 0 || b == ' ' || b == '\r' || b == '\n';
    };
    while (end > 0 && is_filler(header[end - 1]))
        --end;
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = static_cast<char>(header[i]);
        if (c != '\r') {
            line += c;
            continue;
        }
        lines.push_back(std::move(line));
        line.clear();
        if (i + 1 < end && header[i + 1] == '\n') ++i;
    }
    if (end > 0) lines.push_back(std::move(line));
    return lines;
}

std::vector<FitsCard> KeptFitsCards(std::span<const std::string> cards) {
    std::vector<FitsCard> kept;
    std::set<std::string, std::less<>> seen;
    bool string_before = false;  // the last card kept was a string a CONTINUE card may go on
    for (const std::string& card : cards) {
        const std::string keyword = Trimmed(std::string_view(card).substr(0, 8));
        const std::string text = Trimmed(card);
        const host::FitsCardClass card_class = host::ClassifyFitsCard(card);
        if (card_class == host::FitsCardClass::kUnreadable) {
            kept.push_back(History("source card not readable: " + EscapedText(text)));
            string_before = false;
            continue;
        }
        if (keyword == "CONTINUE") {
            if (string_before) {
                kept.push_back({.kind = FitsCard::Kind::kRecord, .text = card});
            } else {
                kept.push_back(History("source card: " + text));
            }
            continue;
        }
        string_before = false;
        const bool commentary = keyword.empty() || keyword == "COMMENT" || keyword == "HISTORY" ||
                                card.compare(8, 2, "= ") != 0;
        // The image's geometry and the representation of its data are written anew.
        if (card_class == host::FitsCardClass::kStructure ||
            card_class == host::FitsCardClass::kData) {
            continue;
        }
        // World coordinates say where pixels lie and which way the axes run; with the rows
        // in reverse order they no longer hold as written, and a part of them kept would be
        // an incomplete set.
        if (!commentary &&
            (card_class == host::FitsCardClass::kWorld || kDeprecatedKeywords.contains(keyword) ||
             kOwnKeywords.contains(keyword) || seen.contains(keyword))) {
            kept.push_back(History("source card: " + text));
            continue;
        }
        if (!commentary) seen.insert(keyword);
        kept.push_back({.kind = FitsCard::Kind::kRecord, .text = card});
        string_before = !commentary && card.size() > 10 && card.find('\'', 10) != std::string::npos;
    }
    return kept;
}

ExportResult ExportImage(const std::string& name, const std::string& output, bool force,
                         const std::atomic<bool>& stop) {
    if (struct stat target = {}; ::stat(output.c_str(), &target) == 0) {
        // The names the viewer's lookup may open: as typed, and with ".fit" for the FITS try.
        for (const std::string& candidate : {name, fits::FitsFileName(name)}) {
            struct stat source = {};
            if (::stat(candidate.c_str(), &source) == 0 && source.st_dev == target.st_dev &&
                source.st_ino == target.st_ino) {
                return {Outcome::kFailed, "the output would replace the input"};
            }
        }
    }
    if (struct stat info = {}; !force && ::lstat(output.c_str(), &info) == 0) {
        return {Outcome::kFailed, host::kFitsOutputExists};
    }
    auto reading = std::make_unique<Reading>();
    pc::dos::Runtime& dos = reading->dos;
    core::ImageReaders& readers = reading->readers;
    core::RunState& run = readers.run;
    ExportResult result;
    host::FitsImageFile file;
    const int exit_code = dos.Execute([&] {
        if (const fits::StandardSignFound sign = StandardSignOf(dos, name);
            sign.sign != fits::StandardSign::kNone) {
            result = {Outcome::kSkipped, "a standard FITS file already (" + sign.text + ")"};
            return;
        }
        readers.fits.InitFitsReader();
        if (readers.Open(name) == core::ImageSource::kNone) {
            result = {Outcome::kFailed, MissingReason(name)};
            return;
        }
        const std::string source = readers.OpenPath();
        const std::uint32_t width = run.Width;
        const std::uint32_t height = run.Height;
        if (width == 0 || height == 0) {
            readers.Close();
            result = {Outcome::kSkipped, "no pixels (Width " + std::to_string(width) + ", Height " +
                                             std::to_string(height) + ")"};
            return;
        }
        std::vector<FitsCard> cards;
        if (run.FitsMode) {
            std::vector<std::string> source_cards = fits::ReadHeaderCards(dos, source);
            source_cards.erase(
                source_cards.begin(),
                source_cards.begin() + static_cast<std::ptrdiff_t>(
                                           std::min(source_cards.size(), fits::kFitsLeadingCards)));
            cards = KeptFitsCards(source_cards);
        } else {
            cards = CameraCards(run, ReadCameraHeaderBytes(dos, source));
        }
        AddCommonCards(cards, source);
        if (std::string error = file.Create(output, width, height, cards); !error.empty()) {
            result = {Outcome::kFailed, error};
            return;
        }

        // Rows in pieces; within a piece they stand in FITS order, the viewer's last row first.
        const std::uint32_t piece_rows = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kPieceBytes / (2 * std::size_t{width}), 1, height));
        // Every pixel of it is written before it is used: it is not cleared first.
        const std::size_t piece_pixels = std::size_t{piece_rows} * width;
        const std::unique_ptr<std::uint16_t[]> piece(new std::uint16_t[piece_pixels]);
        const std::uint16_t* row_pixels = run.RowBuffer.items.data();
        for (std::uint32_t first = 1; first <= height; first += piece_rows) {
            if (stop.load(std::memory_order_relaxed)) {
                result = {Outcome::kStopped, "stopped"};
                return;
            }
            const std::uint32_t last = std::min(height, first + piece_rows - 1);
            const std::uint32_t count = last - first + 1;
            for (std::uint32_t r = first; r <= last; ++r) {
                run.CurrentRow = static_cast<std::uint16_t>(r);
                readers.rows.ReadImageRow();
                std::copy_n(row_pixels, width, piece.get() + std::size_t{last - r} * width);
            }
            const std::string error = file.WriteRows(
                height + 1 - last, std::span(piece.get(), std::size_t{count} * width));
            if (!error.empty()) {
                result = {Outcome::kFailed, error};
                return;
            }
        }
        readers.Close();
        if (stop.load(std::memory_order_relaxed)) {
            result = {Outcome::kStopped, "stopped"};
            return;
        }
        if (std::string error = file.Commit(force); !error.empty()) {
            result = {Outcome::kFailed, error};
            return;
        }
        result = {Outcome::kConverted, {}};
    });
    if (exit_code != 0 || dos.error_code() != 0) {
        file.Discard();
        const int code = dos.error_code() != 0 ? dos.error_code() : exit_code;
        std::string where = dos.error_place();
        return {Outcome::kFailed, std::string(DosErrorText(code)) + " (DOS error " +
                                      std::to_string(code) + " in " + where + ")"};
    }
    return result;
}

}  // namespace exporter
