// Precompiled modules: a module written by the cross compiler's half and loaded back behaves as
// the module compiled from source, the header checks give their messages, and hostile or damaged
// files are refused with an exception, with the reader closed exactly once, whatever they hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "obj_test_support.h"
#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/objtuple.h"
#include "py/persistentcode.h"
#include "py/pystack.h"
#include "py/runtime.h"
#include "py/runtime_init.h"
#include "py/state.h"

namespace {

using obj_test::describe;
using obj_test::printed;
using obj_test::raised_by;

// A reader over bytes held by the test, counting how often it is closed.
struct counted_reader {
    // Kept as a std::string, so zero bytes and bytes above 0x7f may stand anywhere in the file.
    std::string bytes;
    size_t pos = 0;
    // A count rather than a flag, so that a second close shows up as well as a missing one.
    int closes = 0;

    // The returned reader holds a pointer to this struct, so the struct must stay where it is
    // until loading has ended. The two lambdas capture nothing and therefore convert to the plain
    // function pointers a C struct can hold.
    kx_reader_t reader() {
        return {this,
                [](void *data) -> kx_uint_t {
                    // The byte goes through uint8_t because a signed char such as 0xff would
                    // otherwise be sign-extended to a huge kx_uint_t. At the end pos stays put, so
                    // reading on yields KX_READER_END again.
                    auto *r = static_cast<counted_reader *>(data);
                    return r->pos < r->bytes.size() ? static_cast<uint8_t>(r->bytes[r->pos++])
                                                    : KX_READER_END;
                },
                [](void *data) { ++static_cast<counted_reader *>(data)->closes; }};
    }
};

// Encodes v with the runtime's own varint encoder, whose return value is the number of bytes
// written and so the string's length. The files below use the low bits of such numbers as flags.
// (5 << 3) is 0x28, the first byte of EMPTY_CODE: five bytes of function data, no children and no
// native code.
std::string uint_bytes(kx_uint_t v) {
    uint8_t buf[KX_BC_VARINT_MAX_BYTES];
    return std::string(reinterpret_cast<char *>(buf), kx_bc_encode_uint(buf, v));
}

// Pieces of hand-made files.
const std::string HEADER = std::string("T\x06\x03\x1f", 4);
// One qstr (static "<module>"), no constants.
const std::string TABLES = uint_bytes(1) + uint_bytes(0) + uint_bytes((KX_QSTRX_module << 1) | 1);
// A module that does nothing: signature (1 state slot), sizes (n_info 1), name 0, then
// LOAD_CONST_NONE, RETURN_VALUE.
const std::string EMPTY_CODE = std::string("\x28\x00\x02\x00\x51\x63", 6);

// Compiling and loading take place in one interpreter. Each program leaves its names in dict_main,
// where result() finds them, and load() and run_source() empty that dict first, so one run can't
// see what another left.
class Kxb : public obj_test::InterpreterOf<256 * 1024> {
  protected:
    // This override replaces the base's SetUp, so that one has to be called by hand. The pystack
    // gets its buffer before kx_init runs.
    void SetUp() override {
        InterpreterOf::SetUp();
        kx_pystack_init(pystack_, pystack_ + sizeof pystack_);
        kx_init();
    }

    // The source compiled as module "test.py" and written as a .kxb file.
    std::string compile(const std::string &source) {
        // Declared outside the lambda, so the text gathered so far is still there when an
        // exception ends the lambda early.
        std::string out;
        kx_obj_t exc = raised_by([&] {
            // The name given to the lexer and the compiler is the one tracebacks of the loaded
            // module show, as the traceback test below checks.
            qstr name = qstr_from_str("test.py");
            kx_lexer_t *lex = kx_lexer_new_from_str_len(name, source.data(), source.size(), 0);
            kx_parse_tree_t tree = kx_parse(lex, KX_PARSE_FILE_INPUT);
            // One context serves both sides: the compiler gets it as an argument and the writer
            // finds it in cm together with the raw code.
            auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
            context->module.globals = &KX_STATE_VM(dict_main);
            kx_compiled_module_t cm = {context, kx_compile_to_raw_code(&tree, name, false, context)};
            // The writer hands over its output in pieces through this callback. Appending by
            // length keeps the zero bytes a .kxb file is full of.
            kx_print_t print{&out, [](void *data, const char *str, size_t len) {
                                 static_cast<std::string *>(data)->append(str, len);
                             }};
            kx_raw_code_save(&cm, &print);
        });
        // A program that does not compile is reported here without stopping the test. The caller
        // then gets whatever was written up to that point.
        EXPECT_EQ(describe(exc), "");
        return out;
    }

