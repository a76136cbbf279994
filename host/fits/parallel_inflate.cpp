#include "host/fits/parallel_inflate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

#include <zlib.h>

#include "host/checksums.h"
#include "host/fits/band_workers.h"
#include "host/posix.h"

namespace host {

namespace {

// How far back a deflate block may copy from, and the longest copy.
constexpr std::size_t kWindow = 32768;
constexpr std::size_t kLongestCopy = 258;
constexpr std::uint64_t kNoStop = std::numeric_limits<std::uint64_t>::max();

// ---- The compressed bits -------------------------------------------------------------------

// The file read into a buffer that slides along it, its bits taken from the low end of a
// 64-bit register that is refilled a whole byte at a time. Bits above the count in the
// register are the stream's next bits or zero, so a refill may OR the next bytes over them.
class BitInput {
public:
    BitInput(int fd, std::uint64_t file_bytes)
        : fd_(fd), file_bytes_(file_bytes), buffer_(kBufferBytes + 8) {}

    // Goes to bit `bit` of the file.
    void Seek(std::uint64_t bit) {
        const std::uint64_t byte = bit / 8;
        if (byte >= base_ && byte + 8 <= base_ + have_) {
            pos_ = static_cast<std::size_t>(byte - base_);
        } else {
            base_ = byte;
            have_ = pos_ = 0;
            Load();
        }
        register_ = 0;
        bits_ = 0;
        beyond_ = 0;
        (void)Refill();
        Drop(static_cast<unsigned>(bit & 7));
    }

    // The bit that is taken next, counted from the file's start.
    std::uint64_t position() const { return (base_ + pos_) * 8 - bits_; }

    // Whether bits were taken from beyond the file's end (the stream is cut there).
    bool past_end() const { return position() > file_bytes_ * 8; }

    // At least 56 bits in the register; false when the file cannot be read or the stream has
    // run more than 8 bytes beyond the file's end.
    bool Refill() {
        if (pos_ + 8 <= have_) [[likely]] {
            std::uint64_t next = 0;
            std::memcpy(&next, buffer_.data() + pos_, 8);
            register_ |= next << bits_;
            pos_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return true;
        }
        return SlowRefill();
    }

    std::uint64_t bits() const { return register_; }

    unsigned count() const { return bits_; }

    void Drop(unsigned n) {
        register_ >>= n;
        bits_ -= n;
    }

    // The next `n` bits (at most 32, and no more than the register holds), taken.
    std::uint32_t Take(unsigned n) {
        const auto value = static_cast<std::uint32_t>(register_ & ((std::uint64_t{1} << n) - 1));
        Drop(n);
        return value;
    }

    // To the next byte boundary.
    void Align() { Drop(bits_ & 7); }

    // The file's bytes from `byte` on, as many as the buffer holds from there (after reading
    // them if it did not).
    std::span<const std::uint8_t> BytesFrom(std::uint64_t byte) {
        if (byte < base_ || byte + 8 > base_ + have_) {
            base_ = byte;
            have_ = pos_ = 0;
            register_ = 0;
            bits_ = 0;
            Load();
        }
        const auto from = static_cast<std::size_t>(byte - base_);
        return {buffer_.data() + from, have_ - from};
    }

private:
    static constexpr std::size_t kBufferBytes = std::size_t{1} << 17;

    // Moves the bytes not yet taken to the buffer's front and reads on after them.
    void Load() {
        if (base_ + have_ >= file_bytes_) return;
        const std::size_t keep = have_ > pos_ ? have_ - pos_ : 0;
        std::memmove(buffer_.data(), buffer_.data() + pos_, keep);
        base_ += pos_;
        pos_ = 0;
        have_ = keep;
        const auto want = static_cast<std::size_t>(
            std::min<std::uint64_t>(kBufferBytes - have_, file_bytes_ - base_ - have_));
        const ssize_t got = ReadAt(fd_, buffer_.data() + have_, want, base_ + have_);
        if (got < 0) failed_ = true;
        have_ += static_cast<std::size_t>(std::max<ssize_t>(got, 0));
        // A file that ends first ends here, whatever it was said to be.
        if (got < static_cast<ssize_t>(want)) file_bytes_ = base_ + have_;
    }

