// Lexers over files on the mounted volumes: the source is streamed through the filesystem's
// file reader a small buffer at a time, so a program never has to fit in the heap as text.
#include "extmod/vfs.h"
#include "py/lexer.h"

kx_lexer_t *kx_lexer_new_from_file(qstr filename) {
    kx_reader_t reader;
    kx_reader_new_file(&reader, filename);
    return kx_lexer_new(filename, reader);
}