    // Loads the bytes (and runs them in a fresh __main__ when run is set): "" or the exception
    // as "Type: message". Checks the reader was closed once and nothing was left registered.
    std::string load(const std::string &bytes, bool run = false) {
        // Lives outside the lambda, so that its close count can be read after an exception has
        // left the loader.
        counted_reader source{bytes};
        kx_obj_t exc = raised_by([&] {
            // Empties the namespace, so that a `result` left by the run from source can't pass for
            // the loaded module's own.
            kx_obj_dict_init(&KX_STATE_VM(dict_main), 1);
            auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
            context->module.globals = &KX_STATE_VM(dict_main);
            // There is no raw code yet: the loader fills in cm.rc, which is used below once the
            // load has come back without raising.
            kx_compiled_module_t cm = {context, nullptr};
            kx_reader_t reader = source.reader();
            kx_raw_code_load(&reader, &cm);
            if (run) {
                // The module body becomes a function without arguments, and calling it with the
                // same dict as globals and locals runs it as a module's top level.
                kx_obj_t fun = kx_make_function_from_proto_fun(cm.rc, context, nullptr);
                kx_call_in_namespaces(fun, &KX_STATE_VM(dict_main), &KX_STATE_VM(dict_main));
            }
        });
        // Checked on every path: after a full load, after a refused header and after a failure
        // deep inside nested data.
        EXPECT_EQ(source.closes, 1) << "the reader is closed once";
        // An entry left on this list would still be there for the next raise, which could then run
        // a clean-up for a load that is long over.
        EXPECT_EQ(kx_state_ctx.thread.nlr_jump_callback_top, nullptr);
        // Kept for tests that need the exception object itself, such as the traceback test, and
        // not just its text.
        exception_ = exc;
        return describe(exc);
    }

    // Runs the source in a fresh __main__: "" or the exception.
    std::string run_source(const std::string &source) {
        kx_obj_t exc = raised_by([&] {
            kx_obj_dict_init(&KX_STATE_VM(dict_main), 1);
            // Passed by address, so it has to outlive the call that reads the source through it.
            obj_test::text_source text = {"test.py", source};
            // Parses, compiles and executes in one go without writing a file. This gives the
            // reference that the loaded module is compared with.
            kx_parse_compile_execute(obj_test::make_text_lexer, &text, KX_PARSE_FILE_INPUT,
                                     &KX_STATE_VM(dict_main), &KX_STATE_VM(dict_main));
        });
        return describe(exc);
    }

    static std::string repr_of(kx_obj_t o) { return printed(o, PRINT_REPR); }

    // Prints the value as str() would, so the text a program left comes back without added quotes.
    // Nothing here catches an exception, so callers first assert that the program ran to its end.
    std::string result() {
        kx_obj_t value =
            kx_obj_dict_get(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), obj_test::qstr_obj("result"));
        return printed(value, PRINT_STR);
    }

    kx_obj_t exception_ = KX_OBJ_NULL; // what the last load raised
    // Static, so the tests share one buffer, and SetUp starts it afresh for each of them.
    alignas(8) static inline uint8_t pystack_[16 * 1024];
};

// ---------------------------------------------------------------------------------------------
// Round trips: each program leaves a text in `result`, the same from source and from the file.