    bool SlowRefill() {
        Load();
        if (failed_) return false;
        if (pos_ + 8 <= have_) return Refill();
        while (bits_ < 56) {
            std::uint64_t byte = 0;
            if (pos_ < have_) {
                byte = buffer_[pos_];
            } else {
                ++beyond_;
            }
            ++pos_;
            register_ |= byte << bits_;
            bits_ += 8;
        }
        return beyond_ <= 8;
    }

    int fd_;
    std::uint64_t file_bytes_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t base_ = 0;  // the file's byte at buffer_[0]
    std::size_t have_ = 0;    // bytes in the buffer
    std::size_t pos_ = 0;     // the next byte to go into the register
    std::uint64_t register_ = 0;
    unsigned bits_ = 0;
    unsigned beyond_ = 0;  // zero bytes taken from beyond the file's end
    bool failed_ = false;
};

// ---- Prefix codes --------------------------------------------------------------------------

// An entry of a decoding table: the bits of the code it stands for (beyond the root's, in a
// second-level table), what it is, a count of extra bits and a value.
enum Kind : std::uint32_t { kLiteral, kBase, kEnd, kSecond, kInvalid };

constexpr std::uint32_t Entry(Kind kind, unsigned extra, unsigned length, unsigned value) {
    return value << 16 | extra << 12 | static_cast<std::uint32_t>(kind) << 8 | length;
}

constexpr unsigned LengthOf(std::uint32_t entry) {
    return entry & 0xFF;
}

constexpr Kind KindOf(std::uint32_t entry) {
    return static_cast<Kind>((entry >> 8) & 0xF);
}

constexpr unsigned ExtraOf(std::uint32_t entry) {
    return (entry >> 12) & 0xF;
}

constexpr unsigned ValueOf(std::uint32_t entry) {
    return entry >> 16;
}

constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                       15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                       67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint16_t, 30> kDistanceBase = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<std::uint8_t, 30> kDistanceExtra = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                         4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                         9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

enum class Alphabet : std::uint8_t { kCodeLengths, kLiterals, kDistances };

std::uint32_t Meaning(Alphabet alphabet, unsigned symbol) {
    switch (alphabet) {
    case Alphabet::kCodeLengths: return Entry(kLiteral, 0, 0, symbol);
    case Alphabet::kLiterals:
        if (symbol < 256) return Entry(kLiteral, 0, 0, symbol);
        if (symbol == 256) return Entry(kEnd, 0, 0, 0);
        if (symbol < 286) {
            return Entry(kBase, kLengthExtra[symbol - 257], 0, kLengthBase[symbol - 257]);
        }
        return Entry(kInvalid, 0, 0, 0);
    case Alphabet::kDistances:
        if (symbol < 30) return Entry(kBase, kDistanceExtra[symbol], 0, kDistanceBase[symbol]);
        return Entry(kInvalid, 0, 0, 0);
    }
    return Entry(kInvalid, 0, 0, 0);
}

constexpr unsigned kLongestCode = 15;

// A table for decoding one prefix code: 2^root entries by the code's first `root` bits, and
// second-level tables for the longer codes.
class CodeTable {
public:
    explicit CodeTable(unsigned root) : root_(root), entries_(std::size_t{1} << root) {}

