/*
 * Builds FITS files for the tests, either block by block in memory or through CFITSIO when the
 * build has it. In the hand-made way each call appends to one growing byte vector and returns the
 * same object, so the order of calls is the order of bytes in the file: cards first, then the END
 * card with its padding, then data and its padding. Nothing checks that order, which lets a test
 * build a malformed file on purpose. The vector is copied out, and shortened if a cut was asked
 * for, only when the result is taken. The CFITSIO way writes straight to disk and reports trouble
 * as a test failure while still returning the path.
 */
#include "tests/testing/fits_file.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tests/testing/camera_file.h"

#if GREYVIEW_HAVE_CFITSIO
#include <fitsio.h>
#endif

namespace test {

namespace {

// Columns count from 1, so a card that is 30 characters long so far ends in column 30.
constexpr std::size_t kValueEndColumn = 30;

}  // namespace

std::string FitsCard(std::string_view text) {
    // The failure is recorded but the work goes on with the first 80 bytes, so the cards after
    // this one still start at multiples of 80.
    if (text.size() > kFitsCardBytes) {
        ADD_FAILURE() << "a card holds 80 characters, not " << text.size() << ": " << text;
        text = text.substr(0, kFitsCardBytes);
    }
    std::string card(text);
    card.resize(kFitsCardBytes, ' ');
    return card;
}

std::string FitsValueCard(std::string_view keyword, std::string_view value,
                          std::string_view comment) {
    std::string card(keyword);
    // Resizing pads a short keyword and also cuts a longer one to 8 characters, so "= " lands in
    // columns 9 and 10 either way.
    card.resize(8, ' ');
    card += "= ";
    // With the value "16" the card has 10 characters, 18 spaces follow, and the digits take
    // columns 29 and 30. A value of 20 characters or more gets no spaces and starts in column 11;
    // the test also keeps the unsigned subtraction from wrapping round.
    if (card.size() + value.size() < kValueEndColumn)
        card.append(kValueEndColumn - card.size() - value.size(), ' ');
    card += value;
    if (!comment.empty()) card += " / " + std::string(comment);
    return FitsCard(card);
}

std::string FitsValueCard(std::string_view keyword, long long value, std::string_view comment) {
    return FitsValueCard(keyword, std::to_string(value), comment);
}

FitsBlocks FitsBlocks::Primary(long long bitpix, long long naxis1, long long naxis2) {
    // The header is left open, without an END card, so the caller can still add cards before
    // calling End().
    FitsBlocks fits;
    fits.Key("SIMPLE", "T", "conforms to the standard")
        .Key("BITPIX", bitpix)
        .Key("NAXIS", 2)
        .Key("NAXIS1", naxis1)
        .Key("NAXIS2", naxis2);
    return fits;
}

FitsBlocks FitsBlocks::ViewerImage(std::uint16_t width, std::uint16_t height,
                                   const std::function<std::uint16_t(int x, int y)>& pixel) {
    FitsBlocks fits = Primary(16, width, height);
    fits.End().ViewerRows(width, height, pixel).PadData();
    return fits;
}

FitsBlocks& FitsBlocks::Card(std::string_view text) {
    const std::string card = FitsCard(text);
    bytes_.insert(bytes_.end(), card.begin(), card.end());
    return *this;
}

FitsBlocks& FitsBlocks::Key(std::string_view keyword, long long value, std::string_view comment) {
    return Card(FitsValueCard(keyword, value, comment));
}

FitsBlocks& FitsBlocks::Key(std::string_view keyword, std::string_view value,
                            std::string_view comment) {
    return Card(FitsValueCard(keyword, value, comment));
}

FitsBlocks& FitsBlocks::Fillers(std::size_t count) {
    // The count decides which block END falls in: after the five cards of Primary(), 31 fillers
    // make 36 cards and fill the first block, so END opens the second.
    for (std::size_t n = 1; n <= count; ++n)
        Card("COMMENT filler " + std::to_string(n));
    return *this;
}

FitsBlocks& FitsBlocks::End() {
    return Card("END").PadBlock();
}

FitsBlocks& FitsBlocks::PadBlock(char fill) {
    // The outer remainder matters at a block boundary, where the inner part gives 2880 and must
    // become 0. Six cards are 480 bytes and get 2400 more.
    const std::size_t rest = (kFitsBlockBytes - bytes_.size() % kFitsBlockBytes) % kFitsBlockBytes;
    bytes_.insert(bytes_.end(), rest, static_cast<std::uint8_t>(fill));
    return *this;
}

FitsBlocks& FitsBlocks::Data(std::span<const std::uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
    return *this;
}

FitsBlocks& FitsBlocks::Data(std::initializer_list<std::uint8_t> bytes) {
    return Data(std::span<const std::uint8_t>(bytes.begin(), bytes.size()));
}

FitsBlocks& FitsBlocks::ViewerRows(std::uint16_t width, std::uint16_t height,
                                   const std::function<std::uint16_t(int x, int y)>& pixel) {
    // One buffer serves all rows: each pass overwrites every element before its bytes are
    // appended.
    std::vector<std::uint16_t> row(width);
    for (int y = 1; y <= height; ++y) {
        for (int x = 1; x <= width; ++x)
            row[static_cast<std::size_t>(x - 1)] = pixel(x, y);
        Data(RawBytes(row));  // the bytes a camera file's raw row holds too
    }
    return *this;
}

FitsBlocks& FitsBlocks::PadData() {
    return PadBlock('\0');
}

FitsBlocks& FitsBlocks::CutTo(std::size_t total_bytes) {
    // Only the limit is stored here, so the cut may be set before or after the content, and the
    // last call wins. size() goes on counting all the bytes added.
    cut_to_ = total_bytes;
    return *this;
}

std::vector<std::uint8_t> FitsBlocks::Bytes() const {
    std::vector<std::uint8_t> bytes = bytes_;
    // A limit beyond the content changes nothing; the file is never lengthened to reach it.
    if (bytes.size() > cut_to_) bytes.resize(cut_to_);
    return bytes;
}

std::string FitsBlocks::WriteTo(const TempDir& dir, std::string_view name) const {
    return dir.Write(name, Bytes());
}

#if GREYVIEW_HAVE_CFITSIO

// A const at namespace scope is normally private to its source file; the extern declaration in the
// header is what lets the tests link to this one.
const bool kHaveCfitsio = true;

namespace {

// Fails the test with CFITSIO's own words when `status` holds an error.
bool Failed(int status, std::string_view what) {
    if (status == 0) return false;
    char text[FLEN_STATUS] = {};
    fits_get_errstatus(status, text);
    ADD_FAILURE() << "CFITSIO " << what << ": " << text << " (status " << status << ")";
    return true;
}

}  // namespace

std::string WriteFitsImage(const TempDir& dir, std::string_view name, const FitsImage& image) {
    const std::string path = dir / name;
    std::error_code ignored;
    // CFITSIO refuses to create a file that already exists, so an earlier one has to go first.
    std::filesystem::remove(path, ignored);

    int status = 0;
    fitsfile* file = nullptr;
    if (Failed(fits_create_diskfile(&file, path.c_str(), &status), "create")) return path;

    std::vector<long> axes = image.axes;
    // CFITSIO calls do nothing once `status` holds an error, so the calls from here to the pixel
    // write can run unchecked and the first error is still there for the single check after them.
    fits_create_img(file, image.bitpix, static_cast<int>(axes.size()), axes.data(), &status);
    for (const auto& [keyword, value] : image.keys) {
        LONGLONG v = value;
        fits_write_key(file, TLONGLONG, keyword.c_str(), &v, nullptr, &status);
    }
    for (const auto& comment : image.comments)
        fits_write_comment(file, comment.c_str(), &status);

    const long width = axes.empty() ? 0 : axes[0];
    // Axes {4, 3, 2} give a width of 4 and 6 rows, so y = 4 is the first row of the second plane.
    // No axes at all give no pixels, and so does an axis of 0.
    long rows = axes.empty() ? 0 : 1;  // every later axis multiplies the rows
    for (std::size_t k = 1; k < axes.size(); ++k)
        rows *= axes[k];
    std::vector<double> values(static_cast<std::size_t>(width) * static_cast<std::size_t>(rows));
    if (image.pixel) {
        for (long y = 1; y <= rows; ++y) {
            for (long x = 1; x <= width; ++x) {
                values[static_cast<std::size_t>((y - 1) * width + (x - 1))] = image.pixel(x, y);
            }
        }
    }
    if (!values.empty()) {
        fits_write_img(file, TDOUBLE, 1, static_cast<LONGLONG>(values.size()), values.data(),
                       &status);
    }
    const bool failed = Failed(status, "write " + path);
    // Closing has its own status, so it doesn't disturb the first error, and a close error is
    // reported only if the writing went well.
    int close_status = 0;
    fits_close_file(file, &close_status);
    if (!failed) Failed(close_status, "close " + path);
    return path;
}

#else

const bool kHaveCfitsio = false;

std::string WriteFitsImage(const TempDir& dir, std::string_view name, const FitsImage&) {
    ADD_FAILURE() << "the tests were built without CFITSIO (apt-get install libcfitsio-dev)";
    return dir / name;
}

#endif

// `bytes` should not exceed the file's size, since resize_file would lengthen the file with zeros
// instead.
void CutFile(const std::string& path, std::size_t bytes) {
    std::error_code error;
    std::filesystem::resize_file(path, bytes, error);
    if (error) ADD_FAILURE() << "cannot cut " << path << ": " << error.message();
}

}  // namespace test
