// Character handling for the FAT driver: code page 437 (the short names' character set), the
// upper-case mapping used to compare names without regard to case, and UTF-8 (the interface's
// encoding) to and from the UTF-16 of long names.
#include "lib/oofatfs/ff_internal.h"

namespace ff {

namespace {

// Unicode of code page 437's upper half, 0x80 to 0xFF.
constexpr WCHAR cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// Lower-case ranges and how each maps to upper case. Covers Latin, Greek, Cyrillic, Armenian,
// Roman numerals, circled and full-width letters: enough for names people type, without a
// full case table.
enum class CaseKind : BYTE {
    Delta,     // upper = lower + delta
    EvenUpper, // alternating pairs: even code upper, odd code lower
    OddUpper,  // alternating pairs: odd code upper, even code lower
};
struct CaseRange {
    WCHAR first, last;
    CaseKind kind;
    int16_t delta;
};
constexpr CaseRange case_ranges[] = {
    {0x0061, 0x007A, CaseKind::Delta, -32},   {0x00E0, 0x00F6, CaseKind::Delta, -32},
    {0x00F8, 0x00FE, CaseKind::Delta, -32},   {0x00FF, 0x00FF, CaseKind::Delta, 121},
    {0x0100, 0x012F, CaseKind::EvenUpper, 0}, {0x0132, 0x0137, CaseKind::EvenUpper, 0},
    {0x0139, 0x0148, CaseKind::OddUpper, 0},  {0x014A, 0x0177, CaseKind::EvenUpper, 0},
    {0x0179, 0x017E, CaseKind::OddUpper, 0},  {0x01CD, 0x01DC, CaseKind::OddUpper, 0},
    {0x01DE, 0x01EF, CaseKind::EvenUpper, 0}, {0x01F8, 0x021F, CaseKind::EvenUpper, 0},
    {0x0222, 0x0233, CaseKind::EvenUpper, 0}, {0x03AC, 0x03AC, CaseKind::Delta, -38},
    {0x03AD, 0x03AF, CaseKind::Delta, -37},   {0x03B1, 0x03C1, CaseKind::Delta, -32},
    {0x03C2, 0x03C2, CaseKind::Delta, -31},   {0x03C3, 0x03CB, CaseKind::Delta, -32},
    {0x03CC, 0x03CC, CaseKind::Delta, -64},   {0x03CD, 0x03CE, CaseKind::Delta, -63},
    {0x03D8, 0x03EF, CaseKind::EvenUpper, 0}, {0x0430, 0x044F, CaseKind::Delta, -32},
    {0x0450, 0x045F, CaseKind::Delta, -80},   {0x0460, 0x0481, CaseKind::EvenUpper, 0},
    {0x048A, 0x04BF, CaseKind::EvenUpper, 0}, {0x04C1, 0x04CE, CaseKind::OddUpper, 0},
    {0x04CF, 0x04CF, CaseKind::Delta, -15},   {0x04D0, 0x052F, CaseKind::EvenUpper, 0},
    {0x0561, 0x0586, CaseKind::Delta, -48},   {0x1E00, 0x1E95, CaseKind::EvenUpper, 0},
    {0x1EA0, 0x1EFF, CaseKind::EvenUpper, 0}, {0x2170, 0x217F, CaseKind::Delta, -16},
    {0x24D0, 0x24E9, CaseKind::Delta, -26},   {0xFF41, 0xFF5A, CaseKind::Delta, -32},
};

} // namespace

WCHAR oem2uni(BYTE oem) {
    return oem < 0x80 ? oem : cp437_high[oem - 0x80];
}

BYTE uni2oem(DWORD uni) {
    if (uni < 0x80) return (BYTE)uni;
    for (UINT i = 0; i < 128; i++) {
        if (cp437_high[i] == uni) return (BYTE)(0x80 + i);
    }
    return 0;
}

namespace {

constexpr DWORD upper_of(DWORD uni) {
    if (uni < 0x61) return uni;
    for (const CaseRange &r : case_ranges) {
        if (uni < r.first) break; // the table is sorted
        if (uni > r.last) continue;
        switch (r.kind) {
        case CaseKind::Delta:
            return (DWORD)((int32_t)uni + r.delta);
        case CaseKind::EvenUpper:
            return uni & ~1u;
        case CaseKind::OddUpper:
            return (uni & 1) ? uni : uni - 1;
        }
    }
    return uni;
}

// The lower-case letter of each character of the upper half (itself when it has none), made at
// compile time: a listing turns every short name's characters to lower case, and searching
// the code page for each of them cost 128 case lookups a character.
struct LowerHalf {
    BYTE oem[128];
};
constexpr LowerHalf make_lower_half() {
    LowerHalf t{};
    DWORD upper_half_upper[128] = {};
    for (UINT i = 0; i < 128; i++)
        upper_half_upper[i] = upper_of(cp437_high[i]);
    for (UINT c = 0; c < 128; c++) {
        WCHAR upper = cp437_high[c];
        t.oem[c] = (BYTE)(0x80 + c);
        for (UINT i = 0; i < 128; i++) {
            if (cp437_high[i] != upper && upper_half_upper[i] == upper) {
                t.oem[c] = (BYTE)(0x80 + i);
                break;
            }
        }
    }
    return t;
}
constexpr LowerHalf lower_half = make_lower_half();

} // namespace

BYTE oem_tolower(BYTE oem) {
    if (oem < 0x80) return oem >= 'A' && oem <= 'Z' ? (BYTE)(oem + 0x20) : oem;
    return lower_half.oem[oem - 0x80];
}

DWORD wtoupper(DWORD uni) {
    return upper_of(uni);
}

DWORD utf8_decode(const TCHAR **p) {
    const BYTE *s = (const BYTE *)*p;
    DWORD c = s[0];
    UINT n;
    DWORD min;
    if (c < 0x80) {
        *p += 1;
        return c;
    } else if ((c & 0xE0) == 0xC0) {
        c &= 0x1F, n = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        c &= 0x0F, n = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        c &= 0x07, n = 3, min = 0x10000;
    } else {
        return 0xFFFFFFFF;
    }
    for (UINT i = 1; i <= n; i++) {
        if ((s[i] & 0xC0) != 0x80) return 0xFFFFFFFF;
        c = c << 6 | (s[i] & 0x3F);
    }
    // Overlong forms, encoded surrogates and code points past Unicode are all malformed.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0xFFFFFFFF;
    *p += n + 1;
    return c;
}

bool utf8_put(TCHAR *buf, UINT len, UINT *pos, DWORD c) {
    BYTE tmp[4];
    UINT n;
    if (c < 0x80) {
        tmp[0] = (BYTE)c, n = 1;
    } else if (c < 0x800) {
        tmp[0] = (BYTE)(0xC0 | c >> 6), tmp[1] = (BYTE)(0x80 | (c & 0x3F)), n = 2;
    } else if (c < 0x10000) {
        tmp[0] = (BYTE)(0xE0 | c >> 12), tmp[1] = (BYTE)(0x80 | ((c >> 6) & 0x3F));
        tmp[2] = (BYTE)(0x80 | (c & 0x3F)), n = 3;
    } else {
        tmp[0] = (BYTE)(0xF0 | c >> 18), tmp[1] = (BYTE)(0x80 | ((c >> 12) & 0x3F));
        tmp[2] = (BYTE)(0x80 | ((c >> 6) & 0x3F)), tmp[3] = (BYTE)(0x80 | (c & 0x3F)), n = 4;
    }
    if (*pos + n >= len) return false;
    std::memcpy(buf + *pos, tmp, n);
    *pos += n;
    return true;
}

bool utf16_to_utf8(const WCHAR *src, UINT n, TCHAR *buf, UINT len) {
    UINT pos = 0;
    for (UINT i = 0; i < n; i++) {
        DWORD c = src[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (src[i + 1] - 0xDC00);
            i++;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = '?';
        }
        if (!utf8_put(buf, len, &pos, c)) return false;
    }
    if (len == 0) return false;
    buf[pos] = 0;
    return true;
}

} // namespace ff
