// tarnwell_parse_dump: prints the tokens or the parse tree of a Python source.
//
//   tarnwell_parse_dump [--tokens] [--single | --eval] FILE|-
//
// The tree is printed one node per line with its source line (see parse_dump.h for the
// notation); a raised exception is printed as "!Type: message @line" and exits with status 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "parse_dump.h"

int main(int argc, char **argv) {
    bool show_tokens = false;
    kx_parse_input_kind_t kind = KX_PARSE_FILE_INPUT;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tokens") == 0) {
            show_tokens = true;
        } else if (std::strcmp(argv[i], "--single") == 0) {
            kind = KX_PARSE_SINGLE_INPUT;
        } else if (std::strcmp(argv[i], "--eval") == 0) {
            kind = KX_PARSE_EVAL_INPUT;
        } else if (path == nullptr && (argv[i][0] != '-' || argv[i][1] == '\0')) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (path == nullptr) {
        std::fprintf(stderr, "usage: %s [--tokens] [--single | --eval] FILE|-\n", argv[0]);
        return 2;
    }

    std::stringstream text;
    if (std::strcmp(path, "-") == 0) {
        text << std::cin.rdbuf();
    } else {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path);
            return 2;
        }
        text << in.rdbuf();
    }

    static std::vector<uint8_t> heap(16 * 1024 * 1024 + 16);
    uint8_t *aligned = heap.data() + (16 - reinterpret_cast<uintptr_t>(heap.data()) % 16) % 16;
    parse_dump::start_interpreter(aligned, 16 * 1024 * 1024);
    std::string out;
    if (show_tokens) {
        out = parse_dump::tokens(text.str(), true, 1000000, "\n");
    } else {
        out = parse_dump::parse(text.str(), kind, true);
    }
    parse_dump::stop_interpreter();
    std::cout << out << "\n";
    return out.rfind("!", 0) == 0 || out.find("\n!") != std::string::npos ? 1 : 0;
}
