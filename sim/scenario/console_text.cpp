// Following the console's visible text for a scenario; see console_text.h.
#include "scenario/console_text.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace sim::scenario {
namespace {

constexpr size_t kTrimAbove = 1024 * 1024; // text kept before trimming is considered
constexpr size_t kKeptTail = 64 * 1024;    // text always kept behind the end
constexpr size_t kSavedTail = 4096;        // text before the cursor a reset hands on

// Where a search for `needle` must start so that it finds every occurrence ending at or after
// `fresh` (the first new character), and none already seen.
size_t search_start(size_t fresh, size_t floor, const std::string &needle) {
    // One character short of a whole needle: with fresh 10 and a three-character needle the search
    // starts at 8, so a match must include character 10 or a later one. The floor then keeps the
    // wanted text from matching what an earlier wait consumed.
    size_t overlap = needle.size() - 1;
    size_t start = fresh > overlap ? fresh - overlap : 0;
    return std::max(start, floor);
}

std::string escaped(const std::string &text, bool quote) {
    std::string out;
    // Read as unsigned so that UTF-8 bytes from 0x80 up fail the control-character test and pass
    // through unchanged.
    for (unsigned char c : text) {
        if (quote && (c == '"' || c == '\\')) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n' && quote) {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t' && quote) {
            out += "\\t";
        } else if (c < 0x20 && c != '\t') {
            char code[8];
            std::snprintf(code, sizeof code, "\\u%04x", c);
            out += code;
        } else if (c == 0x7f) {
            out += "\\u007f";
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

bool ConsoleText::feed(const uint8_t *data, size_t len) {
    // An index into text_, so scan() has to use it before trim() erases from the front and shifts
    // every index.
    size_t fresh = text_.size();
    for (size_t i = 0; i < len; ++i) {
        char c = static_cast<char>(data[i]);
        switch (escape_) {
        case Escape::none:
            if (c == '\033') {
                escape_ = Escape::escape;
            } else {
                append_visible(c);
            }
            break;
        case Escape::escape:
            // Any other byte completes a two-byte escape and is dropped with it.
            escape_ = c == '['                                                     ? Escape::csi
                      : (c == ']' || c == 'P' || c == 'X' || c == '^' || c == '_') ? Escape::string
                                                                                   : Escape::none;
            break;
        case Escape::csi:
            // Parameter bytes lie below this range: in ESC [ 2 K the 2 is skipped and the K ends
            // the sequence.
            if (c >= 0x40 && c <= 0x7e) {
                escape_ = Escape::none;
            }
            break;
        case Escape::string:
            if (c == '\a') {
                escape_ = Escape::none;
            } else if (c == '\033') {
                escape_ = Escape::string_escape;
            }
            break;
        case Escape::string_escape:
            escape_ = c == '\\' ? Escape::none : Escape::string;
            break;
        }
    }
    bool event = scan(fresh);
    trim();
    return event;
}

void ConsoleText::append_visible(char c) {
    // Escape sequences don't reach this method, so one between '\r' and '\n' doesn't split the
    // pair. For "\r\r\n" the first '\r' is stored when the second arrives, and the second merges
    // into the '\n'.
    if (pending_cr_) {
        pending_cr_ = false;
        if (c == '\n') {
            text_ += '\n';
            return;
        }
        text_ += '\r';
    }
    if (c == '\r') {
        pending_cr_ = true;
    } else {
        text_ += c;
    }
}

// Looks for the wanted text and the fail texts in what came from `fresh` on (relative offsets).
bool ConsoleText::scan(size_t fresh) {
    bool event = false;
    if (!wanted_.empty() && !wanted_found_) {
        size_t pos = text_.find(wanted_, search_start(fresh, cursor_ - base_, wanted_));
        if (pos != std::string::npos) {
            wanted_found_ = true;
            // Kept as an absolute offset, so it stays right when trim() moves base_ before take()
            // is called.
            wanted_end_ = base_ + pos + wanted_.size();
            event = true;
        }
    }
    if (fail_found_ == nullptr) {
        for (const std::string &fail : fail_texts_) {
            // The skip isn't remembered: a later want() scans again from the cursor and can still
            // report this text if it ends beyond there.
            if (!wanted_.empty() && wanted_.find(fail) != std::string::npos) {
                continue;
            }
            if (text_.find(fail, search_start(fresh, 0, fail)) != std::string::npos) {
                fail_found_ = &fail;
                event = true;
                break;
            }
        }
    }
    return event;
}

// Drops text that no reader needs any more: everything before the cursor but a tail.
void ConsoleText::trim() {
    if (text_.size() <= kTrimAbove) {
        return;
    }
    size_t tail = kKeptTail;
    for (const std::string &fail : fail_texts_) {
        // A fail text split over two pieces needs its beginning still in text_ when its end
        // arrives.
        tail = std::max(tail, fail.size());
    }
    // Limited by the cursor, so base_ can't pass it and cursor_ - base_ stays a valid index. With
    // 1,100,000 characters and the cursor at index 1,000, just 1,000 are dropped, and the text
    // stays above the threshold until the cursor moves.
    size_t drop = std::min<size_t>(cursor_ - base_, text_.size() - tail);
    text_.erase(0, drop);
    base_ += drop;
}

void ConsoleText::want(const std::string &text) {
    wanted_ = text;
    wanted_found_ = false;
    if (!text.empty()) {
        scan(cursor_ - base_);
    }
}

bool ConsoleText::take() {
    if (!wanted_found_) {
        return false;
    }
    // Moves to the end of the match, not of the text, so output that came after it is left for the
    // next wait.
    cursor_ = wanted_end_;
    wanted_.clear();
    wanted_found_ = false;
    return true;
}

void ConsoleText::set_fail_texts(std::vector<std::string> texts) {
    fail_texts_ = std::move(texts);
    // fail_found_ points into the vector just replaced, so it must not outlive it.
    fail_found_ = nullptr;
}

std::string ConsoleText::since_cursor() const {
    return text_.substr(cursor_ - base_);
}

std::vector<std::string> ConsoleText::last_lines(size_t count, bool since_cursor) const {
    std::vector<std::string> lines;
    size_t first = since_cursor ? cursor_ - base_ : 0;
    size_t end = text_.size();
    if (end > first && text_[end - 1] == '\n') {
        --end; // the last line is complete: no empty line after it
    }
    while (lines.size() < count && end > first) {
        size_t start = text_.rfind('\n', end - 1);
        // A line that began before first is cut there. For "a\nb\n" the first pass takes "b" from
        // index 2 and the second finds no newline and takes "a" from 0.
        start = start == std::string::npos || start < first ? first : start + 1;
        lines.push_back(text_.substr(start, end - start));
        if (start == first) {
            break;
        }
        end = start - 1;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

std::string ConsoleText::save() const {
    size_t cursor = cursor_ - base_;
    // With the cursor at index 10,000 the text is saved from 5,904 and the cursor is written as
    // 4,096, its place in the saved part.
    size_t from = cursor > kSavedTail ? cursor - kSavedTail : 0;
    std::ostringstream out;
    out << static_cast<int>(escape_) << ' ' << (pending_cr_ ? 1 : 0) << ' ' << cursor - from << '\n'
        << text_.substr(from);
    return out.str();
}

void ConsoleText::restore(const std::string &saved) {
    std::istringstream in(saved);
    int escape = 0, pending = 0;
    size_t cursor = 0;
    in >> escape >> pending >> cursor;
    // Takes just the newline that ends the header, so text that itself starts with blanks or
    // newlines is kept whole.
    in.get();
    escape_ = static_cast<Escape>(escape);
    pending_cr_ = pending != 0;
    // On an empty string tellg() gives -1, which becomes a huge size_t and selects the empty text
    // below.
    size_t header = static_cast<size_t>(in.tellg());
    text_ = header <= saved.size() ? saved.substr(header) : "";
    base_ = 0;
    cursor_ = std::min(cursor, text_.size());
    wanted_.clear();
    wanted_found_ = false;
}

std::string quoted(const std::string &text) {
    return "\"" + escaped(text, true) + "\"";
}

std::string printable(const std::string &line) {
    return escaped(line, false);
}

} // namespace sim::scenario
