// The prompt's language questions: whether a statement needs another line, and Tab completion
// against the globals of __main__ and their attributes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "py/objmodule.h"
#include "py/repl.h"
#include "runtime_test_support.h"

namespace {

using runtime_test::qstr_obj;
using runtime_test::Runtime;

TEST(ReplContinuation, asks_for_more_exactly_when_the_statement_is_open) {
    // Only brackets still open in the net count ask for more: a lone ")" gives -1, and "f(1))("
    // adds up to 0. In the string holding an escaped backslash, the quote after it closes the
    // string, so the bracket that follows does count.
    struct Case {
        const char *input;
        bool more;
    } cases[] = {
        {"", false},
        {"x = 1", false},
        {"print('x')\n", false},
        // Compound statements stay open until an empty line.
        {"if x:", true},
        {"if", true},
        {"if x:\n    y = 1", true},
        {"if x:\n    y = 1\n", false},
        {"while True:", true},
        {"for i in range(3):", true},
        {"try:", true},
        {"with open(f) as g:", true},
        {"def f():", true},
        {"class A:", true},
        {"async def f():", true},
        {"@decorator", true},
        // A name that only begins with a keyword's letters is no compound statement.
        {"iffy = 1", false},
        {"format(x)", false},
        {"classes = []", false},
        {"if_x = 1", false},
        // Brackets.
        {"f(1,", true},
        {"[1,\n2", true},
        {"d = {", true},
        {"x = (1)", false},
        {")", false},
        {"f(1))(", false}, // the counters are net counts
        // Brackets inside strings don't count.
        {"s = '('", false},
        {"s = \"[\"", false},
        {"s = 'it\\'s ('", false},
        {"s = \"a\\\"(\"", false},
        {"s = '\\\\' + (", true},
        // Triple quotes.
        {"'''abc", true},
        {"'''abc'''", false},
        {"\"\"\"doc", true},
        {"\"\"\"a ' \" b\"\"\"", false},
        {"'''a ' b'''", false},
        {"x = ''", false},
        // An unterminated single-quoted string is the parser's error, not a continuation.
        {"s = 'abc", false},
        {"s = 'abc (", false},
        // A trailing backslash joins the next line.
        {"x = 1 + \\", true},
        {"if x:\n    y = \\", true},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(kx_repl_continue_with_input(c.input), c.more) << "input: " << c.input;
    }
}

TEST(ReplContinuation, counted_input_needs_no_terminator) {
    const char text[] = {'i', 'f', ' ', 'x', ':', '\n', '\n'};
    // Five bytes are "if x:", still open. Reading on past the count would meet the line feeds and
    // give the opposite answer, which the six-byte call expects.
    EXPECT_TRUE(kx_repl_continue_with_input(text, 5));
    EXPECT_FALSE(kx_repl_continue_with_input(text, 6));
    EXPECT_FALSE(kx_repl_continue_with_input(text, 0));
}

// ---------------------------------------------------------------------------------------------

struct Completion {
    // 0 when there is nothing to complete, KX_REPL_COMPLETION_LISTED when candidates were printed,
    // otherwise the number of bytes in inserted.
    size_t n;
    std::string inserted; // the bytes to insert, for a count
    std::string printed;  // the candidate list, for KX_REPL_COMPLETION_LISTED
};

// Runs one completion on the text as if the cursor stood at its end. It catches no exception, so
// one that escaped the completion would fail the test.
Completion complete(const char *text) {
    obj_test::string_print out;
    const char *compl_str = nullptr;
    size_t n = kx_repl_autocomplete(text, std::strlen(text), out.sink(), &compl_str);
    Completion c{n, "", out.text};
    // The text to insert is read only when the result is a count. The count also bounds the copy,
    // since a common prefix can end in the middle of a name.
    if (n != 0 && n != KX_REPL_COMPLETION_LISTED) {
        c.inserted.assign(compl_str, n);
    }
    return c;
}

// Raises on every call, hence no return value. It is a ValueError on purpose of the test below:
// not only a missing attribute's usual error has to be absorbed.
kx_obj_t the_module_getattr(kx_obj_t) {
    kx_raise_msg_str(&kx_type_ValueError, "no attributes here");
}
KX_DEFINE_CONST_FUN_OBJ_1(the_module_getattr_obj, the_module_getattr);

class ReplCompletion : public Runtime {
  protected:
    void SetUp() override {
        Runtime::SetUp();
        // The order matters: the candidate lists show names in the order they were stored. The two
        // garden names share "garden_ap", and "river" shares its beginning with no other.
        for (const char *name : {"garden_apple", "garden_apricot", "river", "_private"}) {
            set_global(name, KX_OBJ_NEW_SMALL_INT(1));
        }
        module_ = kx_obj_new_module(qstr_from_str("orchard"));
        // "pear" and "plum" have only the p in common, "quince" stands alone, and "_seeds" shows
        // up only once an underscore is typed.
        for (const char *name : {"pear", "plum", "quince", "_seeds"}) {
            kx_store_attr(module_, qstr_from_str(name), KX_OBJ_NEW_SMALL_INT(2));
        }
        set_global("orchard", module_);
    }
    static void set_global(const char *name, kx_obj_t value) {
        kx_obj_dict_store(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), qstr_obj(name), value);
    }
    kx_obj_t module_ = KX_OBJ_NULL;
};

