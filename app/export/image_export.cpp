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
// The viewer shows its row 1 at the top; a standard FITS image stores its bottom row first
// (pc::StandardFitsRow), so a FITS viewer shows the picture the viewer shows.
//
// What is skipped, with the reason: a standard FITS file already (fits::FindStandardSign), a
// file that is neither a FITS file of the viewer's reading nor a camera image file with Width
// and Height in its header, an image without pixels (Width or Height 0), and a camera file that
// ends with its header (every row would repeat nothing).
#include "app/export/image_export.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>
#include <sys/stat.h>

#include "core/image_source.h"
#include "core/run_state.h"
#include "fits/fits_reader.h"
#include "fits/header_cards.h"
#include "host/buffered_files.h"
#include "host/posix.h"
#include "input/camera_header.h"
#include "pc/dos/console.h"
#include "pc/dos/dos_error.h"
#include "pc/dos/runtime.h"
#include "pc/standard_fits.h"

namespace exporter {

namespace {

using host::FitsCard;

// Rows are gathered into pieces of about this many bytes before they are written.
constexpr std::size_t kPieceBytes = std::size_t{8} << 20;

// The keywords this program writes itself: a source card of the same name is kept as text.
const std::set<std::string, std::less<>> kOwnKeywords = {"ORIGIN", "DATE", "FILENAME", "LONGSTRN"};

// Keywords a standard checker warns about as no longer to be used.
const std::set<std::string, std::less<>> kDeprecatedKeywords = {"EPOCH"};

std::string Trimmed(std::string_view text) {
    const auto last = text.find_last_not_of(' ');
    return last == std::string_view::npos ? std::string() : std::string(text.substr(0, last + 1));
}

using host::ErrnoText;

FitsCard History(std::string text) {
    return FitsCard{.kind = FitsCard::Kind::kHistory, .text = std::move(text)};
}

FitsCard Record(const std::string& card) {
    return FitsCard{.kind = FitsCard::Kind::kRecord, .text = card};
}

std::string Iso8601(std::time_t when) {
    std::tm utc = {};
    gmtime_r(&when, &utc);
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    return text;
}

std::string BaseName(std::string_view path) {
    return std::string(host::SplitPath(path).name);
}

std::string FolderName(std::string_view path) {
    return host::SplitPath(path).Folder();
}

ExportResult Failed(std::string reason) {
    return {Outcome::kFailed, std::move(reason)};
}

ExportResult Skipped(std::string reason) {
    return {Outcome::kSkipped, std::move(reason)};
}

// ---- The source and the output, before any reading.

// The file the viewer's lookup opens by `name`: the FITS reader's name for it when that is a
// file, else the name as typed.
std::string LookedUpName(const std::string& name) {
    const std::string fits_name = fits::FitsFileName(name);
    struct stat info = {};
    return ::stat(fits_name.c_str(), &info) == 0 ? fits_name : name;
}

// Why a name the viewer would not open found nothing.
std::string MissingReason(const std::string& name) {
    struct stat info = {};
    if (::stat(name.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return "is a directory";
        if (!S_ISREG(info.st_mode)) return "not a regular file";
    }
    if (const std::string fits_name = fits::FitsFileName(name); fits_name != name) {
        return "no such file (nor " + EscapedText(fits_name) + ")";
    }
    return "no such file";
}

std::string TakenWords(const std::string& output) {
    return "the output " + EscapedText(output) +
           " exists (--force replaces it, --update replaces it when older)";
}

// Why the file standing at the output may not be replaced, in words.
std::string RefusalWords(host::PlaceError refusal, const std::string& output) {
    const std::string shown = EscapedText(output);
    switch (refusal) {
    case host::PlaceError::kNone: break;
    case host::PlaceError::kExists: return TakenWords(output);
    case host::PlaceError::kIsInput: return "the output " + shown + " is one of the images read";
    case host::PlaceError::kDevice: return "the output " + shown + " is a device, not a file";
    case host::PlaceError::kFifo: return "the output " + shown + " is a FIFO, not a file";
    case host::PlaceError::kSocket: return "the output " + shown + " is a socket, not a file";
    case host::PlaceError::kLink: return "the output " + shown + " is a symbolic link";
    case host::PlaceError::kFolder: return "the output " + shown + " is a folder";
    case host::PlaceError::kChanging:
        return "the output " + shown + " kept changing while it was put in place";
    case host::PlaceError::kSystem: break;
    }
    return "cannot put the output " + shown + " in place";
}

// The answer before any work when the output's place is taken: the image itself, a file that
// may not be replaced, or (--update) an output at least as new as the image.
std::optional<ExportResult> TakenPlace(const ExportRequest& request) {
    struct stat there = {};
    if (::lstat(request.output.c_str(), &there) != 0) return std::nullopt;
    // A link is followed to what it names, for the same-file check; a dangling one is itself.
    struct stat target = {};
    if (::stat(request.output.c_str(), &target) != 0) target = there;
    struct stat source = {};
    const bool have_source = ::stat(LookedUpName(request.name).c_str(), &source) == 0;
    if (have_source && source.st_dev == target.st_dev && source.st_ino == target.st_ino) {
        return Failed("the output would replace the input");
    }
    if (const host::PlaceError refusal =
            host::ReplaceRefusal(there.st_mode, there.st_dev, there.st_ino, request.inputs);
        refusal != host::PlaceError::kNone) {
        return Failed(RefusalWords(refusal, request.output));
    }
    if (request.when_taken == WhenTaken::kFail) return Failed(TakenWords(request.output));
    const auto newer_or_same = [](const timespec& a, const timespec& b) {
        return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
    };
    if (request.when_taken == WhenTaken::kReplaceOlder && have_source &&
        newer_or_same(there.st_mtim, source.st_mtim)) {
        return Skipped("the output " + EscapedText(request.output) + " is up to date");
    }
    return std::nullopt;
}

// ---- The words of the writer's and the reader's failures.

std::string WriteWords(const host::FitsWriteResult& result, const std::string& output,
                       std::span<const FitsCard> cards) {
    const std::string folder = EscapedText(FolderName(output));
    switch (result.error) {
    case host::FitsWriteError::kNone: break;
    case host::FitsWriteError::kNoRandomName:
        return "no random name for the temporary file: " + ErrnoText(result.error_number);
    case host::FitsWriteError::kFolder:
        return "cannot open the folder " + folder + ": " + ErrnoText(result.error_number);
    case host::FitsWriteError::kCannotCreate:
        return "cannot write in " + folder + ": " + ErrnoText(result.error_number);
    case host::FitsWriteError::kOutOfMemory: return "out of memory";
    case host::FitsWriteError::kHeaderCard: {
        const std::string card = result.card < cards.size()
                                     ? " (" +
                                           EscapedText(cards[result.card].keyword.empty()
                                                           ? cards[result.card].text.substr(0, 8)
                                                           : cards[result.card].keyword) +
                                           ")"
                                     : "";
        return "the FITS library cannot write header card " + std::to_string(result.card + 1) +
               card + ": " + host::FitsStatusText(result.status);
    }
    case host::FitsWriteError::kDiskFull: return "the disk is full (in " + folder + ")";
    case host::FitsWriteError::kWrite:
        return "cannot write the file in " + folder + ": " + ErrnoText(result.error_number);
    case host::FitsWriteError::kPlace:
        if (result.place.error == host::PlaceError::kSystem) {
            return "cannot put the output " + EscapedText(output) +
                   " in place: " + ErrnoText(result.place.error_number);
        }
        return RefusalWords(result.place.error, output);
    case host::FitsWriteError::kNotOpen: return "no file is being written";
    }
    return "cannot write the file";
}

std::string ReadingWords(const core::ReadingFailure& failure) {
    return std::string(pc::dos::DosErrorText(failure.code)) + " (DOS error " +
           std::to_string(failure.code) + " in " + failure.place + ")";
}

// ---- The header cards.

std::vector<FitsCard> CameraCards(const core::RunState& run,
                                  const std::vector<std::string>& lines) {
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
    for (const std::string& line : lines)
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

// A string value that goes on in CONTINUE cards ends with "&".
bool GoesOn(const std::string& text) {
    return !text.empty() && text.back() == '&';
}

// The card at `at`, a string whose value goes on in the CONTINUE cards after it, as one string
// card; `at` is left at the last card used.
FitsCard LongString(std::span<const std::string> cards, std::size_t& at) {
    const std::size_t first = at;
    std::string text = fits::StringValueText(fits::CardValue(cards[at]));
    while (GoesOn(text) && at + 1 < cards.size() &&
           fits::CheckCardSyntax(cards[at + 1]) == fits::CardSyntax::kContinue) {
        text.pop_back();
        ++at;
        text += fits::StringValueText(fits::CardValue(cards[at]));
    }
    return {.kind = FitsCard::Kind::kString,
            .keyword = Trimmed(std::string_view(cards[first]).substr(0, 8)),
            .text = std::move(text)};
}

// ---- One image.

// The rows of a camera file that hold bytes of its own, as far as the file goes.
class RowsHeld {
public:
    // Raw rows: every row with at least one byte in the file.
    void SetRaw(std::uint64_t file_bytes, std::uint32_t width) {
        const std::uint64_t row_bytes = std::uint64_t{width} * 2;
        const std::uint64_t data =
            file_bytes > input::kCameraRowsStart ? file_bytes - input::kCameraRowsStart : 0;
        raw_rows_ = (data + row_bytes - 1) / row_bytes;
    }

    // Compressed rows: up to the first row that took no byte.
    void RowRead(std::uint32_t row, bool exhausted) {
        if (exhausted && !first_empty_) first_empty_ = row;
    }

    // The rows held, for an image `height` rows high.
    std::uint64_t Count(std::uint32_t height) const {
        if (raw_rows_) return std::min<std::uint64_t>(*raw_rows_, height);
        return first_empty_ ? *first_empty_ - 1 : height;
    }

private:
    std::optional<std::uint64_t> raw_rows_;
    std::optional<std::uint32_t> first_empty_;
};

// The image, read on a PC of its own: the runtime over the machine's files (reads buffered),
// with a console of its own that keeps whatever the viewer's modules would say.
struct Reading {
    host::BufferedFiles files;
    pc::dos::StringConsole console;
    pc::dos::Runtime dos{files, console};
    core::ImageReaders readers{dos};
};

class ImageExport {
public:
    ImageExport(const ExportRequest& request, const std::atomic<bool>& stop)
        : request_(request), stop_(stop), reading_(std::make_unique<Reading>()) {}

    ExportResult Run() {
        ExportResult result;
        reading_->dos.Execute([&] { result = Convert(); });
        if (const auto failure = core::FailureOf(reading_->dos)) {
            file_.Discard();
            return Failed(ReadingWords(*failure));
        }
        return result;
    }

private:
    bool Stopped() const { return stop_.load(std::memory_order_relaxed); }

    ExportResult Convert() {
        if (std::optional<ExportResult> refused = OpenSource()) return *refused;
        const std::string source = readers().OpenPath();
        std::vector<FitsCard> cards = Cards(source);
        if (const host::FitsWriteResult made =
                file_.Create(request_.output, run().Width, run().Height, cards);
            !made.ok()) {
            return Failed(WriteWords(made, request_.output, cards));
        }
        if (std::optional<ExportResult> failed = WritePixels()) return *failed;
        readers().Close();
        if (Stopped()) return {Outcome::kStopped, "stopped"};
        const host::Existing existing = request_.when_taken == WhenTaken::kFail
                                            ? host::Existing::kKeep
                                            : host::Existing::kReplace;
        if (const host::FitsWriteResult committed = file_.Commit(existing, request_.inputs);
            !committed.ok()) {
            return Failed(WriteWords(committed, request_.output, cards));
        }
        return {Outcome::kConverted, {}, RowsNote()};
    }

    // Opens the image, or answers why it is not converted.
    std::optional<ExportResult> OpenSource() {
        // A standard FITS file is said to be one before anything is said of its output.
        if (const fits::StandardSignFound sign =
                fits::FindStandardSign(reading_->dos, LookedUpName(request_.name));
            sign.sign != fits::StandardSign::kNone) {
            return Skipped("a standard FITS file already (" + sign.text + ")");
        }
        if (std::optional<ExportResult> taken = TakenPlace(request_)) return taken;
        readers().fits.InitFitsReader();
        const core::ImageSource found = readers().Open(request_.name);
        if (found == core::ImageSource::kNone) return Failed(MissingReason(request_.name));
        if (found == core::ImageSource::kCamera && !readers().camera.HadWidthAndHeight()) {
            return Skipped(
                "neither a FITS file nor a camera image file (no Width and Height in its "
                "header)");
        }
        if (run().Width == 0 || run().Height == 0) {
            return Skipped("no pixels (Width " + std::to_string(run().Width) + ", Height " +
                           std::to_string(run().Height) + ")");
        }
        struct stat info = {};
        const std::uint64_t bytes = ::stat(readers().OpenPath().c_str(), &info) == 0
                                        ? static_cast<std::uint64_t>(info.st_size)
                                        : 0;
        if (found == core::ImageSource::kCamera) {
            if (bytes <= input::kCameraRowsStart) {
                return Skipped("no pixel data (the file ends with its header)");
            }
            if (!run().CompressedRows) held_.SetRaw(bytes, run().Width);
        }
        return std::nullopt;
    }

    std::vector<FitsCard> Cards(const std::string& source) {
        std::vector<FitsCard> cards;
        std::vector<std::string> header = readers().HeaderText();
        if (run().FitsMode) {
            header.erase(header.begin(),
                         header.begin() + static_cast<std::ptrdiff_t>(
                                              std::min(header.size(), fits::kFitsLeadingCards)));
            cards = KeptFitsCards(header);
        } else {
            cards = CameraCards(run(), header);
        }
        AddCommonCards(cards, source);
        return cards;
    }

    // Rows in pieces; within a piece they stand in the file's order, the picture's lowest row
    // first. Answers why it did not finish, if it did not.
    std::optional<ExportResult> WritePixels() {
        const std::uint32_t width = run().Width;
        const std::uint32_t height = run().Height;
        const std::uint32_t piece_rows = static_cast<std::uint32_t>(
            std::clamp<std::size_t>(kPieceBytes / (2 * std::size_t{width}), 1, height));
        // Every pixel of it is written before it is used: it is not cleared first.
        const std::unique_ptr<std::uint16_t[]> piece(
            new std::uint16_t[std::size_t{piece_rows} * width]);
        for (std::uint32_t first = 1; first <= height; first += piece_rows) {
            if (Stopped()) return ExportResult{Outcome::kStopped, "stopped"};
            const std::uint32_t last = std::min(height, first + piece_rows - 1);
            const std::uint32_t file_first = pc::StandardFitsRow(last, height);
            for (std::uint32_t r = first; r <= last; ++r) {
                const std::span<const std::uint16_t> row = readers().ReadRow(r);
                held_.RowRead(r, readers().rows.RowsExhausted());
                std::copy(
                    row.begin(), row.end(),
                    piece.get() + std::size_t{pc::StandardFitsRow(r, height) - file_first} * width);
            }
            const std::span pixels(piece.get(), std::size_t{last - first + 1} * width);
            if (const host::FitsWriteResult written = file_.WriteRows(file_first, pixels);
                !written.ok()) {
                return Failed(WriteWords(written, request_.output, {}));
            }
        }
        return std::nullopt;
    }

    std::string RowsNote() const {
        const std::uint64_t held = held_.Count(run().Height);
        if (held >= run().Height) return {};
        return "the file holds " + std::to_string(held) + " of the " +
               std::to_string(run().Height) +
               " rows its header announces; the rows after them repeat the last one read";
    }

    core::ImageReaders& readers() { return reading_->readers; }

    const core::RunState& run() const { return reading_->readers.run; }

    const ExportRequest& request_;
    const std::atomic<bool>& stop_;
    std::unique_ptr<Reading> reading_;
    host::FitsImageFile file_;
    RowsHeld held_;
};

}  // namespace

std::string OutputPath(std::string_view name, std::string_view output_folder) {
    const host::PathParts parts = host::SplitPath(name);
    const std::string_view folder = parts.head;
    std::string_view base = parts.name;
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

std::vector<FitsCard> KeptFitsCards(std::span<const std::string> cards) {
    std::vector<FitsCard> kept;
    std::set<std::string, std::less<>> seen;
    for (std::size_t at = 0; at < cards.size(); ++at) {
        const std::string& card = cards[at];
        const std::string text = Trimmed(card);
        switch (fits::CheckCardSyntax(card)) {
        case fits::CardSyntax::kInvalid:
            kept.push_back(History("source card not valid FITS: " + EscapedText(text)));
            continue;
        case fits::CardSyntax::kContinue:  // one that goes on no string kept before it
            kept.push_back(History("source card: " + text));
            continue;
        case fits::CardSyntax::kCommentary: kept.push_back(Record(card)); continue;
        case fits::CardSyntax::kValue: break;
        }
        const std::string keyword = Trimmed(std::string_view(card).substr(0, 8));
        const host::FitsCardClass card_class = host::ClassifyFitsCard(card);
        // The image's geometry and the representation of its data are written anew.
        if (card_class == host::FitsCardClass::kStructure ||
            card_class == host::FitsCardClass::kData) {
            continue;
        }
        // World coordinates say where pixels lie and which way the axes run; with the rows
        // in reverse order they no longer hold as written, and a part of them kept would be
        // an incomplete set.
        if (card_class == host::FitsCardClass::kWorld || kDeprecatedKeywords.contains(keyword) ||
            kOwnKeywords.contains(keyword) || seen.contains(keyword)) {
            kept.push_back(History("source card: " + text));
            continue;
        }
        // A keyword without a value is valid, yet a standard checker warns about it.
        if (fits::CardValue(card).empty()) {
            kept.push_back(History("source card: " + text));
            continue;
        }
        seen.insert(keyword);
        if (GoesOn(fits::StringValueText(fits::CardValue(card))) && at + 1 < cards.size() &&
            fits::CheckCardSyntax(cards[at + 1]) == fits::CardSyntax::kContinue) {
            kept.push_back(LongString(cards, at));
            continue;
        }
        kept.push_back(Record(card));
    }
    return kept;
}

ExportResult ExportImage(const ExportRequest& request, const std::atomic<bool>& stop) {
    return ImageExport(request, stop).Run();
}

}  // namespace exporter
