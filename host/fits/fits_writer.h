// Standard FITS files written with CFITSIO: one primary image of unsigned 16-bit pixels
// (BITPIX 16 with BZERO 32768, each value v stored big-endian as the signed v - 32768), with
// the header cards a caller gives as plain data.
//
// A file is written under a temporary name nobody can guess, beside its final place, and moved
// into place only when it is whole: an interrupted or failed write leaves nothing behind.
// Without `replace` the move never replaces an existing file, even one that appears while the
// file is being written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

class FitsImageFile {
public:
    FitsImageFile() = default;
    // A file not committed is removed with its private folder.
    ~FitsImageFile();
    FitsImageFile(const FitsImageFile&) = delete;
    FitsImageFile& operator=(const FitsImageFile&) = delete;

    // Starts the file that is to become `path`: the header of a `width` x `height` image
    // (NAXIS1, NAXIS2), then `cards` in order. Answers an empty text, or why it failed.
    std::string Create(const std::string& path, std::uint32_t width, std::uint32_t height,
                       std::span<const FitsCard> cards);
    // The pixels of FITS rows `first_row` (from 1) on, row after row, `width` to a row. They
    // are turned into their stored form where they lie: the caller's buffer is used up.
    std::string WriteRows(std::uint32_t first_row, std::span<std::uint16_t> pixels);
    // Finishes the file and moves it to its path. Without `replace`, an existing file there
    // fails the move ("exists") and is left as it was.
    std::string Commit(bool replace);
    // Removes what was written. Harmless when nothing is.
    void Discard();

private:
    std::string CfitsioError(int status, const char* doing);
    // Writes the first `bytes` bytes of the file in memory to the temporary file and closes it.
    std::string WriteOut(std::size_t bytes);

    void* fits_ = nullptr;  // the open fitsfile
    std::string path_;
    std::string temporary_;   // the name it is written under
    int fd_ = -1;             // the temporary file, while the file is made in memory
    void* memory_ = nullptr;  // the file in memory (CFITSIO grows it with realloc)
    std::size_t memory_size_ = 0;
    std::uint32_t width_ = 0;
};

// What a standard reader makes of an 80-column header card.
enum class FitsCardClass : std::uint8_t {
    kUnreadable,  // not printable ASCII, an illegal keyword, or a value that does not parse
    kStructure,   // the HDU's structure: SIMPLE, BITPIX, NAXISn, EXTEND, PCOUNT, GROUPS, END...
    kData,        // how stored values become physical ones, and their range: BZERO, BSCALE,
                  // BLANK, DATAMIN, DATAMAX, tile compression, checksums
    kWorld,       // world coordinates: CTYPEn, CRPIXn, CRVALn, CDELTn, CDi_j, PCi_j, ...
    kOther,       // every other card, commentary cards included
};
FitsCardClass ClassifyFitsCard(const std::string& card);

// What Commit answers when the path exists and may not be replaced.
inline constexpr char kFitsOutputExists[] = "the output exists";

}  // namespace host