TEST_F(ReplCompletion, a_single_match_completes_the_rest_of_the_name) {
    EXPECT_EQ(complete("ri").inserted, "ver");
    EXPECT_EQ(complete("x = ri").inserted, "ver");
    // The word to complete starts after the bracket, and its dotted part before the last dot is
    // looked up first.
    EXPECT_EQ(complete("print(orchard.qu").inserted, "ince");
    EXPECT_EQ(complete("_pr").inserted, "ivate");
    EXPECT_EQ(complete("orchard._s").inserted, "eeds");
    EXPECT_EQ(complete("river").n, 0u) << "the name is complete already";
}

TEST_F(ReplCompletion, several_matches_complete_their_common_prefix) {
    // "gar" grows to "garden_ap", where apple and apricot part ways.
    EXPECT_EQ(complete("gar").inserted, "den_ap");
    EXPECT_EQ(complete("orchard.p").inserted, "");
    EXPECT_EQ(complete("orchard.p").n, KX_REPL_COMPLETION_LISTED);
}

std::string spaces(size_t n) {
    return std::string(n, ' ');
}

TEST_F(ReplCompletion, matches_with_nothing_more_in_common_are_listed_in_16_column_slots) {
    Completion c = complete("garden_ap");
    EXPECT_EQ(c.n, KX_REPL_COMPLETION_LISTED);
    // "garden_apple" has 12 characters, so four spaces reach the slot at 16. No padding follows
    // the last name.
    EXPECT_EQ(c.printed, "\ngarden_apple" + spaces(4) + "garden_apricot\n");
    c = complete("orchard.");
    EXPECT_EQ(c.n, KX_REPL_COMPLETION_LISTED);
    EXPECT_EQ(c.printed, "\npear" + spaces(12) + "plum" + spaces(12) + "quince\n");
}

TEST_F(ReplCompletion, an_empty_word_lists_the_globals_that_do_not_begin_with_an_underscore) {
    Completion c = complete("");
    EXPECT_EQ(c.n, KX_REPL_COMPLETION_LISTED);
    // "garden_apricot" ends at 30 and "river" at 37, so the next names start at 32 and 48.
    // "_private" was stored before "orchard" but is left out.
    EXPECT_EQ(c.printed, "\ngarden_apple" + spaces(4) + "garden_apricot" + spaces(2) + "river" + spaces(11) +
                             "orchard\n");
}