    // Makes the table of the code of `lengths`. False when they are no code: more codes of a
    // length than there is room for, or room left over, which only a distance code of no
    // code or of one code of one bit may leave.
    bool Build(std::span<const std::uint8_t> lengths, Alphabet alphabet) {
        std::array<unsigned, kLongestCode + 1> count = {};
        for (const std::uint8_t length : lengths)
            ++count[length];
        count[0] = 0;
        int left = 1;
        for (unsigned length = 1; length <= kLongestCode; ++length) {
            left = left * 2 - static_cast<int>(count[length]);
            if (left < 0) return false;
        }
        if (left > 0) {
            unsigned codes = 0;
            for (unsigned length = 1; length <= kLongestCode; ++length)
                codes += count[length];
            const bool sparse_distances =
                alphabet == Alphabet::kDistances && (codes == 0 || (codes == 1 && count[1] == 1));
            if (!sparse_distances) return false;
        }
        std::array<unsigned, kLongestCode + 2> next = {};
        for (unsigned length = 1, code = 0; length <= kLongestCode; ++length) {
            code = (code + count[length - 1]) << 1;
            next[length] = code;
        }
        const std::size_t size = std::size_t{1} << root_;
        const std::uint32_t invalid = Entry(kInvalid, 0, 1, 0);
        std::fill_n(entries_.begin(), size, invalid);
        std::array<std::uint16_t, 320> reversed = {};
        std::array<std::uint8_t, 1024> deepest = {};
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) continue;
            unsigned code = next[length]++;
            unsigned turned = 0;
            for (unsigned bit = 0; bit < length; ++bit, code >>= 1)
                turned = turned << 1 | (code & 1);
            reversed[symbol] = static_cast<std::uint16_t>(turned);
            if (length > root_) {
                std::uint8_t& deep = deepest[turned & (size - 1)];
                deep = std::max<std::uint8_t>(deep, static_cast<std::uint8_t>(length - root_));
            }
        }
        std::size_t end = size;
        for (std::size_t first = 0; first < size; ++first)
            end += deepest[first] == 0 ? 0 : std::size_t{1} << deepest[first];
        if (entries_.size() < end) entries_.resize(end);
        end = size;
        for (std::size_t first = 0; first < size; ++first) {
            if (deepest[first] == 0) continue;
            entries_[first] = Entry(kSecond, deepest[first], root_, static_cast<unsigned>(end));
            std::fill_n(entries_.begin() + static_cast<std::ptrdiff_t>(end),
                        std::size_t{1} << deepest[first], invalid);
            end += std::size_t{1} << deepest[first];
        }
        for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
            const unsigned length = lengths[symbol];
            if (length == 0) continue;
            const unsigned turned = reversed[symbol];
            const std::uint32_t meaning = Meaning(alphabet, static_cast<unsigned>(symbol));
            if (length <= root_) {
                for (std::size_t at = turned; at < size; at += std::size_t{1} << length)
                    entries_[at] = meaning | length;
                continue;
            }
            const std::uint32_t second = entries_[turned & (size - 1)];
            const unsigned rest = length - root_;
            const std::size_t span = std::size_t{1} << ExtraOf(second);
            for (std::size_t at = turned >> root_; at < span; at += std::size_t{1} << rest)
                entries_[ValueOf(second) + at] = meaning | rest;
        }
        return true;
    }

    // The entry of the code at the low end of `input`'s register, its bits taken.
    std::uint32_t Decode(BitInput& input) const {
        std::uint32_t entry = entries_[input.bits() & ((std::uint64_t{1} << root_) - 1)];
        if (KindOf(entry) == kSecond) [[unlikely]] {
            input.Drop(root_);
            entry = entries_[ValueOf(entry) +
                             (input.bits() & ((std::uint64_t{1} << ExtraOf(entry)) - 1))];
        }
        input.Drop(LengthOf(entry));
        return entry;
    }

private:
    unsigned root_;
    std::vector<std::uint32_t> entries_;
};

// ---- Blocks --------------------------------------------------------------------------------

enum class Stop : std::uint8_t {
    kBoundary,  // at the first block boundary at or after the bit asked for
    kFinal,     // the stream's last block ended
    kDamaged,   // bits that are no deflate stream
    kCut,       // the file ended first, or could not be read
    kSpent,     // more symbols than the run may make
};

// Deflate blocks decoded into symbols of type T: bytes, or with 16 bits the bytes and 2^15
// marks beside them (256 + i stands for byte i of the unknown 32 KiB before the first block).
// The symbols go into a buffer after the 32 KiB before them, which slides along as it fills.
template <typename T>
class Inflater {
public:
    explicit Inflater(BitInput& input)
        : input_(input),
          out_(kWindow + kRoom + 16),
          literals_(10),
          distances_(8),
          lengths_(7),
          fixed_literals_(9),
          fixed_distances_(5) {
        std::array<std::uint8_t, 288> fixed = {};
        std::fill_n(fixed.begin(), 144, 8);
        std::fill_n(fixed.begin() + 144, 112, 9);
        std::fill_n(fixed.begin() + 256, 24, 7);
        std::fill_n(fixed.begin() + 280, 8, 8);
        fixed_literals_.Build(fixed, Alphabet::kLiterals);
        std::fill_n(fixed.begin(), 32, 5);
        fixed_distances_.Build(std::span(fixed).first(32), Alphabet::kDistances);
    }

