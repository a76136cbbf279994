/*
 * Cuts a byte stream into lines and serves a fixed string as standard input through the same
 * splitter. Feed stops after one LF, so its caller passes the remaining bytes again; Finish gives
 * the text left without an LF.
 */
#include "pc/dos/console.h"

namespace pc::dos {

std::size_t LineSplitter::Feed(std::string_view bytes, bool& complete, std::string& line) {
    complete = false;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const char ch = bytes[i++];
        if (ch == '\n') {
            line = std::move(pending_);
            pending_.clear();
            length_ = 0;
            // A CR still held here belongs to the line end and is dropped: "ab\r\n" gives "ab",
            // while "a\rb\n" keeps its CR.
            cr_pending_ = false;
            complete = true;
            return i;
        }
        // A CR counts as text unless the LF follows it; hold it back until the next byte.
        if (cr_pending_) {
            if (length_ < kMaxLine) pending_.push_back('\r');
            ++length_;
            cr_pending_ = false;
        }
        if (ch == '\r') {
            cr_pending_ = true;
            continue;
        }
        if (length_ < kMaxLine) pending_.push_back(ch);
        ++length_;
    }
    return i;
}

std::optional<std::string> LineSplitter::Finish() {
    if (cr_pending_) {
        if (length_ < kMaxLine) pending_.push_back('\r');
        ++length_;
        cr_pending_ = false;
    }
    // Input that ended in LF has length 0 here, so no extra empty line follows it. A lone CR at
    // the end makes a line of one character.
    if (length_ == 0) return std::nullopt;
    std::string line = std::move(pending_);
    pending_.clear();
    length_ = 0;
    return line;
}

Console::ReadResult StringConsole::ReadLine(std::string& line) {
    if (fail_reads) return ReadResult::kError;
    while (position_ < input_.size()) {
        bool complete = false;
        position_ += splitter_.Feed(std::string_view(input_).substr(position_), complete, line);
        if (complete) return ReadResult::kLine;
    }
    if (auto last = splitter_.Finish()) {
        line = std::move(*last);
        return ReadResult::kLine;
    }
    line.clear();
    return ReadResult::kEnd;
}

bool StringConsole::Write(std::string_view text) {
    if (fail_writes) return false;
    output_ += text;
    return true;
}

}  // namespace pc::dos
