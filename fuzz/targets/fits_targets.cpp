// Fuzz targets of the FITS reader: its header reader on any bytes, checked against the rules
// of the five leading cards and the END card, and its row access on valid headers over files
// cut short anywhere, with the row numbers taken from the input.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fits/fits_reader.h"
#include "fits/header_cards.h"
#include "fuzz/targets/fuzz_input.h"
#include "fuzz/targets/targets.h"
#include "pc/dos/console.h"
#include "pc/dos/memory_files.h"
#include "pc/dos/runtime.h"

namespace fuzz {

namespace {

constexpr std::uint8_t kUntouched = 0xA5;  // what the row buffer holds before each read

// Makes no range check: the caller must know that the file holds card `index` in full. The view is
// valid only as long as the file's vector is unchanged.
std::string_view CardAt(const std::vector<std::uint8_t>& file, std::size_t index) {
    return {reinterpret_cast<const char*>(file.data()) + index * fits::kFitsCardBytes,
            fits::kFitsCardBytes};
}

// The integer of columns 10 to 31 with every space dropped: a sign and digits, else 0, and 0
// outside 32 bits.
std::int32_t CardValue(std::string_view card) {
    std::string text;
    // Offset 9 is column 10. Spaces inside the number go too, so "1 2" reads as 12.
    for (const char ch : card.substr(9, 22)) {
        if (ch != ' ') text.push_back(ch);
    }
    // from_chars takes a minus but no plus, so the plus is removed here. "+5" gives 5, while "+-5"
    // and "++5" give 0.
    if (!text.empty() && text[0] == '+') {
        text.erase(0, 1);
        if (!text.empty() && text[0] == '-') return 0;  // one sign only
    }
    if (text.empty() || text[0] == '+') return 0;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be a number that fits: "12/" stops early and 2147483648 overflows, and
    // both give 0.
    if (error != std::errc() || end != text.data() + text.size()) return 0;
    if (text[0] == '-' && text.size() == 1) return 0;
    return value;
}

// The widths matter: row_bytes holds 16 bits and wraps as ModelHeader computes it, and rows may be
// zero or negative in an accepted header.
struct Geometry {
    std::uint16_t row_bytes = 0;
    std::int32_t rows = 0;
    std::int32_t data_start = 0;
};

// What the header rules make of a file: the geometry, or nothing when it is refused.
std::optional<Geometry> ModelHeader(const std::vector<std::uint8_t>& file) {
    // One full block guarantees that the five leading cards can be read through CardAt.
    if (file.size() < fits::kFitsBlockBytes) return std::nullopt;
    const auto keyword = [&](std::size_t index) { return CardAt(file, index).substr(0, 8); };
    // Index 29 is column 30, where the T must stand.
    if (keyword(0) != "SIMPLE  " || CardAt(file, 0)[29] != 'T') return std::nullopt;
    if (keyword(1) != "BITPIX  ") return std::nullopt;
    // Only the low byte counts, so a BITPIX of 272 (256 + 16) is treated as 16 below.
    const auto bitpix = static_cast<std::uint8_t>(CardValue(CardAt(file, 1)));
    if (keyword(2) != "NAXIS   " || CardValue(CardAt(file, 2)) != 2) return std::nullopt;
    if (keyword(3) != "NAXIS1  ") return std::nullopt;
    Geometry geometry;
    // Both steps keep the low 16 bits. A NAXIS1 of 65537 becomes 1; 40000 with BITPIX 16 becomes
    // 80000 - 65536 = 14464.
    geometry.row_bytes = static_cast<std::uint16_t>(CardValue(CardAt(file, 3)));
    if (bitpix == 16) geometry.row_bytes = static_cast<std::uint16_t>(geometry.row_bytes * 2);
    if (keyword(4) != "NAXIS2  ") return std::nullopt;
    geometry.rows = CardValue(CardAt(file, 4));
    // Dividing first drops an incomplete last block, so an END card in it does not count and the
    // header is refused.
    const std::size_t whole_cards =
        file.size() / fits::kFitsBlockBytes * (fits::kFitsBlockBytes / fits::kFitsCardBytes);
    for (std::size_t index = 5; index < whole_cards; ++index) {
        if (keyword(index) == "END     ") {
            // Data starts at the block after the one holding END. With 36 cards of 80 bytes to a
            // block, END at index 5 gives 2880 and at index 36 gives 5760.
            geometry.data_start = static_cast<std::int32_t>((index / fits::kFitsCardsPerBlock + 1) *
                                                            fits::kFitsBlockBytes);
            return geometry;
        }
    }
    return std::nullopt;
}

// A card "KEYWORD = VALUE" with the value right-justified to column 30.
std::string ValueCard(std::string_view keyword, const std::string& value) {
    std::string card(keyword);
    card.resize(8, ' ');
    card += "= ";
    // Eight keyword columns, two for "= " and 20 for the value end at column 30; "16" gets 18
    // spaces before it.
    card += std::string(value.size() < 20 ? 20 - value.size() : 0, ' ') + value;
    card.resize(fits::kFitsCardBytes, ' ');
    return card;
}

}  // namespace

// Gives the file that FitsHeader tests for the same input. FitsHeader calls it too, so the two
// cannot drift apart.
std::vector<std::uint8_t> FitsHeaderImage(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    input.Byte();  // the flags
    return input.Rest();
}

Verdict FitsHeader(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    const std::uint8_t flags = input.Byte();  // bit 0 the name has no point; bits 1-7 the
                                              // read that fails, none when 0
    const std::vector<std::uint8_t> bytes = FitsHeaderImage(data);
    const bool bare = (flags & 1) != 0;
    // In the bare case the reader is asked for "IMAGE" while the file is stored with an extension,
    // so it has to find the file without being told that part of the name.
    const std::string stored = bare ? "IMAGE.fit" : "IMAGE.FTS";

    pc::dos::MemoryFiles files;
    files.Add(stored, bytes);
    if ((flags >> 1) != 0) files.FailRead(stored, flags >> 1);
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    fits::FitsReader reader(dos);
    bool accepted = false;
    bool again = false;
    const int exit_code = dos.Execute([&] {
        reader.InitFitsReader();
        accepted = reader.ReadFitsHeader(bare ? "IMAGE" : "IMAGE.FTS");
        // Tried only while the first file is open, when it must be refused. The state is checked
        // after this call, so a refused read that disturbed the geometry would show as well.
        if (accepted) again = reader.ReadFitsHeader(bare ? "IMAGE" : "IMAGE.FTS");
    });

    // Goes by errors that happened, not by the one planned, since the reader may finish before the
    // failing read. After an error only the exit code is judged.
    if (files.device_errors() > 0) {
        if (exit_code != 100)
            return "a device error ended with exit code " + std::to_string(exit_code);
        return {};
    }
    if (exit_code != 0) return "ended with exit code " + std::to_string(exit_code);
    if (!console.output().empty() || !console.error().empty()) return "the reader wrote text";
    if (*files.Find(stored) != bytes) return "the file changed";
    const std::optional<Geometry> expected = ModelHeader(bytes);
    if (accepted != expected.has_value()) {
        return accepted ? "a header the rules refuse was accepted"
                        : "a header the rules accept was refused";
    }
    // A refusal must also close the file that was opened to look at it.
    if (!accepted) {
        if (reader.state.FitsOpen || files.open_files() != 0) return "a refused file left open";
        return {};
    }
    if (again) return "a second header read while a file is open was accepted";
    if (!reader.state.FitsOpen || files.open_files() != 1)
        return "the accepted file is not open once";
    if (reader.state.FitsRowBytes != expected->row_bytes) {
        return "FitsRowBytes " + std::to_string(reader.state.FitsRowBytes) + ", expected " +
               std::to_string(expected->row_bytes);
    }
    if (reader.state.FitsRows != expected->rows) {
        return "FitsRows " + std::to_string(reader.state.FitsRows) + ", expected " +
               std::to_string(expected->rows);
    }
    if (reader.state.FitsDataStart != expected->data_start) {
        return "FitsDataStart " + std::to_string(reader.state.FitsDataStart) + ", expected " +
               std::to_string(expected->data_start);
    }
    // Closing has its own Execute so that the checks above can see the reader with its file still
    // open.
    dos.Execute([&] { reader.CloseFits(); });
    if (reader.state.FitsOpen || files.open_files() != 0) return "CloseFits left the file open";
    return {};
}

namespace {

// A FITS-rows input: the geometry, the cut, the row numbers to read, then the data pattern.
struct FitsRowsInput {
    std::int32_t naxis2 = 0;
    // Raw words from the input; FitsRows turns them into row numbers near the first or the last
    // row.
    std::vector<std::uint16_t> numbers;
    std::uint16_t row_bytes = 0;
    // One header block, then the data that the cut leaves, which may end in the middle of a row.
    std::vector<std::uint8_t> file;
};

// The order of these reads is the input's layout: 12 bytes of fixed fields, two bytes for each row
// number, then the pattern. Changing it gives stored inputs another meaning.
FitsRowsInput DecodeFitsRows(std::span<const std::uint8_t> data) {
    FuzzInput input(data);
    FitsRowsInput decoded;
    const auto bitpix = static_cast<std::int8_t>(input.Byte());
    const std::uint16_t naxis1 = input.Word();
    const auto naxis2 = static_cast<std::int32_t>(input.DoubleWord());
    const std::uint32_t cut = input.DoubleWord();  // data bytes kept
    const std::size_t reads = 1 + input.Byte() % 32u;
    for (std::size_t i = 0; i < reads; ++i)
        decoded.numbers.push_back(input.Word());
    const std::vector<std::uint8_t> pattern = input.Rest();

    // The product is formed as an int and cut to 16 bits, the same wrap as in ModelHeader.
    const std::uint16_t row_bytes = static_cast<std::uint16_t>(bitpix == 16 ? naxis1 * 2 : naxis1);
    std::string header = ValueCard("SIMPLE", "T") + ValueCard("BITPIX", std::to_string(bitpix)) +
                         ValueCard("NAXIS", "2") + ValueCard("NAXIS1", std::to_string(naxis1)) +
                         ValueCard("NAXIS2", std::to_string(naxis2));
    header += std::string("END").append(fits::kFitsCardBytes - 3, ' ');
    header.resize(fits::kFitsBlockBytes, ' ');
    std::vector<std::uint8_t> file(header.begin(), header.end());
    // Zero or negative rows mean no data. The product needs 64 bits, as 65535 times a large row
    // count exceeds 32.
    const std::uint64_t full = naxis2 > 0 ? std::uint64_t{row_bytes} * std::uint64_t(naxis2) : 0;
    // The third limit, 131072 bytes, keeps the file small however large the header says the image
    // is.
    const std::size_t kept =
        static_cast<std::size_t>(std::min<std::uint64_t>({full, cut, std::uint64_t{1} << 17}));
    // The data: the input's last bytes over and over (or a count when there are none).
    std::vector<std::uint8_t> unit = pattern;
    // The unit must not be empty, or the remainder taken in the loop below would divide by zero.
    if (unit.empty()) unit = {0, 1, 2, 3, 4, 5, 6, 7};
    file.resize(fits::kFitsBlockBytes + kept);
    std::size_t made = std::min(unit.size(), kept);
    std::memcpy(file.data() + fits::kFitsBlockBytes, unit.data(), made);
    while (made < kept) {  // doubling what is there
        // Copies whole units, so the pattern stays in step, and at most what is already there, so
        // source and target do not overlap. With a unit of 3 and 10 bytes kept, made goes 3, 6,
        // 10.
        const std::size_t part = std::min(made - made % unit.size(), kept - made);
        std::memcpy(file.data() + fits::kFitsBlockBytes + made, file.data() + fits::kFitsBlockBytes,
                    part);
        made += part;
    }
    decoded.naxis2 = naxis2;
    decoded.row_bytes = row_bytes;
    decoded.file = std::move(file);
    return decoded;
}

}  // namespace

// Gives the file that FitsRows reads for the same input, built by the same decoder.
std::vector<std::uint8_t> FitsRowsImage(std::span<const std::uint8_t> data) {
    return DecodeFitsRows(data).file;
}

Verdict FitsRows(std::span<const std::uint8_t> data) {
    FitsRowsInput decoded = DecodeFitsRows(data);
    const std::int32_t naxis2 = decoded.naxis2;
    const std::vector<std::uint16_t> numbers = std::move(decoded.numbers);
    const std::uint16_t row_bytes = decoded.row_bytes;
    const std::vector<std::uint8_t> file = std::move(decoded.file);

    pc::dos::MemoryFiles files;
    files.Add("IMAGE.FIT", file);
    pc::dos::StringConsole console;
    pc::dos::Runtime dos(files, console);
    fits::FitsReader reader(dos);
    // As long as a row and a little more: a write past the row shows in the spare bytes, and
    // one past the buffer trips the address sanitizer.
    std::vector<std::uint8_t> buffer(std::size_t{row_bytes} + 16);
    const std::vector<std::uint8_t> untouched(buffer.size(), kUntouched);
    Verdict verdict;
    bool cut_row_read = false;
    const int exit_code = dos.Execute([&] {
        reader.InitFitsReader();
        if (!reader.ReadFitsHeader("IMAGE.FIT")) {
            verdict = "a valid header was refused";
            return;
        }
        // With 100 rows, word 2 is row 1 and word 0 is row -1; 0x8001 is row 100 and 0x8000 is row
        // 101, just past the end.
        for (const std::uint16_t word : numbers) {
            // Numbers near both ends of the rows: the high bit counts back from the last row.
            const std::int64_t wide = (word & 0x8000) != 0
                                          ? std::int64_t{naxis2} + 1 - (word & 0x7FFF)
                                          : std::int64_t{word & 0x7FFF} - 1;
            // Counting back from an extreme NAXIS2 can leave 32 bits: 2147483647 + 1 is brought
            // back to 2147483647.
            const auto n =
                static_cast<std::int32_t>(std::clamp<std::int64_t>(wide, INT32_MIN, INT32_MAX));
            std::memset(buffer.data(), kUntouched, buffer.size());
            const bool in_range = n >= 1 && n <= naxis2;
            // Computed only for a row in range, since n - 1 would otherwise be negative and turn
            // into a huge unsigned offset.
            const std::uint64_t start =
                in_range ? fits::kFitsBlockBytes + static_cast<std::uint64_t>(n - 1) * row_bytes
                         : 0;
            // Set before the read because a runtime error skips the rest of the lambda; the flag
            // then tells the code after Execute to expect exit code 100. With rows of 100 bytes
            // and 250 data bytes, row 3 would end at 3180 in a file of 3130 bytes.
            cut_row_read = in_range && row_bytes != 0 && start + row_bytes > file.size();
            const bool got = reader.ReadFitsRow(n, buffer);
            if (got != in_range) {
                verdict = "row " + std::to_string(n) + (got ? " read" : " refused");
                return;
            }
            if (cut_row_read) {
                verdict = "row " + std::to_string(n) + " past the end of the file was read";
                return;
            }
            // The row's bytes as they stand in the file, and nothing written beyond them.
            const std::size_t filled = in_range ? row_bytes : 0;
            if (filled > 0 &&
                std::memcmp(buffer.data(), file.data() + static_cast<std::size_t>(start), filled) !=
                    0) {
                verdict = "row " + std::to_string(n) + " differs from the file's bytes";
                return;
            }
            if (std::memcmp(buffer.data() + filled, untouched.data(), buffer.size() - filled) !=
                0) {
                verdict = "row " + std::to_string(n) + " wrote beyond its bytes";
                return;
            }
        }
        reader.CloseFits();
    });
    if (!verdict.empty()) return verdict;
    // Reached with the flag set only if the read of the cut row did not return, so it must have
    // ended in error 100, reported at ReadFitsRow.
    if (cut_row_read) {
        if (exit_code != 100)
            return "a row cut short ended with exit code " + std::to_string(exit_code);
        if (console.error() != "Runtime error 100 at ReadFitsRow.\n")
            return "report: " + console.error();
    } else if (exit_code != 0) {
        return "ended with exit code " + std::to_string(exit_code);
    }
    return {};
}

}  // namespace fuzz