    // Begins anew after `window`, the kWindow symbols before the first block, of which the
    // last `reach` may be copied from.
    void Start(const T* window, std::size_t reach) {
        std::copy_n(window, kWindow, out_.begin());
        pos_ = fresh_ = kWindow;
        made_ = 0;
        reach_ = reach;
    }

    // Decodes blocks from the input's position until the first block boundary at or after bit
    // `stop`, or the last block; `flush(symbols, count)` is given every symbol made, in order.
    // A run that makes more than `most` symbols is given up.
    template <typename Flush>
    Stop Run(std::uint64_t stop, Flush&& flush, std::uint64_t most = kNoStop) {
        most_ = most;
        for (;;) {
            if (!input_.Refill()) return Stop::kCut;
            const bool last = input_.Take(1) != 0;
            const std::uint32_t type = input_.Take(2);
            Stop ended = Stop::kBoundary;
            if (type == 0) {
                ended = Stored(flush);
            } else if (type == 1) {
                ended = Codes(fixed_literals_, fixed_distances_, flush);
            } else if (type == 2) {
                ended = ReadCodes() ? Codes(literals_, distances_, flush) : Stop::kDamaged;
            } else {
                ended = Stop::kDamaged;
            }
            if (ended != Stop::kBoundary) return ended;
            if (input_.past_end()) return Stop::kCut;
            if (last || input_.position() >= stop) {
                flush(out_.data() + fresh_, pos_ - fresh_);
                fresh_ = pos_;
                return last ? Stop::kFinal : Stop::kBoundary;
            }
            if (made_ > most_) return Stop::kSpent;
        }
    }

    // Symbols made since Start.
    std::uint64_t made() const { return made_; }

    // The last kWindow symbols, of the window given to Start as far as fewer were made.
    const T* tail() const { return out_.data() + pos_ - kWindow; }

    // Whether the input's bits from here begin a block whose codes can be read (the input is
    // left anywhere).
    bool CodesReadable() {
        if (!input_.Refill()) return false;
        if (input_.Take(3) != 4) return false;  // not last, type 2
        return ReadCodes();
    }

private:
    static constexpr std::size_t kRoom = std::size_t{1} << 16;

    template <typename Flush>
    void MakeRoom(Flush& flush) {
        flush(out_.data() + fresh_, pos_ - fresh_);
        std::copy(out_.begin() + static_cast<std::ptrdiff_t>(pos_ - kWindow),
                  out_.begin() + static_cast<std::ptrdiff_t>(pos_), out_.begin());
        pos_ = fresh_ = kWindow;
    }

    template <typename Flush>
    Stop Stored(Flush& flush) {
        input_.Align();
        if (!input_.Refill()) return Stop::kCut;
        const std::uint32_t length = input_.Take(16);
        if ((input_.Take(16) ^ 0xFFFF) != length) return Stop::kDamaged;
        for (std::uint32_t done = 0; done < length; ++done) {
            if (input_.count() < 8 && !input_.Refill()) return Stop::kCut;
            if (pos_ >= kWindow + kRoom) {
                MakeRoom(flush);
                if (made_ + done > most_) return Stop::kSpent;
            }
            out_[pos_++] = static_cast<T>(input_.Take(8));
        }
        made_ += length;
        return Stop::kBoundary;
    }