TEST_F(Kxb, a_loaded_module_computes_what_its_source_computes) {
    // Most programs leave a repr, which keeps apart values that compare equal, such as 0.0 and
    // -0.0 or 7 and 7.0. Integers like 1 << 62 don't fit the 31-bit small ints the header
    // announces, so they take the path of big constants. Keyword items are sorted so that the text
    // does not hang on dict order.
    const char *const programs[] = {
        // Constants of every kind, nested tuples among them.
        "result = repr((None, True, False, ..., 'a string longer than ten', b'', b'\\x00\\xff',\n"
        "               'caf\\u00e9 \\u2603', (1, (2.5, (3j, ('deep',)))), ()))\n",
        "result = repr((2**100, -2**100, 1 << 62, -(1 << 40), 123456789012345678901234567890))\n",
        "result = repr((0.1, -0.0, 1e-45, 3.4028235e38, 1/3, 2.5e-10, float('inf'), 1e39, 7.0))\n",
        "import math\nresult = repr((1j, 2.5j, 1e-7j, 3e30j, (0.1j, 1+2j), math.isnan(float('nan'))))\n",
        "x = 1e39 - 1e39\nresult = repr((x != x, 1e39, -1e39))\n",
        // Functions of every kind: generators, closures, defaults, keyword-only, */**, async.
        "def gen(n):\n    for i in range(n):\n        yield i * i\n"
        "def outer(a):\n    def inner(b=2, *, c=3):\n        return a + b + c\n    return inner\n"
        "def spread(*args, **kw):\n    return (args, sorted(kw.items()))\n"
        "async def coro():\n    return 1\n"
        "result = repr((list(gen(4)), outer(1)(), outer(1)(5, c=7), spread(1, 2, k=3),\n"
        "               type(gen(1)).__name__, type(coro()).__name__, [x for x in gen(3) if x],\n"
        "               {k: v for k, v in zip('ab', (1, 2))}, (lambda q=4: q * 2)()))\n",
        "class Base:\n    def __init__(self, v):\n        self.v = v\n"
        "class Child(Base):\n    def __init__(self):\n        super().__init__(42)\n"
        "    @property\n    def twice(self):\n        return 2 * self.v\n"
        "result = repr((Child().v, Child().twice, Child.__name__))\n",
        "def fails():\n    try:\n        raise ValueError('inside')\n    except ValueError as e:\n"
        "        return str(e)\n    finally:\n        pass\n"
        "result = fails() + ' ' + str(sum(i for i in range(10)))\n",
    };
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        // ASSERT rather than EXPECT: result() needs a program that ran.
        ASSERT_EQ(run_source(program), "");
        // Copied into a std::string now, because the load below empties the dict that holds the
        // value.
        const std::string from_source = result();
        const std::string file = compile(program);
        ASSERT_EQ(load(file, true), "");
        EXPECT_EQ(result(), from_source);
    }
}

