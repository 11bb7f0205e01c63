// What the console shows, as a scenario reads it.
//
// The board's console is a terminal stream: lines end in "\r\n" and it carries escape sequences
// (the title bar, clearing a line). A scenario matches the text a person would see: escape
// sequences (CSI, OSC and the other string sequences, two-byte escapes) are dropped and "\r\n"
// becomes "\n". The stream is fed in pieces of any size, so both rules work across pieces.
//
// Two readers share the stream. The cursor: a wait for text looks only after the end of the
// text the previous wait found, so "wait for the prompt" twice needs two prompts. The fail
// texts: each is looked for once everywhere in the stream (a text split over two pieces is
// found when its end arrives). Text well behind both readers is dropped, keeping a tail for the
// report's last lines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim::scenario {

class ConsoleText {
  public:
    // Appends console bytes. Returns true when the wanted text (want()) or a fail text has just
    // appeared, so the caller knows when to wake the runner.
    bool feed(const uint8_t *data, size_t len);

    // The text the next wait looks for (empty: none). It is looked for at once in what came
    // since the cursor, and in everything fed after.
    void want(const std::string &text);
    // Whether the wanted text has appeared; if so the cursor moves past it and nothing is wanted.
    bool take();
    bool found() const { return wanted_found_; }

    // Fail texts: fail_found() gives the first one seen, or null. A fail text that the wanted
    // text contains doesn't count while that text is wanted (a scenario that waits for a
    // traceback expects it).
    void set_fail_texts(std::vector<std::string> texts);
    const std::string *fail_found() const { return fail_found_; }

    // What came since the cursor, and the last lines of the whole console or of what came since
    // the cursor (the line being written, if any, included).
    std::string since_cursor() const;
    std::vector<std::string> last_lines(size_t count, bool since_cursor = false) const;

    // The state a reset hands on (see runner.cpp): the text from the cursor on, a tail before
    // it, the escape-sequence state.
    std::string save() const;
    void restore(const std::string &saved);

  private:
    void append_visible(char c);
    bool scan(size_t from);
    void trim();

    enum class Escape : uint8_t { none, escape, csi, string, string_escape };
    Escape escape_ = Escape::none;
    bool pending_cr_ = false; // a '\r' held back until we know whether '\n' follows
    std::string text_;        // visible text from absolute offset base_
    uint64_t base_ = 0;
    uint64_t cursor_ = 0; // absolute offset where the next wait starts looking
    std::string wanted_;
    uint64_t wanted_end_ = 0; // absolute offset just past the wanted text, once found
    bool wanted_found_ = false;
    std::vector<std::string> fail_texts_;
    const std::string *fail_found_ = nullptr;
};

// A text as it appears in the report: in double quotes, with control characters, quotes and
// backslashes escaped as in TOML ("\r", "\u0003").
std::string quoted(const std::string &text);
// A console line for the report: control characters escaped, nothing else changed.
std::string printable(const std::string &line);

} // namespace sim::scenario