    // The codes of a block of codes of its own.
    bool ReadCodes() {
        constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                         11, 4,  12, 3, 13, 2, 14, 1, 15};
        if (!input_.Refill()) return false;
        const unsigned literal_count = input_.Take(5) + 257;
        const unsigned distance_count = input_.Take(5) + 1;
        const unsigned length_count = input_.Take(4) + 4;
        if (literal_count > 286 || distance_count > 30) return false;
        std::array<std::uint8_t, 19> code_lengths = {};
        for (unsigned k = 0; k < length_count; ++k) {
            if (input_.count() < 3 && !input_.Refill()) return false;
            code_lengths[kOrder[k]] = static_cast<std::uint8_t>(input_.Take(3));
        }
        if (!lengths_.Build(code_lengths, Alphabet::kCodeLengths)) return false;
        std::array<std::uint8_t, 286 + 30> lengths = {};
        const unsigned total = literal_count + distance_count;
        for (unsigned k = 0; k < total;) {
            if (!input_.Refill()) return false;
            const std::uint32_t entry = lengths_.Decode(input_);
            if (KindOf(entry) == kInvalid) return false;
            const unsigned symbol = ValueOf(entry);
            if (symbol < 16) {
                lengths[k++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            unsigned repeat = 0;
            if (symbol == 16) {
                if (k == 0) return false;
                value = lengths[k - 1];
                repeat = 3 + input_.Take(2);
            } else if (symbol == 17) {
                repeat = 3 + input_.Take(3);
            } else {
                repeat = 11 + input_.Take(7);
            }
            if (k + repeat > total) return false;
            std::fill_n(lengths.begin() + k, repeat, value);
            k += repeat;
        }
        if (lengths[256] == 0) return false;
        return literals_.Build(std::span(lengths).first(literal_count), Alphabet::kLiterals) &&
               distances_.Build(std::span(lengths).subspan(literal_count, distance_count),
                                Alphabet::kDistances);
    }

    template <typename Flush>
    Stop Codes(const CodeTable& literals, const CodeTable& distances, Flush& flush) {
        T* out = out_.data();
        for (;;) {
            if (pos_ > kWindow + kRoom - kLongestCopy) {
                MakeRoom(flush);
                if (made_ > most_) return Stop::kSpent;
            }
            if (!input_.Refill()) return Stop::kCut;
            const std::uint32_t entry = literals.Decode(input_);
            const Kind kind = KindOf(entry);
            if (kind == kLiteral) {
                out[pos_++] = static_cast<T>(ValueOf(entry));
                ++made_;
                continue;
            }
            if (kind == kEnd) return Stop::kBoundary;
            if (kind != kBase) return Stop::kDamaged;
            const std::size_t length = ValueOf(entry) + input_.Take(ExtraOf(entry));
            const std::uint32_t far = distances.Decode(input_);
            if (KindOf(far) != kBase) return Stop::kDamaged;
            const std::size_t distance = ValueOf(far) + input_.Take(ExtraOf(far));
            if (distance > reach_ + made_) return Stop::kDamaged;
            Copy(out + pos_, distance, length);
            pos_ += length;
            made_ += length;
        }
    }

    // `length` symbols from `distance` back, the copy running over what it makes; up to 8
    // bytes beyond the copy may be written.
    static void Copy(T* to, std::size_t distance, std::size_t length) {
        const T* from = to - distance;
        constexpr std::size_t kStep = 8 / sizeof(T);
        if (distance >= kStep) {
            for (std::size_t done = 0; done < length; done += kStep)
                std::memcpy(to + done, from + done, 8);
            return;
        }
        for (std::size_t done = 0; done < length; ++done)
            to[done] = from[done];
    }

    BitInput& input_;
    std::vector<T> out_;
    std::size_t pos_ = kWindow;    // where the next symbol goes
    std::size_t fresh_ = kWindow;  // the first symbol not yet flushed
    std::uint64_t made_ = 0;
    std::uint64_t most_ = kNoStop;
    std::size_t reach_ = 0;
    CodeTable literals_;
    CodeTable distances_;
    CodeTable lengths_;
    CodeTable fixed_literals_;
    CodeTable fixed_distances_;
};

// ---- The member ----------------------------------------------------------------------------

// What pass 1 learned of a run of blocks.
struct Piece {
    bool found = false;
    std::uint64_t start = 0;  // bits
    std::uint64_t end = 0;
    std::uint64_t length = 0;  // content bytes
    bool last = false;         // its last block is the stream's
    std::vector<std::uint16_t> tail;
};

// The bytes of the gzip header at the file's start; 0 when it is not one this way reads.
std::size_t HeaderBytes(int fd, std::uint64_t file_bytes) {
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(file_bytes, 1 << 16)));
    const auto got =
        static_cast<std::size_t>(std::max<ssize_t>(ReadAt(fd, head.data(), head.size(), 0), 0));
    // Flag 2 (a checksum of the header) is left to the stream, which checks it.
    constexpr std::uint8_t kText = 1, kExtra = 4, kName = 8, kComment = 16;
    if (got < 10 || head[0] != 0x1F || head[1] != 0x8B || head[2] != 8) return 0;
    const std::uint8_t flags = head[3];
    if ((flags & ~(kText | kExtra | kName | kComment)) != 0) return 0;
    std::size_t at = 10;
    if ((flags & kExtra) != 0) {
        if (at + 2 > got) return 0;
        at += 2 + (head[at] | std::size_t{head[at + 1]} << 8);
    }
    for (const std::uint8_t field : {kName, kComment}) {
        if ((flags & field) == 0) continue;
        while (at < got && head[at] != 0)
            ++at;
        if (at >= got) return 0;
        ++at;
    }
    return at < got ? at : 0;
}