// Float constants keep the bits a float handle holds and complex parts every bit, whatever
// digits and exponent the literal had.
TEST_F(Kxb, float_and_complex_constants_keep_their_bits) {
    // A fixed seed gives the same literals on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    // A linear congruential generator whose unsigned product wraps modulo 2^32. The low bits of
    // such a generator repeat after short periods, so the lowest eight are dropped before the
    // remainder is taken. The result lies in 0 to n - 1.
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    std::string source = "result = (";
    // Each round adds two items, a float and an imaginary number with the same digits, so the
    // tuple ends up with 3000 items.
    for (int i = 0; i < 1500; ++i) {
        // The first digit is 1 to 9, so no literal is zero. Up to eleven more digits follow, and
        // with none of them the literal looks like "5.e-45", which is still valid.
        std::string literal = std::to_string(1 + next(9)) + ".";
        for (uint32_t d = next(12); d > 0; --d) {
            literal += static_cast<char>('0' + next(10));
        }
        // next(84) gives 0 to 83, so exponents run from -45 to 38, the decimal span of single
        // precision with its denormals. The cast comes before the subtraction because 3 - 45 in
        // uint32_t would wrap to 4294967254.
        literal += "e" + std::to_string(static_cast<int>(next(84)) - 45);
        // Every third float gets a minus sign. The imaginary twin stays positive.
        source += (i % 3 == 0 ? "-" : "") + literal + ", " + literal + "j, ";
    }
    source += ")\n";
    ASSERT_EQ(run_source(source), "");
    // Fetched before the load, which empties the dict and then stores its own tuple under the same
    // name.
    kx_obj_t from_source =
        kx_obj_dict_get(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), obj_test::qstr_obj("result"));
    ASSERT_EQ(load(compile(source), true), "");
    kx_obj_t loaded = kx_obj_dict_get(KX_OBJ_FROM_PTR(&KX_STATE_VM(dict_main)), obj_test::qstr_obj("result"));
    size_t n = 0;
    size_t n_loaded = 0;
    kx_obj_t *want = nullptr;
    kx_obj_t *got = nullptr;
    kx_obj_tuple_get(from_source, &n, &want);
    kx_obj_tuple_get(loaded, &n_loaded, &got);
    // Must hold before the loop, which indexes both arrays up to n.
    ASSERT_EQ(n, n_loaded);
    int differ = 0;
    for (size_t i = 0; i < n; ++i) {
        // The expected real and imaginary parts go to slots 0 and 1, the loaded ones to slots 2
        // and 3, so that each pair lies side by side for memcmp.
        kx_float_t parts[4];
        kx_obj_get_complex(want[i], &parts[0], &parts[1]);
        kx_obj_get_complex(got[i], &parts[2], &parts[3]);
        // Floats are compared as whole handles, which also catches a constant that came back as
        // another type. Complex parts are compared as bytes, since == would take 0.0 and -0.0 for
        // equal and a NaN for different from itself.
        if (kx_obj_is_float(want[i]) ? want[i] != got[i]
                                     : std::memcmp(parts, parts + 2, sizeof(kx_float_t) * 2) != 0) {
            // Details are printed for the first nine differences, so that a general failure
            // doesn't flood the log. The total is checked after the loop.
            if (++differ < 10) {
                ADD_FAILURE() << repr_of(want[i]) << " loaded as " << repr_of(got[i]);
            }
        }
    }
    EXPECT_EQ(differ, 0);
}

TEST_F(Kxb, tracebacks_name_the_source_file_and_line) {
    const std::string file = compile("x = 1\n\ndef f():\n    return 1 // 0\nf()\n");
    ASSERT_EQ(load(file, true), "ZeroDivisionError: division by zero");
    obj_test::string_print out;
    // Prints the exception that load() stored, with the traceback gathered while the loaded code
    // ran.
    kx_obj_print_exception(&out.print, exception_);
    EXPECT_EQ(out.text, "Traceback (most recent call last):\r\n"
                        "  File \"test.py\", line 5, in <module>\r\n"
                        "  File \"test.py\", line 4, in f\r\n"
                        "ZeroDivisionError: division by zero\n");
}

// ---------------------------------------------------------------------------------------------
// The header.

TEST_F(Kxb, the_header_says_which_files_load) {
    // The body is valid and the same for every case, so the outcome depends on the four header
    // bytes alone.
    const std::string body = TABLES + EMPTY_CODE;
    struct header_case {
        // Built with an explicit length of 4, because a zero byte as in "T\x06\x00\x1f" would end
        // a plain C string early.
        std::string header;
        const char *result;
    };
    // The third byte holds the sub-version in its low two bits, and native code is marked above
    // them. 0x0b is sub-version 3 with native code and gets the message about native code. 0x08
    // has the same native mark with sub-version 0, which does not match, so the file is called
    // incompatible instead. A leading K is answered with its own message whatever the version byte
    // says.
    const header_case cases[] = {
        {HEADER, ""},
        {std::string("T\x06\x00\x1f", 4), ""}, // without native code the sub-version is not looked at
        {std::string("T\x06\x01\x1f", 4), ""},
        {std::string("T\x06\x02\x0f", 4), ""}, // a narrower small int is fine
        {std::string("K\x06\x03\x1f", 4), "ValueError: Kestrix .kxb file; use Tarnwell kxb-cross"},
        {std::string("K\x05\x00\x3f", 4), "ValueError: Kestrix .kxb file; use Tarnwell kxb-cross"},
        {std::string("M\x06\x03\x1f", 4), "ValueError: incompatible .kxb file"},
        {std::string("T\x05\x03\x1f", 4), "ValueError: incompatible .kxb file"},
        {std::string("T\x07\x03\x1f", 4), "ValueError: incompatible .kxb file"},
        {std::string("T\x06\x03\x20", 4), "ValueError: incompatible .kxb file"}, // 32-bit small ints
        {std::string("T\x06\x03\x3f", 4), "ValueError: incompatible .kxb file"}, // 64-bit builds
        {std::string("T\x06\x43\x1f", 4), "ValueError: incompatible .kxb file"}, // bit 6
        {std::string("T\x06\x0b\x1f", 4), "ValueError: native code in .kxb unsupported"},
        {std::string("T\x06\x83\x1f", 4), "ValueError: native code in .kxb unsupported"},
        {std::string("T\x06\x08\x1f", 4), "ValueError: incompatible .kxb file"}, // native, sub-version 0
    };
    for (const header_case &c : cases) {
        // PrintToString escapes the unprintable header bytes, so the trace shows which case
        // failed.
        SCOPED_TRACE(testing::PrintToString(c.header));
        EXPECT_EQ(load(c.header + body), c.result);
    }
}

