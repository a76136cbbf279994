// The painting: every image row mapped to grey palette indices between Bottom (black) and Top
// (white), Zoom x Zoom blocks summed into one screen pixel, each finished screen row copied as a
// block into display memory through the 64 KB window at A000h.
//
// Display memory holds 800 bytes a row from its start, so 82 rows take 65600 bytes, 64 more
// than a bank: every 82nd screen row straddles a bank boundary and is copied in two parts, and
// after it the next bank is brought into the window by plotting one pixel through the display
// back end. Rows of the new bank start BankOffset paragraphs into the window, 4 more at each
// change.
#include <algorithm>
#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <vector>

#include "core/image_rows.h"
#include "core/pixel_loops.h"
#include "core/program_driver.h"
#include "core/unchanged_tail.h"
#include "pc/vga/vga.h"

namespace core {

namespace {

constexpr std::uint16_t kWindowSegment = pc::Vga::kWindowSegment;
constexpr std::uint16_t kRowParagraphs = 50;  // 800 bytes
constexpr std::uint16_t kRowsPerBank = 82;    // the 82nd row of a bank straddles its end
constexpr std::uint32_t kScreenColumns = 800;
constexpr std::uint32_t kScreenRows = 600;

}  // namespace

std::vector<std::uint8_t> BuildShareTable(const RunState& run, const PaintState& paint) {
    std::vector<std::uint8_t> shares(65536, 0);
    const std::uint32_t bottom = run.Bottom;
    const std::uint32_t top = run.Top;
    if (top < bottom) {
        // Top wrapped below Bottom: every value from Bottom on lies above Top.
        std::fill(shares.begin() + bottom, shares.end(), paint.SaturationStep);
        return shares;
    }
    std::fill(shares.begin() + top + 1, shares.end(), paint.SaturationStep);
    // With Range 0 (header levels give Top = Bottom) the only value left here is Bottom itself,
    // whose distance from Bottom is 0: its share is 0, and no division by 0 happens.
    if (paint.ScaleDivisor <= 0) return shares;
    // q = 255 d div ScaleDivisor for d = v - Bottom = 0, 1, 2, ...: each step adds 255 to the
    // dividend, that is the quotient and the remainder of 255 by the divisor, with one carry
    // when the remainders pass the divisor. No division per value.
    const auto divisor = static_cast<std::uint32_t>(paint.ScaleDivisor);
    const std::uint32_t step_quotient = std::uint32_t{GreyScale} / divisor;
    const std::uint32_t step_remainder = std::uint32_t{GreyScale} % divisor;
    std::uint32_t q = 0;
    std::uint32_t remainder = 0;
    for (std::uint32_t v = bottom; v <= top; ++v) {
        shares[v] = static_cast<std::uint8_t>(q & 0xFF);  // added modulo 256
        q += step_quotient;
        remainder += step_remainder;
        if (remainder >= divisor) {
            remainder -= divisor;
            ++q;
        }
    }
    return shares;
}

void AddRowShares(std::span<const std::uint16_t> row, std::uint32_t pixels, std::uint32_t zoom,
                  const std::vector<std::uint8_t>& shares, std::span<std::uint8_t> line) {
    assert(pixels <= row.size() && (pixels + zoom - 1) / zoom <= line.size());
    const std::uint8_t* share = shares.data();
    const std::uint16_t* v = row.data();
    std::uint8_t* out = line.data();
    if (zoom == 1) {
        for (std::uint32_t c = 0; c < pixels; ++c) {
            out[c] = static_cast<std::uint8_t>(out[c] + share[v[c]]);
        }
        return;
    }
    // Whole blocks first, two running sums each so that the look-ups overlap; the sums wrap
    // modulo 256 alike in any order. Then the block cut short by the end of the row.
    const std::uint32_t blocks = pixels / zoom;
    for (std::uint32_t k = 0; k < blocks; ++k, v += zoom) {
        std::uint32_t even = out[k];
        std::uint32_t odd = 0;
        std::uint32_t i = 0;
        for (; i + 2 <= zoom; i += 2) {
            even += share[v[i]];
            odd += share[v[i + 1]];
        }
        if (i < zoom) even += share[v[i]];
        out[k] = static_cast<std::uint8_t>((even + odd) & 0xFF);
    }
    const std::uint32_t rest = pixels - blocks * zoom;
    if (rest == 0) return;
    std::uint32_t sum = out[blocks];
    for (std::uint32_t i = 0; i < rest; ++i)
        sum += share[v[i]];
    out[blocks] = static_cast<std::uint8_t>(sum & 0xFF);
}

void ProgramDriver::PaintImage() {
    StartPainting();
    PaintRows(BuildShareTable(run, paint));
}

void ProgramDriver::StartPainting() {
    assert(settings.Zoom >= 1);
    const std::uint32_t zoom = settings.Zoom;
    paint.LineBuffer.fill(0);
    // Columns beyond screen column 800 have no place in LineBuffer: they are left out.
    paint.OutputWidth =
        run.Width == 0
            ? std::uint16_t{0}
            : static_cast<std::uint16_t>(std::min((run.Width - 1u) / zoom + 1, kScreenColumns));
    paint.ScaleDivisor = static_cast<std::int32_t>(std::uint32_t{run.Range} * zoom * zoom);
    paint.SaturationStep = static_cast<std::uint8_t>(255 / (zoom * zoom));
}

void ProgramDriver::PaintRows(const std::vector<std::uint8_t>& shares) {
    // Only the pixels and rows that reach the screen are worked on. Every row has been read
    // once already by the levels pass, or is a camera row whose short read is no error, so
    // leaving the rest unread changes nothing but the time taken.
    const std::uint32_t zoom = settings.Zoom;
    const std::uint32_t pixels = std::min(std::uint32_t{run.Width}, kScreenColumns * zoom);
    const std::uint32_t last_row = std::min(std::uint32_t{run.Height}, kScreenRows * zoom);
    const std::uint32_t columns = (pixels + zoom - 1) / zoom;
    if (PaintRowsInBands(shares, pixels, last_row)) return;

    // A tail of unchanged pixels is kept as its shares summed per screen column, and added for
    // the rows it stands through within a screen row at once (n times a share, modulo 256).
    UnchangedTail tail(pixels);
    std::array<std::uint32_t, kScreenColumns> tail_line = {};
    std::uint8_t* line = paint.LineBuffer.items.data();
    const std::uint16_t* v = run.RowBuffer.items.data();
    const auto add_tail = [&](std::uint32_t start, std::uint32_t tail_rows) {
        for (std::uint32_t k = start / zoom; k < columns; ++k) {
            line[k] = static_cast<std::uint8_t>((line[k] + tail_line[k] * tail_rows) & 0xFF);
        }
    };
    const auto take_tail = [&](std::uint32_t start) {
        tail_line.fill(0);
        for (std::uint32_t c = start; c < pixels; ++c)
            tail_line[c / zoom] += shares[v[c]];
    };
    ReadRowsInOrder(
        run, rows, last_row,
        [&](std::uint32_t row) {
            const std::uint32_t start = tail.NextRow(rows.PixelsChanged(), add_tail, take_tail);
            AddRowShares(run.RowBuffer.all(), start, zoom, shares, paint.LineBuffer.all());
            if (row % zoom == 0) {
                tail.Flush(add_tail);
                WriteScreenRow();
            }
        },
        [&](std::uint32_t first, std::uint32_t last) {
            tail.Flush(add_tail);
            PaintRepeatedRows(first, last, pixels, shares);
        });
}

bool ProgramDriver::PaintRowsInBands(const std::vector<std::uint8_t>& shares, std::uint32_t pixels,
                                     std::uint32_t last_row) {
    const unsigned threads = ThreadsFor(std::uint64_t{pixels} * last_row, settings);
    if (threads == 1) return false;
    // With the header's levels no histogram pass has found a compressed file's rows: they are
    // found here, and the bands fall back to the rows one by one at a row not its own.
    if (!levels.RowStartsSought) levels.RowStarts = FindCodedRowStarts(pc_.dos, run);
    const auto places = PlacesOfRows(run, levels, fits, rows, pc_.dos, last_row);
    if (!places) return false;
    const std::uint32_t zoom = settings.Zoom;
    const std::uint32_t columns = (pixels + zoom - 1) / zoom;
    std::vector<std::uint8_t> lines(std::size_t{(last_row + zoom - 1) / zoom} * columns, 0);
    const BandsOutcome outcome =
        SumRowsInBands(pc_.dos, *places, last_row, pixels, zoom, shares, threads, lines);
    if (outcome.status == BandsOutcome::Status::kChanged) return false;
    // The screen rows in order, as the rows one by one would have written them: up to the row
    // whose read failed, if one did, then that failure.
    const bool failed = outcome.status == BandsOutcome::Status::kReadError;
    const std::uint32_t rows_read = failed ? outcome.failed_row - 1 : last_row;
    for (std::uint32_t s = 1; s <= rows_read / zoom; ++s) {
        std::copy_n(lines.begin() + std::ptrdiff_t{s - 1} * columns, columns,
                    paint.LineBuffer.items.begin());
        run.CurrentRow = static_cast<std::uint16_t>(s * zoom);
        WriteScreenRow();
    }
    if (failed) {
        run.CurrentRow = static_cast<std::uint16_t>(outcome.failed_row);
        const pc::dos::Runtime::Place place(pc_.dos, places->place);
        pc_.dos.RunError(outcome.error);
    }
    run.CurrentRow = static_cast<std::uint16_t>(last_row);
    return true;
}

void ProgramDriver::PaintRepeatedRows(std::uint32_t first_row, std::uint32_t last_row,
                                      std::uint32_t pixels,
                                      const std::vector<std::uint8_t>& shares) {
    // The camera file has ended: RowBuffer stays as it is for this row and every later one, so
    // the shares of one row are worked out once, and the rows of one screen row are added at
    // once: n additions of a share modulo 256 are one addition of n times the share.
    std::array<std::uint8_t, kScreenColumns> repeated = {};
    AddRowShares(run.RowBuffer.all(), pixels, settings.Zoom, shares, repeated);
    std::uint8_t* line = paint.LineBuffer.items.data();
    const std::uint32_t zoom = settings.Zoom;
    for (std::uint32_t row = first_row; row <= last_row;) {
        // The rows up to the end of this screen row, or to the last row.
        const std::uint32_t block_end = std::min((row + zoom - 1) / zoom * zoom, last_row);
        const std::uint32_t count = block_end - row + 1;
        for (std::size_t k = 0; k < kScreenColumns; ++k) {
            line[k] = static_cast<std::uint8_t>((line[k] + repeated[k] * count) & 0xFF);
        }
        run.CurrentRow = static_cast<std::uint16_t>(block_end);
        if (block_end % zoom == 0) WriteScreenRow();
        row = block_end + 1;
    }
}

void ProgramDriver::WriteScreenRow() {
    paint.ScreenRow = static_cast<std::uint16_t>((run.CurrentRow - 1u) / settings.Zoom + 1);
    const std::uint16_t s = paint.ScreenRow;
    const std::span<const std::uint8_t> line = paint.LineBuffer.all();
    const auto copy = [&](std::uint16_t segment, std::size_t from, std::size_t to) {
        if (to <= from) return;
        const auto offset = static_cast<std::uint16_t>((segment - kWindowSegment) * 16);
        pc_.vga.WriteWindow(offset, line.subspan(from, to - from));
    };

    if (s % kRowsPerBank != 0 || paint.OutputWidth <= paint.SplitBytes) {
        copy(paint.ScreenSegment, 0, paint.OutputWidth);
    } else {
        // The row straddles the bank boundary: its first SplitBytes bytes end the bank, the
        // pixel (s, s) brings the next bank into the window, and the rest starts it.
        copy(paint.ScreenSegment, 0, paint.SplitBytes);
        PlotPixel(s, s, 1);
        paint.ScreenSegment = kWindowSegment;
        copy(paint.ScreenSegment, paint.SplitBytes, paint.OutputWidth);
    }
    paint.ScreenSegment = static_cast<std::uint16_t>(paint.ScreenSegment + kRowParagraphs);

    if (s % kRowsPerBank == 0) {
        // The next bank into the window even when the row did not reach the boundary. After a
        // split this plots the same pixel again, in the bank already shown. The dot stays
        // where the next screen row does not cover it.
        PlotPixel(s, s, 1);
        paint.BankOffset = static_cast<std::uint8_t>(paint.BankOffset + 4);
        paint.SplitBytes = static_cast<std::uint16_t>(800 - 64 * (paint.BankOffset / 4 + 1));
        paint.ScreenSegment = static_cast<std::uint16_t>(kWindowSegment + paint.BankOffset);
    }
    paint.LineBuffer.fill(0);
}

}  // namespace core