TEST_F(ReplCompletion, long_lists_wrap_before_64_columns) {
    for (const char *name :
         {"wrap_aaaaaaaaaaaaaaaaa", "wrap_bbbbbbbbbbbbbbb", "wrap_cc", "wrap_dddddddd", "wrap_e"}) {
        set_global(name, KX_OBJ_NONE);
    }
    // The first name ends at column 22, so the second starts at 32; the third would pass 64 and
    // starts a new line, then the next slots are at 16 and 32.
    EXPECT_EQ(complete("wrap_").printed, "\nwrap_aaaaaaaaaaaaaaaaa" + spaces(10) + "wrap_bbbbbbbbbbbbbbb" +
                                             "\nwrap_cc" + spaces(9) + "wrap_dddddddd" + spaces(3) +
                                             "wrap_e\n");
}

TEST_F(ReplCompletion, a_name_ending_at_or_just_before_a_slot_skips_to_the_next_one) {
    for (const char *name : {"gap_aaaaaaaaaaa", "gap_b", "gap_cccccccccc"}) {
        set_global(name, KX_OBJ_NONE);
    }
    // gap_aaaaaaaaaaa ends at 15, one column short of a slot: gap_b goes to 32 and ends at 37,
    // gap_cccccccccc at 48.
    EXPECT_EQ(complete("gap_").printed,
              "\ngap_aaaaaaaaaaa" + spaces(17) + "gap_b" + spaces(11) + "gap_cccccccccc\n");
    // A name that ends exactly on a slot (16 columns) leaves a whole slot free.
    set_global("slot_aaaaaaaaaaa", KX_OBJ_NONE);
    set_global("slot_b", KX_OBJ_NONE);
    EXPECT_EQ(complete("slot_").printed, "\nslot_aaaaaaaaaaa" + spaces(16) + "slot_b\n");
}

TEST_F(ReplCompletion, builtins_are_not_offered) {
    // "print" and "len" would match, but they live outside the globals of __main__, the only names
    // searched for a plain word.
    EXPECT_EQ(complete("pri").n, 0u);
    EXPECT_EQ(complete("len").n, 0u);
}

TEST_F(ReplCompletion, nothing_is_done_when_a_dotted_component_names_nothing) {
    // The first text fails at the global, the second at an attribute of a module that does exist.
    EXPECT_EQ(complete("zzz_unknown_name.x").n, 0u);
    EXPECT_EQ(complete("orchard.nothing_here.x").n, 0u);
}

TEST_F(ReplCompletion, an_attribute_lookup_that_raises_counts_as_absent) {
    kx_obj_t stubborn = kx_obj_new_module(qstr_from_str("stubborn"));
    // A module's __getattr__ is called for names the module lacks, so looking up "pear" on this
    // one raises.
    kx_store_attr(stubborn, KX_QSTR___getattr__, KX_OBJ_FROM_PTR(&the_module_getattr_obj));
    set_global("stubborn", stubborn);
    EXPECT_EQ(complete("stubborn.pe").n, 0u);
    // Here "pear" is a component to pass through instead of the word to complete, so the raising
    // lookup happens on the way.
    EXPECT_EQ(complete("stubborn.pear.").n, 0u);
}

TEST_F(ReplCompletion, after_import_module_names_complete) {
    EXPECT_EQ(complete("import sy").inserted, "s");
    EXPECT_EQ(complete("import zzz").n, 0u);
}

TEST_F(ReplCompletion, the_first_letters_of_import_complete_the_keyword) {
    // The space is part of the completion, so a module name can be typed straight away. It works
    // because no global in the fixture begins with i.
    EXPECT_EQ(complete("i").inserted, "mport ");
    EXPECT_EQ(complete("imp").inserted, "ort ");
    EXPECT_EQ(complete("import").inserted, " ");
    EXPECT_EQ(complete("x = imp").n, 0u) << "only on a line of its own";
    EXPECT_EQ(complete("ix").n, 0u);
}

TEST_F(ReplCompletion, a_global_that_begins_like_import_is_completed_instead) {
    set_global("imperial", KX_OBJ_NONE);
    // The globals are tried first, and the keyword is offered only when none of them matches.
    EXPECT_EQ(complete("imp").inserted, "erial");
}

} // namespace