// ---------------------------------------------------------------------------------------------
// Hostile files.

std::string nested_tuples(size_t depth) {
    // Each level is the tuple type byte 0x0a and a count of one. A depth of 2 gives 0a 01 0a 01
    // 01, the last byte being the innermost item. The text holds no zero byte, so a plain literal
    // will do here.
    std::string s;
    for (size_t i = 0; i < depth; ++i) {
        s += "\x0a\x01";
    }
    return s + "\x01";
}

// A module whose code holds depth levels of single children.
std::string nested_children(size_t depth) {
    // 0x2c is (5 << 3) | 4: five bytes of function data and the mark for children. The data is
    // followed by the child count 01, and the next level is that child. EMPTY_CODE, with 0x28 and
    // so no such mark, ends the chain.
    std::string s;
    for (size_t i = 0; i < depth; ++i) {
        s += std::string("\x2c\x00\x02\x00\x51\x63\x01", 7);
    }
    return s + EMPTY_CODE;
}

TEST_F(Kxb, hostile_files_are_refused_with_an_exception) {
    // Like TABLES but announcing one constant. A case appends that constant's bytes and, where the
    // loader could get that far, the code.
    const std::string one_obj = uint_bytes(1) + uint_bytes(1) + uint_bytes((KX_QSTRX_module << 1) | 1);
    // result: the start of the exception's text; some hostile files may exhaust the heap or the
    // machine stack first, whichever the build's frame sizes make come first ("A|B").
    struct hostile_case {
        // Shown in the trace when the case fails.
        const char *what;
        std::string bytes;
        std::string result;
    };
    // Huge counts end in MemoryError and moderate ones in the truncation message, because space is
    // asked for before the items are read. 0xffffffff is there for the arithmetic: in 32 bits, a
    // length of that size plus one for a terminator is 0. In the count beyond 32 bits, 0x90
    // carries 16 and five groups of seven zero bits follow, which makes 16 << 35. A qstr entry
    // with its low bit set is a static index, otherwise a length, so 256 << 1 announces a string
    // of 256 bytes.
    const hostile_case cases[] = {
        {"empty", "", "ValueError: truncated .kxb file"},
        {"header only", HEADER, "ValueError: truncated .kxb file"},
        {"a count that never ends", HEADER + std::string(64, '\xff'), "ValueError: corrupt .kxb file"},
        {"a count running past the end", HEADER + std::string(3, '\x81'), "ValueError: truncated .kxb file"},
        {"a count beyond 32 bits", HEADER + std::string("\x90\x80\x80\x80\x80\x00", 6),
         "ValueError: corrupt"},
        {"no qstr table", HEADER + uint_bytes(0) + uint_bytes(0) + EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"gigabytes of qstrs", HEADER + uint_bytes(1u << 30) + uint_bytes(0), "MemoryError:"},
        {"gigabytes of constants", HEADER + uint_bytes(1) + uint_bytes(0x3fffffff), "MemoryError:"},
        {"many qstrs, little file", HEADER + uint_bytes(1000) + uint_bytes(0) + uint_bytes(3),
         "ValueError: truncated .kxb file"},
        {"a qstr beyond the static pool", HEADER + uint_bytes(1) + uint_bytes(0) + uint_bytes((217 << 1) | 1),
         "ValueError: corrupt .kxb file"},
        {"a qstr far beyond the static pool",
         HEADER + uint_bytes(1) + uint_bytes(0) + uint_bytes((100000u << 1) | 1),
         "ValueError: corrupt .kxb file"},
        {"a qstr longer than a qstr",
         HEADER + uint_bytes(1) + uint_bytes(0) + uint_bytes(256 << 1) + std::string(257, 'a'),
         "ValueError: corrupt .kxb file"},
        {"a qstr without its terminator",
         HEADER + uint_bytes(1) + uint_bytes(0) + uint_bytes(2 << 1) + "abc" + EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"a qstr that is not UTF-8",
         HEADER + uint_bytes(1) + uint_bytes(0) + uint_bytes(1 << 1) + std::string("\xc3\x00", 2) +
             EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"unknown constant type 0", HEADER + one_obj + std::string(1, '\0') + EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"unknown constant type 11", HEADER + one_obj + "\x0b" + EMPTY_CODE, "ValueError: corrupt .kxb file"},
        {"unknown constant type 255", HEADER + one_obj + "\xff" + EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"a str of gigabytes", HEADER + one_obj + "\x05" + uint_bytes(0x7fffffff), "MemoryError:"},
        {"a str of 4 GB", HEADER + one_obj + "\x05" + uint_bytes(0xffffffff), "MemoryError:"},
        {"bytes past the end", HEADER + one_obj + "\x06" + uint_bytes(100) + "abc",
         "ValueError: truncated .kxb file"},
        {"a str that is not UTF-8",
         HEADER + one_obj + "\x05" + uint_bytes(12) + "abcdefghijk\xff" + std::string(1, '\0') + EMPTY_CODE,
         "ValueError: corrupt .kxb file"},
        {"an int that is not a number",
         HEADER + one_obj + "\x07" + uint_bytes(2) + "1x" + std::string(1, '\0'),
         "ValueError: invalid syntax for integer with base 10"},
        {"a float that is not a number",
         HEADER + one_obj + "\x08" + uint_bytes(2) + "1j" + std::string(1, '\0'),
         "ValueError: invalid syntax for number"},
        {"a tuple of gigabytes", HEADER + one_obj + "\x0a" + uint_bytes(0x3fffffff), "MemoryError:"},
        {"a tuple of 4 G items", HEADER + one_obj + "\x0a" + uint_bytes(0xffffffff), "MemoryError:"},
        {"a tuple longer than the file", HEADER + one_obj + "\x0a" + uint_bytes(10000) + "\x01\x01",
         "ValueError: truncated .kxb file"},
        {"tuples nested without end", HEADER + one_obj + nested_tuples(200000),
         "RecursionError: maximum recursion|MemoryError:"},
        {"native raw code", HEADER + TABLES + std::string("\x29\x00\x02\x00\x51\x63", 6),
         "ValueError: incompatible .kxb file"},
        {"empty function data", HEADER + TABLES + uint_bytes(0), "ValueError: corrupt .kxb file"},
        {"function data of gigabytes", HEADER + TABLES + uint_bytes(0xfffffff8), "MemoryError:"},
        {"function data past the end", HEADER + TABLES + uint_bytes(100 << 3) + "\x00\x02",
         "ValueError: truncated .kxb file"},
        {"children of gigabytes",
         HEADER + TABLES + std::string("\x2c\x00\x02\x00\x51\x63", 6) + uint_bytes(0x3fffffff),
         "MemoryError:"},
        {"children of 4 G",
         HEADER + TABLES + std::string("\x2c\x00\x02\x00\x51\x63", 6) + uint_bytes(0xffffffff),
         "MemoryError:"},
        {"children the file doesn't hold",
         HEADER + TABLES + std::string("\x2c\x00\x02\x00\x51\x63", 6) + uint_bytes(10000) + EMPTY_CODE +
             EMPTY_CODE,
         "ValueError: truncated .kxb file"},
        {"children nested without end", HEADER + TABLES + nested_children(100000),
         "RecursionError: maximum recursion|MemoryError:"},
        {"a name beyond the qstr table", HEADER + TABLES + std::string("\x28\x00\x02\x01\x51\x63", 6),
         "ValueError: corrupt .kxb file"},
        {"sizes beyond the function data", HEADER + TABLES + std::string("\x28\x00\x7e\x00\x51\x63", 6),
         "ValueError: corrupt .kxb file"},
        {"a signature that never ends", HEADER + TABLES + uint_bytes(6 << 3) + std::string(6, '\x80'),
         "ValueError: corrupt .kxb file"},
        {"more arguments than state slots",
         HEADER + TABLES + uint_bytes(8 << 3) + std::string("\x03\x08\x00\x00\x00\x00\x51\x63", 8),
         "ValueError: corrupt .kxb file"},
        {"something after the module", HEADER + TABLES + EMPTY_CODE + std::string(1, '\0'),
         "ValueError: corrupt .kxb file"},
    };
    for (const hostile_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Loaded without being run: the loader itself has to refuse the file.
        const std::string got = load(c.bytes);
        bool matched = false;
        // Tries each alternative between bars as a prefix of the text. For "A|B" the first round
        // finds the bar at 1 and tests "A", the second finds none, so min() cuts npos down to the
        // size 3 and "B" is tested. start then becomes 4 and ends the loop. rfind with position 0
        // looks for a match at the start and nowhere else.
        for (size_t start = 0; start <= c.result.size();) {
            const size_t bar = std::min(c.result.find('|', start), c.result.size());
            matched = matched || got.rfind(c.result.substr(start, bar - start), 0) == 0;
            start = bar + 1;
        }
        EXPECT_TRUE(matched) << got;
    }
}