std::uint64_t Bytes(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t k = count; k-- > 0;)
        value = value << 8 | bytes[at + k];
    return value;
}

class MemberInflation {
public:
    MemberInflation(int fd, std::uint64_t file_bytes, const ParallelInflate& how,
                    std::size_t header)
        : fd_(fd), file_bytes_(file_bytes), how_(how), first_(header * std::uint64_t{8}) {
        const std::uint64_t data = file_bytes - header;
        const unsigned workers = std::max(1u, how.workers);
        piece_bytes_ = how.piece_bytes != 0
                           ? how.piece_bytes
                           : std::max<std::uint64_t>(kLeastPiece, data / (workers * 4ULL));
        const std::uint64_t pieces = (data + piece_bytes_ - 1) / piece_bytes_;
        pieces_.resize(static_cast<std::size_t>(std::max<std::uint64_t>(1, pieces)));
        for (std::uint32_t mark = 0; mark < kWindow; ++mark)
            marks_[mark] = static_cast<std::uint16_t>(256 + mark);
    }

    std::optional<std::uint64_t> Run() {
        if (!LearnPieces() || !Join()) return std::nullopt;
        ResolveWindows();
        if (!Inflate()) return std::nullopt;
        return Checked();
    }

private:
    static constexpr std::uint64_t kLeastPiece = std::uint64_t{1} << 18;

    // Where piece k's search begins, in bits.
    std::uint64_t Begin(std::size_t k) const { return first_ + k * piece_bytes_ * 8; }

    // Where the piece that begins at or after Begin(k) ends: at the first block boundary from
    // the next piece's beginning on.
    std::uint64_t StopOf(std::size_t k) const {
        return k + 1 < pieces_.size() ? Begin(k + 1) : kNoStop;
    }

    static constexpr auto kNothing = [](const std::uint16_t*, std::size_t) {};

    // Pass 1 of piece k from bit `start`: its length, its end and its tail.
    static Stop Learn(Inflater<std::uint16_t>& inflater, BitInput& input, std::uint64_t start,
                      std::uint64_t stop, std::size_t reach, std::uint64_t most, Piece& piece,
                      const std::array<std::uint16_t, kWindow>& marks) {
        input.Seek(start);
        inflater.Start(marks.data(), reach);
        const Stop ended = inflater.Run(stop, kNothing, most);
        if (ended == Stop::kBoundary || ended == Stop::kFinal) {
            piece.found = true;
            piece.start = start;
            piece.end = input.position();
            piece.length = inflater.made();
            piece.last = ended == Stop::kFinal;
            piece.tail.assign(inflater.tail(), inflater.tail() + kWindow);
        }
        return ended;
    }

