/*
 * Decides from the header and the file's size whether the rows can be read straight from the file.
 * The first five cards are checked by position, the rest in one loop up to END, and the size is
 * compared once END gives the start of the data. A failed check and a failed read both answer
 * nullopt. Reading by pread leaves the descriptor's file position where it was.
 */
#include "host/fits_client/plain_image.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "host/fits_client/header_scan.h"
#include "pc/fits_units.h"

namespace host {

namespace {

constexpr std::uint64_t kBlock = pc::kFitsBlockBytes;
constexpr std::size_t kCard = 80;
constexpr std::uint64_t kMostBlocks = 100;

std::string_view Keyword(std::string_view card) {
    std::string_view keyword = card.substr(0, 8);
    while (!keyword.empty() && keyword.back() == ' ')
        keyword.remove_suffix(1);
    return keyword;
}

// The integer value of `card` when it is `keyword` = an integer.
std::optional<std::int64_t> IntegerCard(std::string_view card, std::string_view keyword) {
    if (Keyword(card) != keyword) return std::nullopt;
    return IntegerValue(ParseCardValue(card));
}

}  // namespace

std::optional<PlainImage> FindPlainImage(int fd) {
    std::string block(kBlock, ' ');
    // A short read counts as failed, so a file that ends inside its header is refused. Each read
    // overwrites the one buffer that the card views point into.
    const auto read_block = [&](std::uint64_t k) {
        return ::pread(fd, block.data(), kBlock, static_cast<off_t>(k * kBlock)) ==
               static_cast<ssize_t>(kBlock);
    };
    if (!read_block(0)) return std::nullopt;
    const auto card = [&](std::size_t c) {
        return std::string_view(block).substr(c * kCard, kCard);
    };
    // An empty optional differs from every number, so a card with another keyword or without an
    // integer value is refused here too.
    if (card(0).substr(0, 30) != "SIMPLE  =                    T" ||
        IntegerCard(card(1), "BITPIX") != 16 || IntegerCard(card(2), "NAXIS") != 2) {
        return std::nullopt;
    }
    const std::optional<std::int64_t> width = IntegerCard(card(3), "NAXIS1");
    const std::optional<std::int64_t> height = IntegerCard(card(4), "NAXIS2");
    if (!width || !height || *width < 1 || *width > 65535 || *height < 1 || *height > 65535) {
        return std::nullopt;
    }
    int bzero = 0;
    int bscale = 0;
    for (std::uint64_t k = 0; k < kMostBlocks; ++k) {
        if (k > 0 && !read_block(k)) return std::nullopt;
        // Block 0 resumes at its sixth card; a second copy of one of the first five is refused
        // below.
        for (std::size_t c = k == 0 ? 5 : 0; c < kBlock / kCard; ++c) {
            const std::string_view keyword = Keyword(card(c));
            if (keyword == "END") {
                if (bzero != 1 || bscale > 1) return std::nullopt;
                PlainImage image{.width = static_cast<std::uint16_t>(*width),
                                 .height = static_cast<std::uint16_t>(*height),
                                 .data_start = (k + 1) * kBlock};
                // Computed in 64 bits, since 65535 x 65535 x 2 does not fit in 32. A 100 x 100
                // image has 20000 bytes, padded to 7 blocks (20160); after a header of one block
                // the file must be exactly 23040 bytes.
                const std::uint64_t bytes = std::uint64_t{image.width} * image.height * 2;
                const std::uint64_t end = image.data_start + (bytes + kBlock - 1) / kBlock * kBlock;
                struct stat info = {};
                if (::fstat(fd, &info) != 0) return std::nullopt;
                const auto size = static_cast<std::uint64_t>(info.st_size);
                if (size != end) return std::nullopt;
                return image;
            }
            const bool scaling = keyword == "BZERO" || keyword == "BSCALE";
            if (keyword == "SIMPLE" || keyword == "BITPIX" || keyword.starts_with("NAXIS") ||
                keyword == "BLANK") {
                return std::nullopt;
            }
            if (!scaling) continue;
            if (keyword == "BZERO") {
                if (IntegerCard(card(c), "BZERO") != 32768) return std::nullopt;
                ++bzero;
            } else {
                if (IntegerCard(card(c), "BSCALE") != 1) return std::nullopt;
                ++bscale;
            }
        }
    }
    return std::nullopt;
}

}  // namespace host
