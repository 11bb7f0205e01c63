// Glyph lookup in a built-in font.
#include "shared-module/fontio/BuiltinFont.h"

#include "py/unicode.h"

uint8_t fontio_builtinfont_get_glyph_index(const fontio_builtinfont_t *self, uint32_t codepoint) {
    if (codepoint >= 32 && codepoint <= 126) {
        return uint8_t(codepoint - 32);
    }
    const uint8_t *p = self->unicode_characters;
    const uint8_t *end = p + self->unicode_characters_len;
    // Glyphs beyond index 254 could not be told from "no glyph".
    for (uint32_t index = 95; p < end && index < FONTIO_NO_GLYPH; ++index) {
        if (utf8_get_char(p) == codepoint) {
            return uint8_t(index);
        }
        p = utf8_next_char(p);
    }
    return FONTIO_NO_GLYPH;
}
