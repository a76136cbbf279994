// Standard FITS files: one primary image of unsigned 16-bit pixels (BITPIX 16 with BZERO 32768,
// each value v stored big-endian as the signed v - 32768), with the header cards a caller gives
// as plain data.
//
// CFITSIO makes the header (in memory, of any length); the data unit, whose form is fixed, is
// written here straight into the file, so that a file given up while it is being written is only
// closed and removed, never padded out first. A file is written under a temporary name nobody
// can guess, as a hidden ".part" file beside its final place, flushed to disk and moved into
// place only when it is whole: an interrupted or failed write leaves nothing behind, and a file
// under its final name is whole even after a crash.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/file_placing.h"
#include "host/opened_files.h"
#include "host/posix.h"

namespace host {

struct FitsCard {
    enum class Kind : std::uint8_t {
        kInteger,  // keyword = integer / comment
        kLogical,  // keyword = T or F / comment
        kString,   // keyword = 'text' / comment; a long text goes on in CONTINUE cards
        kHistory,  // HISTORY text, split over as many cards as it needs
        kComment,  // COMMENT text, the same way
        kRecord,   // an 80-column card taken as it stands (printable ASCII, checked by the caller)
    };
    Kind kind = Kind::kHistory;
    std::string keyword = {};  // kInteger, kLogical, kString: 1 to 8 characters A-Z 0-9 - _
    std::string text = {};     // the string value, the HISTORY or COMMENT text, or the record
    long long integer = 0;
    bool logical = false;
    std::string comment = {};
};

// Why a file could not be written: one value per cause, the words made by the caller.
enum class FitsWriteError : std::uint8_t {
    kNone,
    kNoRandomName,  // the system gave no random bits for the temporary name (errno)
    kFolder,        // the output's folder cannot be opened (errno)
    kCannotCreate,  // the folder takes no new file (errno)
    kOutOfMemory,   // memory for the header could not be had
    kHeaderCard,    // CFITSIO refused header card `card` (from 0) with `status`
    kDiskFull,      // the file system is full, or the user's quota is
    kWrite,         // writing or flushing the file failed (errno)
    kPlace,         // the finished file could not be put in place: `place` says why
    kNotOpen,       // no file is being written
};

struct FitsWriteResult {
    FitsWriteError error = FitsWriteError::kNone;
    int error_number = 0;  // the errno of kFolder, kCannotCreate, kWrite, kNoRandomName
    int status = 0;        // CFITSIO's status of kHeaderCard
    std::size_t card = 0;  // kHeaderCard: which of the caller's cards
    PlaceResult place = {};

    bool ok() const { return error == FitsWriteError::kNone; }
};

class FitsImageFile {
public:
    FitsImageFile() = default;
    // A file not committed is removed.
    ~FitsImageFile();
    FitsImageFile(const FitsImageFile&) = delete;
    FitsImageFile& operator=(const FitsImageFile&) = delete;

    // Starts the file that is to become `path`: the header of a `width` x `height` image
    // (NAXIS1, NAXIS2), then `cards` in order.
    FitsWriteResult Create(const std::string& path, std::uint32_t width, std::uint32_t height,
                           std::span<const FitsCard> cards);
    // The pixels of FITS rows `first_row` (from 1) on, row after row, `width` to a row. They
    // are turned into their stored form where they lie: the caller's buffer is used up.
    FitsWriteResult WriteRows(std::uint32_t first_row, std::span<std::uint16_t> pixels);
    // Pads the data unit, flushes the file to disk and puts it at its path, over a regular file
    // that is none of `inputs` only with Existing::kReplace. The new name lasts a crash once its
    // folder is flushed too (SyncFolder), which a caller writing many files does once at the end.
    FitsWriteResult Commit(Existing existing, const OpenedFiles* inputs);
    // Removes what was written. Harmless when nothing is.
    void Discard();

private:
    FitsWriteResult MakeTemporary();
    FitsWriteResult WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes);

    UniqueFd folder_;        // the output's folder, open for the moves and its flush
    UniqueFd fd_;            // the temporary file
    std::string name_;       // the output's name within its folder
    std::string temporary_;  // the name it is written under, within the folder
    std::uint64_t data_start_ = 0;
    std::uint64_t data_bytes_ = 0;
    std::uint32_t width_ = 0;
};

// CFITSIO's words for a status it answered, with the number: "... (CFITSIO status 207)".
std::string FitsStatusText(int status);

// What a standard reader makes of an 80-column header card.
enum class FitsCardClass : std::uint8_t {
    kStructure,  // the HDU's structure: SIMPLE, BITPIX, NAXISn, EXTEND, PCOUNT, GROUPS, END...
    kData,       // how stored values become physical ones, and their range: BZERO, BSCALE,
                 // BLANK, DATAMIN, DATAMAX, tile compression, checksums
    kWorld,      // world coordinates: CTYPEn, CRPIXn, CRVALn, CDELTn, CDi_j, PCi_j, ...
    kOther,      // every other card, commentary cards included
};
FitsCardClass ClassifyFitsCard(const std::string& card);

}  // namespace host