    // The first piece from the stream's start; every other from the first bit of its range
    // where a block of codes can be read and decoded up to the piece's end (a search that
    // tries too many places, or makes too many symbols in blocks that fail, is given up: the
    // piece is then decoded again from where the one before it ends). False once the pieces
    // found make more content than the most asked for.
    bool LearnPieces() {
        std::atomic<std::size_t> next{0};
        std::atomic<std::uint64_t> made{0};
        RunWorkers(static_cast<unsigned>(std::min<std::size_t>(how_.workers, pieces_.size())),
                   [&](unsigned) {
                       BitInput input(fd_, file_bytes_);
                       Inflater<std::uint16_t> inflater(input);
                       BitInput scan(fd_, file_bytes_);
                       for (std::size_t k; made <= how_.most_content &&
                                           (k = next.fetch_add(1)) < pieces_.size();) {
                           if (k == 0) {
                               Learn(inflater, input, first_, StopOf(0), 0, how_.most_content,
                                     pieces_[0], marks_);
                           } else {
                               Search(k, inflater, input, scan);
                           }
                           if (pieces_[k].found) made += pieces_[k].length;
                       }
                   });
        return made <= how_.most_content;
    }

    void Search(std::size_t k, Inflater<std::uint16_t>& inflater, BitInput& input, BitInput& scan) {
        // Symbols that blocks which fail may make, and places where a block's codes may be
        // read, before the search is given up: in zlib's streams the first block found is a
        // piece's, within some 30,000 places that pass the first test.
        std::uint64_t budget = std::max<std::uint64_t>(std::uint64_t{1} << 20, piece_bytes_ * 2);
        std::uint32_t places = std::uint32_t{1} << 18;
        const std::uint64_t from = Begin(k);
        const std::uint64_t to = std::min(StopOf(k), file_bytes_ * 8);
        for (std::uint64_t byte = from / 8; byte * 8 < to;) {
            const std::span<const std::uint8_t> bytes = scan.BytesFrom(byte);
            if (bytes.size() < 16) return;
            const std::size_t ahead = bytes.size() - 16;
            std::size_t k_byte = 0;
            for (; k_byte <= ahead && (byte + k_byte) * 8 < to; ++k_byte) {
                std::uint64_t word = 0;
                std::memcpy(&word, bytes.data() + k_byte, 8);
                for (unsigned shift = 0; shift < 8; ++shift) {
                    const std::uint64_t bits = word >> shift;
                    // Not the last block, of codes of its own, with counts in range.
                    if ((bits & 7) != 4 || ((bits >> 3) & 31) > 29 || ((bits >> 8) & 31) > 29) {
                        continue;
                    }
                    const std::uint64_t at = (byte + k_byte) * 8 + shift;
                    if (at < from || at >= to) continue;
                    if (places-- == 0) return;
                    input.Seek(at);
                    if (!inflater.CodesReadable()) continue;
                    const Stop ended = Learn(inflater, input, at, StopOf(k), kWindow,
                                             how_.most_content, pieces_[k], marks_);
                    if (pieces_[k].found || ended == Stop::kSpent) return;
                    if (inflater.made() >= budget) return;
                    budget -= inflater.made();
                }
            }
            byte += k_byte;
        }
    }

    // The pieces end to end from the stream's start: each must begin where the one before
    // ends; where none found does, the piece is decoded again from there.
    bool Join() {
        if (!pieces_[0].found || pieces_[0].start != first_) return false;
        chain_.push_back(std::move(pieces_[0]));
        std::size_t k = 0;
        BitInput input(fd_, file_bytes_);
        std::unique_ptr<Inflater<std::uint16_t>> again;
        std::uint64_t made = chain_.back().length;
        while (!chain_.back().last) {
            if (made > how_.most_content) return false;
            const std::uint64_t end = chain_.back().end;
            while (k + 1 < pieces_.size() && Begin(k + 1) <= end)
                ++k;
            if (pieces_[k].found && pieces_[k].start == end) {
                made += pieces_[k].length;
                chain_.push_back(std::move(pieces_[k]));
                pieces_[k].found = false;
                continue;
            }
            if (!again) again = std::make_unique<Inflater<std::uint16_t>>(input);
            Piece piece;
            Learn(*again, input, end, StopOf(k), kWindow, how_.most_content, piece, marks_);
            if (!piece.found || piece.end <= end) return false;
            made += piece.length;
            chain_.push_back(std::move(piece));
        }
        if (made > how_.most_content) return false;
        pieces_.clear();
        return true;
    }

