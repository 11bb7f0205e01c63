// libFuzzer target for the lexer and the parser (preset "fuzz").
//
// The first input byte picks the input kind, the rest is the source. Each input is lexed to the
// end and parsed on a fresh interpreter with a small heap. Every outcome must be a tree or one
// of the exceptions a source may legitimately raise; anything else, and any crash, leak of a
// jump callback or sanitizer report, is a finding. TARNWELL_FUZZ_VERBOSE=1 prints each outcome.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define FUZZ_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FUZZ_ASAN 1
#endif
#endif
#if defined(FUZZ_ASAN)
#include <sanitizer/asan_interface.h>
#endif

#include "parse_dump.h"

namespace {

constexpr size_t HEAP_BYTES = 256 * 1024;
alignas(16) uint8_t heap[HEAP_BYTES];

bool acceptable(const std::string &error) {
    static const char *const allowed[] = {"SyntaxError:", "IndentationError:", "MemoryError:",
                                          "NotImplementedError:", "OverflowError: small int overflow",
                                          "RuntimeError: name too long",
                                          // the machine stack's limit, met by deep nesting
                                          "RecursionError: maximum recursion depth exceeded"};
    if (error.empty()) {
        return true;
    }
    for (const char *prefix : allowed) {
        if (error.rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

void fail(const char *what, const std::string &detail) {
    std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
    std::abort();
}

// After a raise has jumped over instrumented frames, the stack below the current frame must be
// clean: red zones left poisoned there would be reported against whatever frame comes next.
// (The jump calls the sanitizer's no-return hook for exactly this.)
#if defined(FUZZ_ASAN)
__attribute__((noinline, no_sanitize("address"))) void check_stack_below_is_clean() {
    constexpr size_t kChecked = 16 * 1024;
    auto *frame = static_cast<char *>(__builtin_frame_address(0));
    if (__asan_region_is_poisoned(frame - kChecked, kChecked - 256) != nullptr) {
        fail("poisoned stack after a jump", "red zones of skipped frames were left behind");
    }
}
#else
void check_stack_below_is_clean() {}
#endif

// Every struct node of the tree lies inside one of the tree's chunks, and no two overlap (which
// would mean memory given back while the node was still in the tree).
void check_tree_memory(const kx_parse_tree_t &tree) {
    std::vector<std::pair<uintptr_t, uintptr_t>> nodes;
    std::vector<kx_parse_node_t> pending{tree.root};
    while (!pending.empty()) {
        const kx_parse_node_t pn = pending.back();
        pending.pop_back();
        if (!KX_PARSE_NODE_IS_STRUCT(pn)) {
            continue;
        }
        const kx_parse_node_struct_t *pns = KX_PARSE_NODE_STRUCT(pn);
        const uint8_t kind = KX_PARSE_NODE_STRUCT_KIND(pns);
        if (kind >= KX_RULE_NUMBER_OF) {
            fail("bad node", "rule id " + std::to_string(kind));
        }
        const size_t n = KX_PARSE_NODE_STRUCT_NUM_NODES(pns);
        const uintptr_t begin = reinterpret_cast<uintptr_t>(pns);
        const uintptr_t end = begin + sizeof(kx_parse_node_struct_t) + n * sizeof(kx_parse_node_t);
        bool inside = false;
        for (const kx_parse_chunk_t *c = tree.chunk; c != nullptr; c = c->union_.next) {
            const uintptr_t data = reinterpret_cast<uintptr_t>(c->data);
            inside = inside || (begin >= data && end <= data + c->alloc);
        }
        if (!inside) {
            fail("node outside the chunks", parse_dump::rule_name(kind));
        }
        nodes.emplace_back(begin, end);
        if (kind != KX_RULE_const_object) {
            for (size_t i = 0; i < n; ++i) {
                pending.push_back(pns->nodes[i]);
            }
        }
    }
    std::sort(nodes.begin(), nodes.end());
    for (size_t i = 1; i < nodes.size(); ++i) {
        if (nodes[i].first < nodes[i - 1].second && nodes[i] != nodes[i - 1]) {
            fail("overlapping nodes", std::to_string(nodes[i].first - nodes[i - 1].first));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0 || size > 64 * 1024) {
        return 0;
    }
    const auto kind = static_cast<kx_parse_input_kind_t>(data[0] % 3);
    const std::string src(reinterpret_cast<const char *>(data + 1), size - 1);

    parse_dump::start_interpreter(heap, HEAP_BYTES);

    // Lex to the end: every token comes with progress, so the count is bounded by the length of
    // the source and its injected f-string calls.
    kx_lexer_t *lex = nullptr;
    size_t count = 0;
    const std::string lex_error = parse_dump::guarded([&] {
        lex = parse_dump::new_lexer(src);
        while (lex->tok_kind != KX_TOKEN_END) {
            if (++count > 16 * src.size() + 64) {
                fail("lexer does not reach the end", parse_dump::token_text(lex, true));
            }
            kx_lexer_to_next(lex);
        }
        kx_lexer_free(lex);
        lex = nullptr;
    });
    kx_lexer_free(lex);
    if (!acceptable(lex_error)) {
        fail("lexer raised", lex_error);
    }
    if (!lex_error.empty()) {
        check_stack_below_is_clean();
    }

    std::string error = parse_dump::guarded([&] {
        kx_parse_tree_t tree = kx_parse(parse_dump::new_lexer(src), kind);
        check_tree_memory(tree);
        (void)parse_dump::tree(tree.root);
        kx_parse_tree_clear(&tree);
    });
    if (std::getenv("TARNWELL_FUZZ_VERBOSE") != nullptr) {
        std::fprintf(stderr, "lexer: %s; parser: %s\n", lex_error.empty() ? "ok" : lex_error.c_str(),
                     error.empty() ? "ok" : error.c_str());
    }
    if (!acceptable(error)) {
        fail("parser raised", error);
    }
    if (!error.empty()) {
        check_stack_below_is_clean();
    }
    if (kx_state_ctx.thread.nlr_jump_callback_top != nullptr || kx_state_ctx.thread.nlr_top != nullptr) {
        fail("left state behind", "a jump callback or protected region is still registered");
    }

    parse_dump::stop_interpreter();
    return 0;
}
