// The settings file, read a byte at a time straight through the FAT driver.
#include "supervisor/shared/settings.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/oofatfs/ff.h"
#include "py/objint.h"
#include "py/objstr.h"
#include "py/parsenum.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/serial.h"

namespace {

// One open settings file; end of file and read errors both read as 0.
struct reader_t {
    FIL fil;
    // Set by a failing read and not cleared again, so at_end() then ends the scan even if the
    // position never reaches the file size.
    bool failed;

    // The 0 is also what a real NUL byte in the file gives, so callers treat 0 as the end of a
    // line and leave the end of the file to at_end().
    int next() {
        uint8_t c = 0;
        UINT got = 0;
        if (f_read(&fil, &c, 1, &got) != FR_OK) {
            failed = true;
            return 0;
        }
        return got == 1 ? c : 0;
    }
    bool at_end() { return failed || fil.fptr >= fil.obj.objsize; }
    void to_end() { f_lseek(&fil, fil.obj.objsize); }
};

// Blanks are the Unicode spaces except the line feed, which ends lines.
bool is_blank(int c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Takes the character already read and returns the first one that isn't blank. That one is
// consumed from the file too, so the caller must carry it on.
int skip_blanks(reader_t *r, int c) {
    while (is_blank(c)) {
        c = r->next();
    }
    return c;
}

// Needs the current character because it may already be the line feed; reading on from there would
// swallow the whole next line.
void skip_line(reader_t *r, int c) {
    while (c != '\n' && c != 0) {
        c = r->next();
    }
}

// Appends a byte; a full fixed buffer only counts it, so an overflow shows in the length.
void add_byte(vstr_t *vstr, uint8_t b) {
    if (vstr->fixed_buf && vstr->len >= vstr->alloc) {
        vstr->len += 1;
        return;
    }
    vstr_add_byte(vstr, b);
}

// Encodes one code point as 1 to 4 bytes: U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
// The caller keeps cp below 0x110000, which four bytes can hold.
void add_utf8(vstr_t *vstr, uint32_t cp) {
    uint8_t bytes[4];
    size_t n;
    if (cp < 0x80) {
        bytes[0] = static_cast<uint8_t>(cp);
        n = 1;
    } else if (cp < 0x800) {
        bytes[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
        bytes[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
        bytes[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F));
        n = 4;
    }
    for (size_t i = 0; i < n; ++i) {
        add_byte(vstr, bytes[i]);
    }
}

int hex_digit(int c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // Setting bit 0x20 folds upper case to lower, so 'A' (0x41) is tested as 'a' (0x61) and gives
    // 10.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        return (c | 0x20) - 'a' + 10;
    }
    return -1;
}

// Starts just after the opening quote and appends the decoded bytes as it goes, so on an error
// vstr may already hold part of the value. A string can't span lines.
settings_err_t read_quoted(reader_t *r, vstr_t *vstr) {
    for (;;) {
        int c = r->next();
        if (c == '\n' || c == 0) {
            return SETTINGS_ERR_BAD_VALUE;
        }
        if (c == '"') {
            break;
        }
        if (c != '\\') {
            add_byte(vstr, static_cast<uint8_t>(c));
            continue;
        }
        c = r->next();
        switch (c) {
        case '\n':
        case 0:
            return SETTINGS_ERR_BAD_VALUE;
        case 'b':
            add_byte(vstr, 0x08);
            break;
        case 'f':
            add_byte(vstr, 0x0C);
            break;
        case 'n':
            add_byte(vstr, 0x0A);
            break;
        case 'r':
            add_byte(vstr, 0x0D);
            break;
        case 't':
            add_byte(vstr, 0x09);
            break;
        case 'v':
            add_byte(vstr, 0x0B);
            break;
        case 'u':
        case 'U': {
            // Exactly 4 or 8 digits are read; all of them must be hexadecimal.
            const int digits = c == 'u' ? 4 : 8;
            uint32_t cp = 0;
            bool all_hex = true;
            // A bad digit counts as 0 and only clears all_hex. Eight digits of 4 bits fill cp
            // exactly, so the range check below sees the full number.
            for (int i = 0; i < digits; ++i) {
                int d = hex_digit(r->next());
                all_hex = all_hex && d >= 0;
                cp = (cp << 4) | static_cast<uint32_t>(d < 0 ? 0 : d);
            }
            if (!all_hex) {
                return SETTINGS_ERR_BAD_VALUE;
            }
            if (cp >= 0x110000) {
                return SETTINGS_ERR_UNICODE;
            }
            add_utf8(vstr, cp);
            break;
        }
        default:
            // Covers \" and \\, and any other character after a backslash stands for itself: \q
            // gives q.
            add_byte(vstr, static_cast<uint8_t>(c));
            break;
        }
    }
    // After the closing quote only blanks and a comment may follow: "a" # note is accepted, "a" b
    // is not.
    int c = skip_blanks(r, r->next());
    if (c == '\n' || c == 0 || c == '#') {
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// Takes c as the first character of the value. A # ends a bare value anywhere, so 12 # note is
// read as "12 " and then trimmed to "12".
void read_bare(reader_t *r, int c, vstr_t *vstr) {
    // Trimming stops here, so text the caller already had in vstr is kept.
    size_t start = vstr->len;
    while (c != '\n' && c != 0 && c != '#') {
        add_byte(vstr, static_cast<uint8_t>(c));
        c = r->next();
    }
    // Trailing spaces, tabs and carriage returns are not part of the value.
    while (vstr->len > start) {
        size_t last = vstr->len - 1;
        // Bytes past alloc were counted but not stored, so they can't be read back. The 'x' ends
        // the trimming and leaves the length too large, which is how the caller sees the overflow.
        char b = last < vstr->alloc ? vstr->buf[last] : 'x';
        if (b != ' ' && b != '\t' && b != '\r') {
            break;
        }
        vstr->len -= 1;
    }
}

// Does the scan for all the lookups. Each pass of the loop handles one line and c carries the last
// character consumed, so every step must pass it on. The first line with the key decides the
// result, even if its value is bad.
settings_err_t settings_get_vstr(const char *key, vstr_t *vstr, bool *quoted) {
    *quoted = false;
    FATFS *fs = filesystem_tarnkit();
    if (fs == nullptr) {
        return SETTINGS_ERR_OPEN;
    }
    reader_t r{};
    if (f_open(fs, &r.fil, "/settings.toml", FA_READ) != FR_OK) {
        return SETTINGS_ERR_OPEN;
    }
    const size_t key_len = std::strlen(key);
    settings_err_t result = SETTINGS_ERR_NOT_FOUND;
    for (;;) {
        if (r.at_end()) {
            break;
        }
        int c = skip_blanks(&r, r.next());
        if (c == '[' || c == 0) {
            r.to_end(); // a table header: the keys after it are not ours
            continue;
        }
        size_t i = 0;
        // next() gives 0 to 255 while char may be signed; without the cast, key bytes from 0x80 up
        // might not match.
        while (i < key_len && c == static_cast<uint8_t>(key[i])) {
            c = r.next();
            ++i;
        }
        if (i == key_len) {
            // Only an = after the name makes it a full match. Looking for AB in the line ABC = 1
            // stops with c at 'C', and the line is skipped.
            c = skip_blanks(&r, c);
            if (c == '=') {
                c = skip_blanks(&r, r.next());
                if (c == '\n' || c == 0) {
                    result = SETTINGS_ERR_BAD_VALUE;
                } else if (c == '"') {
                    *quoted = true;
                    result = read_quoted(&r, vstr);
                } else {
                    read_bare(&r, c, vstr);
                    result = SETTINGS_OK;
                }
                break;
            }
        }
        skip_line(&r, c);
    }
    // Every path after a successful open leaves the loop by break, so the file is closed here
    // whatever the result.
    f_close(&r.fil);
    return result;
}

// Stays silent on success, a missing file and a missing key, so callers can pass on any result
// unchecked.
void report(const char *key, settings_err_t result) {
    if (result != SETTINGS_ERR_UNICODE && result != SETTINGS_ERR_LENGTH && result != SETTINGS_ERR_BAD_VALUE) {
        return;
    }
    serial_write_compressed(KX_ERROR_TEXT("An error occurred while retrieving '"));
    serial_write(key);
    serial_write("':\r\n");
    if (result == SETTINGS_ERR_UNICODE) {
        serial_write_compressed(KX_ERROR_TEXT("Invalid unicode escape"));
    } else if (result == SETTINGS_ERR_BAD_VALUE) {
        serial_write_compressed(KX_ERROR_TEXT("Invalid format"));
    } else {
        serial_write_compressed(KX_ERROR_TEXT("Internal error"));
    }
    serial_write("\n");
}

// The bare value in a small buffer, for the typed readers.
settings_err_t get_bare(const char *key, char *buf, size_t len) {
    bool quoted = false;
    settings_err_t result = settings_get_buf_terminated(key, buf, len, &quoted);
    // Typed values must be bare: 5 is a number, "5" is refused.
    if (result == SETTINGS_OK && quoted) {
        return SETTINGS_ERR_BAD_VALUE;
    }
    return result;
}

settings_err_t get_bool(const char *key, bool *value) {
    char buf[16];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    // The match is exact, so True or 1 is refused. After it, the first letter is enough to tell
    // the two words apart.
    if (std::strcmp(buf, "true") == 0 || std::strcmp(buf, "false") == 0) {
        *value = buf[0] == 't';
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

settings_err_t get_float(const char *key, kx_float_t *value) {
    char buf[48];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result != SETTINGS_OK) {
        return result;
    }
    const char *s = buf;
    bool negative = false;
    // The sign is taken off first so that -inf and +nan match the plain words below.
    if (*s == '+' || *s == '-') {
        negative = *s == '-';
        ++s;
    }
    kx_float_t f;
    if (std::strcmp(s, "inf") == 0) {
        f = __builtin_inff();
    } else if (std::strcmp(s, "nan") == 0) {
        f = __builtin_nanf("");
    } else {
        size_t len = std::strlen(s);
        const char *end = kx_parse_float_internal(s, len, &f);
        // The number must use up the whole text; an empty value or trailing characters make it
        // bad. *value is untouched then.
        if (end == nullptr || end == s || end != s + len) {
            return SETTINGS_ERR_BAD_VALUE;
        }
    }
    *value = negative ? -f : f;
    return SETTINGS_OK;
}

} // namespace

settings_err_t settings_get_raw_vstr(const char *key, vstr_t *vstr) {
    bool quoted;
    return settings_get_vstr(key, vstr, &quoted);
}

// len includes the NUL: with len 16, 15 bytes fit and 16 give SETTINGS_ERR_LENGTH. buf is
// terminated only when SETTINGS_OK is returned.
settings_err_t settings_get_buf_terminated(const char *key, char *buf, size_t len, bool *quoted) {
    vstr_t vstr;
    vstr_init_fixed_buf(&vstr, len, buf);
    settings_err_t result = settings_get_vstr(key, &vstr, quoted);
    if (result != SETTINGS_OK) {
        return result;
    }
    if (vstr.len >= len) {
        return SETTINGS_ERR_LENGTH; // buf holds the first len bytes, without a NUL
    }
    buf[vstr.len] = '\0';
    return SETTINGS_OK;
}

// A bare value is refused only after it was read, so buf may be filled although an error is
// returned.
settings_err_t settings_get_str(const char *key, char *buf, size_t len) {
    bool quoted = false;
    settings_err_t result = settings_get_buf_terminated(key, buf, len, &quoted);
    if (result == SETTINGS_OK && !quoted) {
        result = SETTINGS_ERR_BAD_VALUE;
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_int(const char *key, kx_int_t *value) {
    char buf[16];
    settings_err_t result = get_bare(key, buf, sizeof buf);
    if (result == SETTINGS_OK) {
        char *end = nullptr;
        errno = 0;
        // Base 0 takes the base from the prefix: 0x10 gives 16 and 010 gives 8.
        long v = std::strtol(buf, &end, 0);
        // read_bare leaves a trailing vertical tab or form feed in place, so blanks are skipped
        // here before the end is checked.
        while (end != buf && is_blank(*end)) {
            ++end;
        }
        if (end == buf || *end != '\0') {
            result = SETTINGS_ERR_BAD_VALUE;
        } else {
            *value = static_cast<kx_int_t>(v);
        }
    }
    report(key, result);
    return result;
}

settings_err_t settings_get_obj(const char *key, kx_obj_t *value) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    bool quoted = false;
    settings_err_t result = settings_get_vstr(key, &vstr, &quoted);
    if (result == SETTINGS_OK && quoted) {
        *value = kx_obj_new_str(vstr.buf, vstr.len);
    }
    vstr_clear(&vstr);
    // Quoted values and errors finish here. From here on the value is bare, and each attempt below
    // looks the key up in the file again.
    if (result != SETTINGS_OK || quoted) {
        return result;
    }
    bool b;
    // The order matters: a failed attempt just leads to the next, and int comes before float so
    // that 5 becomes an int. For 5.0 strtol stops at the point, which leaves it to get_float.
    if (get_bool(key, &b) == SETTINGS_OK) {
        *value = kx_obj_new_bool(b);
        return SETTINGS_OK;
    }
    char ibuf[16];
    if (get_bare(key, ibuf, sizeof ibuf) == SETTINGS_OK) {
        char *end = nullptr;
        long v = std::strtol(ibuf, &end, 0);
        while (end != ibuf && is_blank(*end)) {
            ++end;
        }
        if (end != ibuf && *end == '\0') {
            *value = kx_obj_new_int(static_cast<kx_int_t>(v));
            return SETTINGS_OK;
        }
    }
    kx_float_t f;
    if (get_float(key, &f) == SETTINGS_OK) {
        *value = kx_obj_new_float(f);
        return SETTINGS_OK;
    }
    return SETTINGS_ERR_BAD_VALUE;
}

// Any error, a malformed value included, gives default_val with no console message. Bare values
// aren't converted: 5 comes back as the str "5".
kx_obj_t common_hal_os_getenv(const char *key, kx_obj_t default_val) {
    vstr_t vstr;
    vstr_init(&vstr, 64);
    settings_err_t result = settings_get_raw_vstr(key, &vstr);
    if (result != SETTINGS_OK) {
        vstr_clear(&vstr);
        return default_val;
    }
    kx_obj_t text = kx_obj_new_str(vstr.buf, vstr.len);
    vstr_clear(&vstr);
    return text;
}
