// Rows that change only their first pixels. The row reader says how many leading pixels of
// RowBuffer a row may have changed; the rest, the row's tail, is as the row before left it.
// A tail that stays the same through several rows is worked out once and added once for all
// of them, so that rows of a few coded bytes under a wide header cost what their pixels do,
// not a width each. The levels pass and the painting keep the tail in their own form (pixel
// values, shares per screen column); the rule of when a tail starts and for how many rows it
// stands is this one.
#pragma once

#include <algorithm>
#include <cstdint>

namespace core {

class UnchangedTail {
public:
    // Rows of `width` pixels; no tail yet.
    explicit UnchangedTail(std::uint32_t width) : width_(width), start_(width) {}

    // The row just read, of which the first `changed` pixels may differ from the row before.
    // A new tail starts at `changed` when the row writes into the old one, or when working on
    // the unchanged pixels before it one by one has cost a width since it began (so a mix of
    // long and short rows costs about one width per row at worst, shared out): the old one is
    // first added for its rows through `add(start, rows)`, then the new one taken from
    // RowBuffer through `take(start)`. Answers the pixels before the tail, those the caller
    // works on one by one for this row.
    template <typename Add, typename Take>
    std::uint32_t NextRow(std::uint32_t changed, Add&& add, Take&& take) {
        changed = std::min(width_, changed);
        // Rare: whole rows never start a tail, short ones at most once per width they save.
        if (changed > start_ || surplus_ > width_) [[unlikely]] {
            Flush(add);
            start_ = changed;
            take(start_);
            surplus_ = 0;
        }
        surplus_ += start_ - changed;
        ++rows_;
        return start_;
    }

    // Adds the tail for the rows it has stood through since it was last added, if any, through
    // `add(start, rows)`.
    template <typename Add>
    void Flush(Add&& add) {
        if (rows_ != 0) add(start_, rows_);
        rows_ = 0;
    }

private:
    std::uint32_t width_;
    std::uint32_t start_;        // pixels from here on form the tail
    std::uint32_t rows_ = 0;     // rows the tail has stood through, not yet added
    std::uint64_t surplus_ = 0;  // unchanged pixels worked on one by one since it began
};

}  // namespace core