    // The 32 KiB before each piece of the chain, from the one before it.
    void ResolveWindows() {
        windows_.assign(chain_.size() * kWindow, 0);
        offsets_.assign(chain_.size(), 0);
        for (std::size_t k = 0; k + 1 < chain_.size(); ++k) {
            const std::uint8_t* before = windows_.data() + k * kWindow;
            std::uint8_t* after = windows_.data() + (k + 1) * kWindow;
            const std::vector<std::uint16_t>& tail = chain_[k].tail;
            for (std::size_t at = 0; at < kWindow; ++at) {
                const std::uint16_t symbol = tail[at];
                after[at] = symbol < 256 ? static_cast<std::uint8_t>(symbol) : before[symbol - 256];
            }
            offsets_[k + 1] = offsets_[k] + chain_[k].length;
        }
        for (Piece& piece : chain_)
            piece.tail = {};
    }

    // Pass 2: every piece decoded into its place, after the window before it.
    bool Inflate() {
        crcs_.assign(chain_.size(), 0);
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        RunWorkers(static_cast<unsigned>(std::min<std::size_t>(how_.workers, chain_.size())),
                   [&](unsigned) {
                       BitInput input(fd_, file_bytes_);
                       Inflater<std::uint8_t> inflater(input);
                       for (std::size_t k; !failed && (k = next.fetch_add(1)) < chain_.size();) {
                           const Piece& piece = chain_[k];
                           std::uint64_t offset = offsets_[k];
                           std::uint32_t crc = 0;
                           input.Seek(piece.start);
                           inflater.Start(
                               windows_.data() + k * kWindow,
                               static_cast<std::size_t>(std::min<std::uint64_t>(offset, kWindow)));
                           const Stop ended =
                               inflater.Run(piece.last ? kNoStop : piece.end,
                                            [&](const std::uint8_t* bytes, std::size_t count) {
                                                crc = Crc32(crc, {bytes, count});
                                                if (count > 0) how_.keep(offset, bytes, count);
                                                offset += count;
                                            });
                           if (ended != (piece.last ? Stop::kFinal : Stop::kBoundary) ||
                               input.position() != piece.end || inflater.made() != piece.length) {
                               failed = true;
                           }
                           crcs_[k] = crc;
                       }
                   });
        return !failed;
    }

    // The content's size, when the trailer after the last block agrees with the content and
    // no other member follows.
    std::optional<std::uint64_t> Checked() const {
        std::uint32_t crc = crcs_[0];
        std::uint64_t size = chain_[0].length;
        for (std::size_t k = 1; k < chain_.size(); ++k) {
            crc = static_cast<std::uint32_t>(
                crc32_combine(crc, crcs_[k], static_cast<z_off_t>(chain_[k].length)));
            size += chain_[k].length;
        }
        const std::uint64_t trailer = (chain_.back().end + 7) / 8;
        std::array<std::uint8_t, 10> bytes = {};
        const ssize_t got = ReadAt(fd_, bytes.data(), bytes.size(), trailer);
        if (got < 0) return std::nullopt;
        if (got < 8 || Bytes(bytes, 0, 4) != crc || Bytes(bytes, 4, 4) != (size & 0xFFFFFFFFU)) {
            return std::nullopt;
        }
        if (got == 10 && bytes[8] == 0x1F && bytes[9] == 0x8B) return std::nullopt;
        return size;
    }

    int fd_;
    std::uint64_t file_bytes_;
    const ParallelInflate& how_;
    std::uint64_t first_;  // the first block's bit
    std::uint64_t piece_bytes_ = 0;
    std::vector<Piece> pieces_;
    std::vector<Piece> chain_;
    std::vector<std::uint8_t> windows_;
    std::vector<std::uint64_t> offsets_;
    std::vector<std::uint32_t> crcs_;
    std::array<std::uint16_t, kWindow> marks_ = {};
};

}  // namespace

std::optional<std::uint64_t> InflateInParallel(int fd, std::uint64_t file_bytes,
                                               const ParallelInflate& how) {
    const std::size_t header = HeaderBytes(fd, file_bytes);
    if (header == 0 || file_bytes < header + 8) return std::nullopt;
    return MemberInflation(fd, file_bytes, how, header).Run();
}

}  // namespace host