// Every shortening and every damaged byte of a real file: each is refused with one of the loader's
// exceptions, or (for a byte the loader can't judge, inside the instructions) loads.
TEST_F(Kxb, a_damaged_file_never_loads_wrongly_or_leaves_the_reader_open) {
    // The program is chosen for variety: a generator with a nested constant tuple as default, a
    // class, bytes, a big int, a complex number and a string too long to be taken for a short
    // name. Damage can thus hit many kinds of record.
    const std::string file = compile("def f(a, b=(1, 'two', 3.0, 2**70, 4j)):\n    yield a\n"
                                     "class C:\n    x = b'bytes'\n"
                                     "result = [f(1), C, 'a long string constant']\n");
    // The whole file must load first, or the refusals below would prove nothing.
    ASSERT_EQ(load(file), "");
    // Covers each proper prefix, from the empty file to the one lacking just its last byte. None
    // of them may pass for a complete module.
    for (size_t len = 0; len < file.size(); ++len) {
        SCOPED_TRACE(len);
        EXPECT_EQ(load(file.substr(0, len)), "ValueError: truncated .kxb file");
    }
    // The empty string stands for a successful load.
    const char *const acceptable[] = {"", "ValueError:", "MemoryError:", "RecursionError: maximum recursion"};
    for (size_t i = 0; i < file.size(); ++i) {
        // 0x01 changes the lowest bit, where flags and small counts sit, 0x80 changes the bit that
        // says whether a varint goes on, and 0xff inverts the whole byte.
        for (uint8_t flip : {0x01, 0x80, 0xff}) {
            // A fresh copy each time, so that one byte is wrong and not several.
            std::string damaged = file;
            damaged[i] = static_cast<char>(damaged[i] ^ flip);
            // Not run, since a byte changed inside the instructions may load and would then be
            // executed.
            const std::string got = load(damaged);
            bool ok = false;
            for (const char *prefix : acceptable) {
                // Every text starts with an empty prefix, so the "" entry counts when the text
                // itself is empty. Without that condition any exception at all would be accepted.
                ok = ok || (got.rfind(prefix, 0) == 0 && (*prefix != 0 || got.empty()));
            }
            // The flip is cast to int because a uint8_t would be printed as a character.
            EXPECT_TRUE(ok) << "byte " << i << " ^ " << int(flip) << ": " << got;
        }
    }
}

} // namespace
