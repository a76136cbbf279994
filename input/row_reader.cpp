// Rows into RowBuffer. A raw row is one block read of Width pixels; a compressed row is two:
// its length word, then that many coded bytes, decoded in one pass. Reads that meet the end of
// the file are no error: what they did not reach keeps its previous contents, so rows past the
// end repeat the last row delivered.
#include "input/row_reader.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>

#include "input/camera_header.h"

namespace input {

namespace {

constexpr std::uint8_t kEscape = 0x80;  // the next two bytes are the pixel itself

}  // namespace

void RowReader::ReadImageRow() {
    if (state.StandardOpen) {
        ReadStandardRow();
        return;
    }
    if (run_.FitsMode) {
        // A row number the FITS reader refuses leaves RowBuffer as the previous row left it.
        const bool delivered = fits_.ReadFitsRow(run_.CurrentRow, run_.RowBuffer.bytes());
        state.PixelsChanged = delivered ? (fits_.state.FitsRowBytes + 1u) / 2 : 0;
        return;
    }
    const pc::dos::Runtime::Place place(dos_, "ReadImageRow");
    if (run_.CompressedRows) {
        ReadCompressedRow();
    } else {
        ReadRawRow();
    }
}

void RowReader::ReadRawRow() {
    // After a short read the position is at the end of the file, so this read takes nothing.
    state.RowsExhausted = state.AtFileEnd || run_.Width == 0;
    const std::uint32_t got = dos_.BlockRead(run_.CameraFile, run_.RowBuffer.bytes(), run_.Width);
    // A short read may also have brought the low byte of one more pixel.
    state.PixelsChanged = got < run_.Width ? got + 1 : got;
    state.AtFileEnd = state.AtFileEnd || got < run_.Width;
}

void RowReader::ReadCompressedRow() {
    std::array<std::uint8_t, 2> length = {static_cast<std::uint8_t>(state.RowLength & 0xFF),
                                          static_cast<std::uint8_t>(state.RowLength >> 8)};
    const std::uint32_t length_got = dos_.BlockRead(run_.CameraFile, length, 2);
    state.RowLength = static_cast<std::uint16_t>(length[0] | (length[1] << 8));

    state.RowStandsAlone = false;
    if (state.RowLength == run_.Width) {
        // No coded row is this short: such a row is taken as Width bytes straight into the first
        // Width bytes of RowBuffer, decoding nothing.
        const std::uint32_t got =
            dos_.BlockRead(run_.CameraFile, run_.RowBuffer.bytes(), run_.Width);
        state.RowsExhausted = length_got == 0 && got == 0;
        state.PixelsChanged = (got + 1) / 2;
        return;
    }

    const std::uint32_t got =
        dos_.BlockRead(run_.CameraFile, state.CodedRow.bytes(), state.RowLength);
    state.RowsExhausted = length_got == 0 && got == 0;
    // A row of length 0 or 1 still makes pixel 1 from the first two bytes, whatever earlier rows
    // left in them; an escape in the last two positions takes its value from bytes beyond the
    // row, and the buffer has room for them.
    const DecodedRow decoded =
        DecodeCodedRow(state.CodedRow.items.data(), state.RowLength, run_.RowBuffer.items.data());
    state.PixelsChanged = decoded.made;
    state.RowStandsAlone = length_got == 2 && got == state.RowLength &&
                           decoded.used == state.RowLength && decoded.made >= run_.Width;
}

DecodedRow DecodeCodedRow(const std::uint8_t* coded, std::uint32_t row_length,
                          std::uint16_t* pixels) {
    // Coded bytes and pixels counted from 0 here.
    std::uint16_t pixel = static_cast<std::uint16_t>(coded[0] | (coded[1] << 8));
    pixels[0] = pixel;
    std::uint32_t i = 2;  // coded bytes used
    std::uint32_t j = 1;  // pixels made
    while (i < row_length) {
        const std::uint8_t c = coded[i];
        ++i;
        if (c == kEscape) {
            pixel = static_cast<std::uint16_t>(coded[i] | (coded[i + 1] << 8));
            i += 2;
        } else {
            pixel = static_cast<std::uint16_t>(pixel + static_cast<std::int8_t>(c));  // wraps
        }
        pixels[j] = pixel;
        ++j;
    }
    return {.used = i, .made = j};
}

pc::StandardFits::Found RowReader::OpenStandardImage(std::string_view name) {
    const std::string file_name = fits::FitsFileName(name);
    std::uint16_t width = 0;
    std::uint16_t height = 0;
    std::string reason;
    const pc::StandardFits::Found found = standard_->Open(file_name, width, height, reason);
    if (found == pc::StandardFits::Found::kImage) {
        state.StandardOpen = true;
        state.StandardName = file_name;
        run_.FitsMode = true;
        run_.Width = width;
        run_.Height = height;
    } else if (found == pc::StandardFits::Found::kRefused) {
        state.StandardReason = std::move(reason);
    } else if (found == pc::StandardFits::Found::kReadError) {
        state.StandardReason = std::move(reason);
        dos_.RunError(pc::dos::DosError::kDiskReadError);
    } else if (found == pc::StandardFits::Found::kStopped) {
        dos_.CheckStop();
    }
    return found;
}

void RowReader::CloseStandardImage() {
    standard_->Close();
    state.StandardOpen = false;
}

void RowReader::ReadStandardRow() {
    // Every row is read whole: no row repeats the one before.
    const pc::dos::Runtime::Place place(dos_, "ReadImageRow");
    dos_.CheckStop();  // rows come from memory: no block read looks at the stop for them
    if (!standard_->ReadRow(run_.CurrentRow, run_.RowBuffer.all(), state.StandardReason)) {
        dos_.RunError(pc::dos::DosError::kDiskReadError);
    }
    state.PixelsChanged = run_.Width;
}

void RowReader::RewindImage() {
    if (run_.FitsMode) return;  // FITS rows are read by number
    const pc::dos::Runtime::Place place(dos_, "RewindImage");
    dos_.Seek(run_.CameraFile, kCameraRowsStart / CameraRecordSize(run_.CompressedRows));
    state.RowsExhausted = false;
    state.AtFileEnd = false;
}

}  // namespace input
