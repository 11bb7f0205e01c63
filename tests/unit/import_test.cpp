// The import machinery: what a search path names on the drive (module file, package, namespace
// package, source before precompiled), the names relative imports resolve to, and importing
// modules and packages from files with the registry kept consistent when a module fails.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "board/board.h"
#include "py/builtin.h"
#include "py/builtinimport.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/misc.h"
#include "py/modsys.h"
#include "py/gc.h"
#include "py/gchelper.h"
#include "py/objmodule.h"
#include "py/persistentcode.h"
#include "py/stackctrl.h"
#include "runtime_test_support.h"
#include "supervisor/shared/filesystem.h"
#include "supervisor/shared/flash.h"

namespace {

using obj_test::qstr_obj;
using runtime_test::describe;
using runtime_test::heap_str;
using runtime_test::raised_by;
using runtime_test::repr;
using runtime_test::small;
using runtime_test::tuple_of;

// An interpreter set up for a program run, over a freshly formatted internal drive.
class Import : public runtime_test::Runtime {
  protected:
    // The interpreter comes up before sys and the drive. The flash cache is released before the
    // new image is opened, so that nothing held for an earlier drive is carried over. A failed
    // ASSERT here makes gtest skip the test body but still call TearDown().
    void SetUp() override {
        Runtime::SetUp();
        kx_sys_init0();
        supervisor_flash_release_cache();
        // mkstemp() replaces the six X's in place, so the name has to be a writable array. The
        // call serves to pick an unused name: the empty file it makes is closed and removed again,
        // and the simulated flash opens a path where nothing exists.
        char name[] = "/tmp/tarnwell-import-XXXXXX";
        int fd = mkstemp(name);
        close(fd);
        std::remove(name);
        flash_path_ = name;
        sim::flash::open(flash_path_, {});
        supervisor_flash_init();
        ASSERT_TRUE(filesystem_init(true, false));
    }
    void TearDown() override {
        // Undoes SetUp() in reverse: the flash cache goes first, then the image file on the host,
        // and the interpreter last.
        supervisor_flash_release_cache();
        std::remove(flash_path_.c_str());
        Runtime::TearDown();
    }

    // Writes a file, making the directories on its path.
    void write_file(const std::string &path, const std::string &text) {
        // The search starts at index 1 to step over the leading slash, so the root itself is not
        // passed to f_mkdir(). For "/lib/pkg/sub.py" it stops at 4 and 8 and makes "/lib", then
        // "/lib/pkg".
        for (size_t slash = path.find('/', 1); slash != std::string::npos;
             slash = path.find('/', slash + 1)) {
            // The result is dropped on purpose: a directory made by an earlier call is reported as
            // existing, which is no failure here. A path that really could not be made shows up in
            // the f_open() below.
            f_mkdir(filesystem_tarnkit(), path.substr(0, slash).c_str());
        }
        FIL file;
        // FA_CREATE_ALWAYS empties a file that is already there, so writing a path twice replaces
        // its text. The ASSERT leaves this helper, not the calling test, which carries on with the
        // failure recorded.
        ASSERT_EQ(f_open(filesystem_tarnkit(), &file, path.c_str(), FA_WRITE | FA_CREATE_ALWAYS), FR_OK)
            << path;
        UINT put = 0;
        ASSERT_EQ(f_write(&file, text.data(), static_cast<UINT>(text.size()), &put), FR_OK);
        ASSERT_EQ(f_close(&file), FR_OK);
    }
    // Makes one directory and fails if it exists already or its parent does not. write_file(), by
    // contrast, fills in the whole path and tolerates directories that are there.
    void make_dir(const std::string &path) { ASSERT_EQ(f_mkdir(filesystem_tarnkit(), path.c_str()), FR_OK); }

    // Runs source in __main__ (the current namespaces): "" on success, else the exception as
    // "Type: message".
    std::string run(const char *source) {
        // raised_by() yields the exception object or KX_OBJ_NULL, and describe() turns the latter
        // into "". The namespaces are those of the thread state, so names bound by one run() are
        // visible to later run() and eval() calls of the same test.
        return describe(raised_by([&] {
            obj_test::text_source text = {"__main__", source};
            kx_parse_compile_execute(obj_test::make_text_lexer, &text, KX_PARSE_FILE_INPUT,
                                     KX_STATE_THREAD(dict_globals), KX_STATE_THREAD(dict_locals));
        }));
    }
    // The str() of `expr` evaluated in __main__, or "raised Type: message".
    std::string eval(const char *expr) {
        // Declared outside the protected call because an exception jumps out of it without running
        // destructors. It is assigned after the evaluation has finished, so it is still empty when
        // something was raised.
        std::string text;
        kx_obj_t exc = raised_by([&] {
            obj_test::text_source source = {"__main__", expr};
            text = runtime_test::text_of(
                kx_parse_compile_execute(obj_test::make_text_lexer, &source, KX_PARSE_EVAL_INPUT,
                                         KX_STATE_THREAD(dict_globals), KX_STATE_THREAD(dict_locals)));
        });
        return exc == KX_OBJ_NULL ? text : "raised " + describe(exc);
    }
    // Dotted names are single keys: "foo.bar" is looked up whole, whether or not "foo" is
    // registered.
    bool registered(const char *name) {
        return kx_map_lookup(static_cast<const kx_map_t *>(&KX_STATE_VM(kx_loaded_modules_dict).map),
                             qstr_obj(name)) != nullptr;
    }

    // Host path of the flash image, kept so that TearDown() can remove it. Paths given to
    // write_file() are on the drive inside that image.
    std::string flash_path_;
};

// ---------------------------------------------------------------------------------------------
// The module stat.

TEST_F(Import, module_stat_prefers_packages_then_files_then_namespace_directories) {
    // The layout has one entry for each rule: packages with a source or a precompiled __init__, a
    // bare directory with and without a module file beside it, and a module present in both forms.
    write_file("/lib/pkg/__init__.py", "");
    write_file("/lib/pkg/sub.py", "");
    write_file("/lib/compiled/__init__.kxb", "");
    make_dir("/lib/shadowed");
    write_file("/lib/shadowed.py", "");
    make_dir("/lib/spaced");
    write_file("/lib/both.py", "");
    write_file("/lib/both.kxb", "");
    write_file("/lib/only.kxb", "");
    write_file("/lib/plain", ""); // a file without extension is no module
    // path_after shows that the stat edits the caller's path: for a file it appends the extension
    // it found, while a directory or a miss leaves the path alone. "/lib/both" has both forms and
    // becomes "/lib/both.py". The test does not write code.py itself; it expects the freshly made
    // drive to hold one.
    const struct {
        const char *path;
        kx_import_stat_t stat;
        const char *path_after;
    } cases[] = {
        {"/lib/pkg", KX_IMPORT_STAT_DIR, "/lib/pkg"},
        {"/lib/pkg/sub", KX_IMPORT_STAT_FILE, "/lib/pkg/sub.py"},
        {"/lib/compiled", KX_IMPORT_STAT_DIR, "/lib/compiled"},
        {"/lib/shadowed", KX_IMPORT_STAT_FILE, "/lib/shadowed.py"},
        {"/lib/spaced", KX_IMPORT_STAT_DIR, "/lib/spaced"},
        {"/lib/both", KX_IMPORT_STAT_FILE, "/lib/both.py"},
        {"/lib/only", KX_IMPORT_STAT_FILE, "/lib/only.kxb"},
        {"/lib/plain", KX_IMPORT_STAT_NO_EXIST, "/lib/plain"},
        {"/lib/missing", KX_IMPORT_STAT_NO_EXIST, "/lib/missing"},
        {"code", KX_IMPORT_STAT_FILE, "code.py"},
    };
    for (const auto &c : cases) {
        // A new buffer for each case, since the stat may have appended an extension to the
        // previous one. It has the size the import machinery uses, and a fixed vstr does not move
        // to the heap when it grows.
        char buf[KX_IMPORT_PATH_MAX];
        vstr_t path;
        vstr_init_fixed_buf(&path, sizeof buf, buf);
        vstr_add_str(&path, c.path);
        EXPECT_EQ(kx_import_stat_module(&path), c.stat) << c.path;
        EXPECT_EQ(std::string(path.buf, path.len), c.path_after);
    }
}

TEST_F(Import, a_search_path_longer_than_the_path_buffer_raises_runtime_error) {
    // A slash and KX_IMPORT_PATH_MAX letters: the entry is already one character longer than the
    // buffer before "/deep" is joined to it.
    kx_obj_t entry = heap_str(("/" + std::string(KX_IMPORT_PATH_MAX, 'd')).c_str());
    // Empties sys.path first, so that the long entry is the first and sole one searched.
    kx_sys_set_path(0, nullptr);
    kx_obj_list_append(kx_sys_path(), entry);
    kx_obj_t exc = raised_by([] {
        kx_obj_t args[] = {qstr_obj("deep")};
        kx_builtin___import___default(1, args);
    });
    // An exception without a message is described as its type, a colon and a space, so this also
    // checks that no text is attached.
    EXPECT_EQ(describe(exc), "RuntimeError: ");
}

// ---------------------------------------------------------------------------------------------
// Relative names. Every candidate module is registered, so the module returned names the
// resolved name.

kx_obj_t globals_of(const char *name, bool is_package) {
    // Builds the globals a relative import consults. The presence of __path__ marks the importer
    // as a package; its value is a dummy that names nothing on the drive.
    kx_obj_t globals = kx_obj_new_dict(2);
    kx_obj_dict_store(globals, qstr_obj("__name__"), qstr_obj(name));
    if (is_package) {
        kx_obj_dict_store(globals, qstr_obj("__path__"), qstr_obj("somewhere"));
    }
    return globals;
}

// Passes the five positional arguments of __import__: name, globals, locals, fromlist and level.
// The fromlist must not be empty, because with an empty one a dotted import returns the top
// package instead of the module the name resolves to.
kx_obj_t relative_import(const char *from_module, bool is_package, const char *name, kx_int_t level) {
    kx_obj_t args[] = {qstr_obj(name), globals_of(from_module, is_package), KX_OBJ_NONE,
                       tuple_of({qstr_obj("x")}), small(level)};
    return kx_builtin___import___default(5, args);
}

TEST_F(Import, relative_names_count_levels_from_the_importing_module) {
    // Registering the names up front means no file has to exist: each resolved name is found in
    // the registry.
    for (const char *name : {"a", "a.b", "a.c", "a.b.c", "a.b.d", "a.b.c.e"}) {
        kx_obj_new_module(qstr_from_str(name));
    }
    // In a plain module the first level drops the module's own name; in a package it drops
    // nothing, and each further level drops one more component. From module "a.b.c", level 2 drops
    // "c" and "b", leaving "a", and "b.d" makes "a.b.d". From package "a.b.c", level 2 drops just
    // "c", so "d" gives "a.b.d".
    const struct {
        const char *from;
        bool is_package;
        const char *name;
        kx_int_t level;
        const char *resolved;
    } cases[] = {
        {"a.b", true, "c", 1, "a.b.c"}, // from . import c, in the package a.b
        {"a.b", false, "c", 1, "a.c"},  // the same in the module a.b
        {"a.b.c", false, "", 2, "a"},   // from .. import x
        {"a.b.c", true, "e", 1, "a.b.c.e"},  {"a.b.c", true, "d", 2, "a.b.d"},
        {"a.b.c", false, "b.d", 2, "a.b.d"}, {"a", true, "", 1, "a"},
    };
    for (const auto &c : cases) {
        kx_obj_t module = relative_import(c.from, c.is_package, c.name, c.level);
        // These modules were not loaded from files, so their repr has no "from" part.
        EXPECT_EQ(repr(module), std::string("<module '") + c.resolved + "'>")
            << c.level << " '" << c.name << "' from " << c.from << (c.is_package ? " (package)" : "");
    }
}

TEST_F(Import, relative_import_errors) {
    // The first four go above the top: the module "m" has no parent, so level 1 fails already,
    // while the package "a" could serve level 1 but not level 2. A negative level is refused as a
    // value, not as an import.
    const struct {
        const char *from;
        bool is_package;
        const char *name;
        kx_int_t level;
        const char *error;
    } cases[] = {
        {"m", false, "x", 2, "ImportError: can't perform relative import"},
        {"m", false, "x", 1, "ImportError: can't perform relative import"},
        {"a", true, "x", 2, "ImportError: can't perform relative import"},
        {"a.b", false, "", 3, "ImportError: can't perform relative import"},
        {"a.b", false, "x", -1, "ValueError: "},
    };
    for (const auto &c : cases) {
        kx_obj_t exc = raised_by([&] { relative_import(c.from, c.is_package, c.name, c.level); });
        EXPECT_EQ(describe(exc), c.error) << c.level << " '" << c.name << "' from " << c.from;
    }
    // The level of 1 matters: it is what makes the import look into the globals, where it finds
    // the int 5 instead of a dict.
    kx_obj_t exc = raised_by([] {
        kx_obj_t args[] = {qstr_obj("x"), small(5), KX_OBJ_NONE, KX_OBJ_NONE, small(1)};
        kx_builtin___import___default(5, args);
    });
    EXPECT_EQ(describe(exc), "TypeError: ") << "globals that are not a dict";
    // The same empty name is accepted with a level, as the "from .. import x" case above shows.
    // Without one it names nothing.
    exc = raised_by([] {
        kx_obj_t args[] = {qstr_obj("")};
        kx_builtin___import___default(1, args);
    });
    EXPECT_EQ(describe(exc), "ValueError: ") << "an empty name";
}

// ---------------------------------------------------------------------------------------------
// Importing from files.

TEST_F(Import, importing_a_submodule_binds_the_package_and_registers_both) {
    write_file("/lib/foo/__init__.py", "level = 'package'\n");
    write_file("/lib/foo/bar.py", "level = 'module'\n");
    // foo lies in the third entry, so the search has to pass "" and "/" without a hit. The
    // temporary vector lives until the end of the statement, long enough for the call to read the
    // pointers.
    kx_sys_set_path(3, std::vector<const char *>{"", "/", "/lib"}.data());
    // The statement binds just foo in __main__. The checks below reach the submodule as foo.bar,
    // which works because the import also stored it as an attribute of its package.
    ASSERT_EQ(run("import foo.bar\n"), "");
    EXPECT_TRUE(registered("foo"));
    EXPECT_TRUE(registered("foo.bar"));
    EXPECT_EQ(eval("foo.level + ' ' + foo.bar.level"), "package module");
    // __path__ is the package's directory, while the repr names the __init__.py that was run.
    EXPECT_EQ(eval("repr(foo) + ' ' + foo.__path__"), "<module 'foo' from '/lib/foo/__init__.py'> /lib/foo");
    EXPECT_EQ(eval("repr(foo.bar)"), "<module 'foo.bar' from '/lib/foo/bar.py'>");
}

TEST_F(Import, from_package_import_loads_a_submodule_the_package_did_not_import) {
    // An empty __init__.py leaves foo without an attribute bar, so the from statement has to fall
    // back to importing foo.bar. The directory space has no __init__ at all and still serves as a
    // package.
    write_file("/lib/foo/__init__.py", "");
    write_file("/lib/foo/bar.py", "x = 3\n");
    make_dir("/lib/space");
    write_file("/lib/space/inner.py", "y = 4\n");
    kx_sys_set_path(2, std::vector<const char *>{"", "/lib"}.data());
    ASSERT_EQ(run("from foo import bar\nfrom space import inner\n"), "");
    EXPECT_EQ(eval("bar.x + inner.y"), "7");
    // The from statement above bound inner but not space, so the package needs an import of its
    // own before __main__ can name it. Its repr has no file, since none was run for it.
    ASSERT_EQ(run("import space\n"), "");
    EXPECT_EQ(eval("repr(space) + ' ' + space.__path__"), "<module 'space'> /lib/space")
        << "a namespace package";
}

TEST_F(Import, a_module_file_wins_over_a_directory_without_init) {
    // An empty directory would do as a namespace package if the file were not there. The file is
    // preferred, as in the "/lib/shadowed" case of the module stat.
    make_dir("/lib/foo");
    write_file("/lib/foo.py", "kind = 'file'\n");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    ASSERT_EQ(run("import foo\n"), "");
    EXPECT_EQ(eval("foo.kind"), "file");
}

TEST_F(Import, search_path_entries_are_tried_in_order) {
    write_file("/first/mod.py", "where = 'first'\n");
    write_file("/second/mod.py", "where = 'second'\n");
    write_file("/second/other.py", "where = 'second'\n");
    // mod is in both directories and comes from the first; other makes the search go on to the
    // second. That entry ends in a slash, and __file__ below must still have a single one.
    kx_sys_set_path(2, std::vector<const char *>{"/first", "/second/"}.data());
    ASSERT_EQ(run("import mod, other\n"), "");
    EXPECT_EQ(eval("mod.where + ' ' + other.where"), "first second");
    EXPECT_EQ(eval("other.__file__"), "/second/other.py");
}

TEST_F(Import, a_module_that_raises_is_unregistered_and_runs_again_on_the_next_import) {
    // The count lives in a module of its own because bad's globals are made afresh on each run.
    // counter finishes its code, so it stays registered and n goes from 0 to 1 to 2. Had bad
    // stayed registered after the first failure, the second import would not raise and n would
    // stop at 1.
    write_file("/lib/bad.py", "import counter\ncounter.n += 1\nraise ValueError('boom')\n");
    write_file("/lib/counter.py", "n = 0\n");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    for (int attempt = 1; attempt <= 2; ++attempt) {
        EXPECT_EQ(run("import bad\n"), "ValueError: boom");
        EXPECT_FALSE(registered("bad"));
    }
    EXPECT_TRUE(registered("counter"));
    ASSERT_EQ(run("import counter\n"), "");
    EXPECT_EQ(eval("counter.n"), "2");
}

TEST_F(Import, a_failing_submodule_leaves_no_attribute_on_its_package) {
    write_file("/lib/pkg/__init__.py", "");
    write_file("/lib/pkg/broken.py", "1 / 0\n");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    EXPECT_EQ(run("import pkg.broken\n"), "ZeroDivisionError: division by zero");
    // The package ran to its end before the submodule failed, so it stays registered while
    // pkg.broken does not.
    EXPECT_TRUE(registered("pkg"));
    // The failed statement stopped before binding a name, so pkg has to be imported again before
    // its attributes can be looked at.
    ASSERT_EQ(run("import pkg\n"), "");
    EXPECT_FALSE(registered("pkg.broken"));
    EXPECT_EQ(eval("hasattr(pkg, 'broken')"), "False");
}

TEST_F(Import, missing_modules_name_the_dotted_prefix_that_was_not_found) {
    write_file("/lib/pkg/__init__.py", "");
    write_file("/lib/flat.py", "");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    // The message gives the name up to and including the component that failed. flat is a file and
    // sys is built in, so neither can hold a submodule. In "pkg..x" the component after "pkg." is
    // empty, so the search stops there and x is not reached.
    const struct {
        const char *source;
        const char *error;
    } cases[] = {
        {"import nosuch\n", "ImportError: no module named 'nosuch'"},
        {"import pkg.nosuch\n", "ImportError: no module named 'pkg.nosuch'"},
        {"import flat.inner\n", "ImportError: no module named 'flat.inner'"},
        {"import sys.inner\n", "ImportError: no module named 'sys.inner'"},
        {"__import__('pkg..x')\n", "ImportError: no module named 'pkg.'"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(run(c.source), c.error) << c.source;
    }
}

TEST_F(Import, whatever_a_program_puts_into_sys_modules_is_what_import_gives) {
    write_file("/lib/pkg/__init__.py", "");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    // No file named fake exists and 5 is not a module; the import hands back the registry entry
    // unchecked. A submodule of it fails below, as an int has no path to search.
    ASSERT_EQ(run("import sys\nsys.modules['fake'] = 5\nimport fake\n"), "");
    EXPECT_EQ(eval("fake"), "5");
    EXPECT_EQ(run("import fake.sub\n"), "ImportError: no module named 'fake.sub'");
    // The drive has no pkg/sub.py either. The from statement finds no attribute sub, tries
    // pkg.sub, and takes the string from the registry.
    ASSERT_EQ(run("import pkg\nsys.modules['pkg.sub'] = 'stand-in'\nfrom pkg import sub\n"), "");
    EXPECT_EQ(eval("sub"), "stand-in");
}

TEST_F(Import, an_empty_search_path_ignores_the_registry_and_files) {
    write_file("/lib/mod.py", "");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    ASSERT_EQ(run("import mod\n"), "");
    // mod is registered by now, and the import below must fail all the same, so with an empty
    // sys.path neither the registry nor the drive is asked. Built-in modules such as gc still
    // import.
    kx_sys_set_path(0, nullptr);
    EXPECT_EQ(run("import mod\n"), "ImportError: no module named 'mod'");
    ASSERT_EQ(run("import gc\n"), "");
    EXPECT_EQ(eval("repr(gc)"), "<module 'gc'>");
}

TEST_F(Import, built_in_modules_are_never_registered) {
    write_file("/gc.py", "fake = True\n");
    ASSERT_EQ(run("import gc, sys, usys\n"), "");
    // usys is a second name for the same module object, not a copy of it.
    EXPECT_EQ(eval("usys is sys"), "True");
    EXPECT_EQ(eval("hasattr(gc, 'fake')"), "False") << "the built-in table comes before the files";
    EXPECT_FALSE(registered("gc"));
    EXPECT_FALSE(registered("sys"));
    // The three imports above were all of built-in modules, so the registry is still empty.
    EXPECT_EQ(eval("len(sys.modules)"), "0");
}

TEST_F(Import, a_file_stands_in_for_an_extensible_built_in_module) {
    ASSERT_EQ(run("import errno\n"), "");
    EXPECT_EQ(eval("repr(errno) + ' ' + str(hasattr(errno, 'ENOENT'))"), "<module 'errno'> True")
        << "no file: the built-in module";
    // The built-in errno imported above was not registered, so the next import searches again and
    // can find this file. This is where errno differs from gc, which a file does not replace.
    write_file("/lib/errno.py", "shadow = True\n");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    ASSERT_EQ(run("import errno\n"), "");
    EXPECT_EQ(eval("errno.shadow"), "True");
    // The module from the file is registered at this point, yet the built-in one comes back,
    // because an empty path bypasses the registry.
    kx_sys_set_path(0, nullptr);
    ASSERT_EQ(run("import errno\n"), "");
    EXPECT_EQ(eval("hasattr(errno, 'shadow')"), "False") << "an empty sys.path forces the built-in module";
}

TEST_F(Import, a_precompiled_module_that_cannot_be_loaded_is_not_registered) {
    // A single byte is too short for a precompiled module. The test asks that the load fails and
    // leaves no entry, not which error is raised.
    write_file("/lib/pre.kxb", "K");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    EXPECT_NE(run("import pre\n"), "");
    EXPECT_FALSE(registered("pre"));
}

// ---------------------------------------------------------------------------------------------
// Module objects.

TEST_F(Import, module_attributes) {
    // A module's __getattr__ is called for names missing from its globals. real is present and
    // gives 1 without it; made_up goes through it.
    write_file("/lib/lazy.py", "def __getattr__(name):\n    return name + '!'\nreal = 1\n");
    kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    ASSERT_EQ(run("import lazy, sys\n"), "");
    EXPECT_EQ(eval("lazy.real"), "1");
    EXPECT_EQ(eval("lazy.made_up"), "made_up!");
    EXPECT_EQ(eval("lazy.__dict__['real']"), "1");
    // Once real is deleted, the same lookup reaches __getattr__ and gives "real!". Deleting does
    // not go that way: "never" is missing from the globals, so the del raises.
    ASSERT_EQ(run("lazy.added = 5\ndel lazy.real\n"), "");
    EXPECT_EQ(eval("lazy.added"), "5");
    EXPECT_EQ(eval("lazy.real"), "real!");
    EXPECT_EQ(run("del lazy.never\n"), "KeyError: never");
    // sys accepts an assignment to path, but not to other attributes such as version.
    EXPECT_EQ(run("sys.version = 1\n"), "AttributeError: can't set attribute 'version'");
    ASSERT_EQ(run("sys.path = ['/x']\n"), "");
    EXPECT_EQ(eval("sys.path"), "['/x']");
}

// ---------------------------------------------------------------------------------------------
// What the stack holds when a module's code starts.
//
// The collector scans the machine stack conservatively. The lexer, the parse tree, the
// compiler's records and the loader's buffers are freed before the code made from them runs, and
// the frames of import and exec are built over whatever the code before them left in the dead
// stack. A word left holding the address of freed memory, in a frame that stays alive while the
// module's code runs or in the dead stack the code's frames are built over, would keep whatever
// the heap puts there next alive for as long as the code runs (for a program: as long as it runs).

// The frame of the helper that started the run: the scans below stop there.
char *scan_end = nullptr;

// What leave_words() leaves in the dead stack: the address of a static, which no frame holds.
char left_target[16];

// The word is not a heap address, so stale_words() can count it as left but not as freed.
uintptr_t left_word() {
    return reinterpret_cast<uintptr_t>(left_target);
}

// Fills the stack below the caller with the word, as a call that held it everywhere would.
__attribute__((noinline, no_sanitize_address)) kx_obj_t leave_words() {
    // 2048 words are 16 KiB with 8-byte pointers. Without volatile the compiler could drop the
    // stores, since nothing reads them. The function must not be inlined, so that the array lies
    // below the caller's frame, and AddressSanitizer must not move it off the machine stack.
    volatile uintptr_t words[2048];
    for (volatile uintptr_t &w : words) {
        w = left_word();
    }
    return KX_OBJ_NONE;
}
KX_DEFINE_CONST_FUN_OBJ_0(leave_words_obj, leave_words);

// Whether p is the address of a heap block that neither starts an allocation nor lies inside
// one: memory freed.
bool is_freed_block(const void *p) {
    auto *block = static_cast<const uint8_t *>(p);
    // Rejects words that cannot be a block's address, and blocks that start an allocation, for
    // which gc_nbytes() is not 0.
    if (reinterpret_cast<uintptr_t>(block) % GC_BLOCK_BYTES != 0 || !gc_ptr_on_heap(block) ||
        gc_nbytes(block) != 0) {
        return false;
    }
    // A size of 0 also comes back for a block inside an allocation, so the walk goes back to the
    // nearest start and checks how far it reaches. With a start 32 bytes before the block, a size
    // of 32 ends exactly at it, so the block is free; a size of 48 covers it.
    for (const uint8_t *before = block - GC_BLOCK_BYTES; gc_ptr_on_heap(before); before -= GC_BLOCK_BYTES) {
        if (size_t n = gc_nbytes(before); n != 0) {
            return before + n <= block;
        }
    }
    return true;
}

// The words of the machine stack, from the deepest the interpreter may go up to scan_end, that
// leave_words() left, and those that hold the address of freed memory: "(left, freed)". This
// call's own frame is scanned too; what it holds is what it read, so it can only repeat a word
// already counted.
__attribute__((noinline, no_sanitize_address)) kx_obj_t stale_words() {
    size_t left = 0;
    size_t freed = 0;
    // run_scanned() has to set scan_end first: while it is null the loop ends at once and both
    // counts stay 0.
    auto *end = reinterpret_cast<void *const *>(scan_end);
    // Starting at the lowest address takes in the dead stack below this frame as well, where later
    // calls of the module's code would be built. Reading it is why the sanitizer is off for this
    // function.
    for (auto *w = reinterpret_cast<void *const *>(kx_stack_lowest_address()); w < end; ++w) {
        left += reinterpret_cast<uintptr_t>(*w) == left_word();
        freed += is_freed_block(*w);
    }
    kx_obj_t counts[2] = {KX_OBJ_NEW_SMALL_INT(left), KX_OBJ_NEW_SMALL_INT(freed)};
    return kx_obj_new_tuple(2, counts);
}
KX_DEFINE_CONST_FUN_OBJ_0(stale_words_obj, stale_words);

class StackAtStart : public Import {
  protected:
    // Puts the two helpers among the builtins, so that a module's code can call them without an
    // import, which would itself disturb the stack being measured. The override dict lives on the
    // heap, so the base SetUp() has to come first.
    void SetUp() override {
        Import::SetUp();
        KX_STATE_VM(kx_module_builtins_override_dict) = KX_OBJ_TO_PTR<kx_obj_dict_t>(kx_obj_new_dict(2));
        kx_obj_t builtins = KX_OBJ_FROM_PTR(KX_STATE_VM(kx_module_builtins_override_dict));
        kx_obj_dict_store(builtins, qstr_obj("leave_words"), KX_OBJ_FROM_PTR(&leave_words_obj));
        kx_obj_dict_store(builtins, qstr_obj("stale_words"), KX_OBJ_FROM_PTR(&stale_words_obj));
        kx_sys_set_path(1, std::vector<const char *>{"/lib"}.data());
    }

    // Runs the source as run() does, with the scans bounded by this frame, over a machine stack
    // cleared of what the test did before.
    __attribute__((noinline)) std::string run_scanned(const char *source) {
        // Not inlined, so that this frame is separate from the test's: the test's own locals lie
        // above it and are not scanned. The dead stack is cleared after the bound is set and right
        // before the run; otherwise words from earlier compiles and evaluations would be counted.
        scan_end = static_cast<char *>(__builtin_frame_address(0));
        gc_clear_dead_stack();
        return run(source);
    }

    // The source compiled as the .kxb file of module `name`.
    std::string precompiled(const char *name, const std::string &source) {
        // Lives outside the protected call, so an exception cannot jump past its destructor. The
        // surrounding EXPECT_EQ reports whatever was raised.
        std::string out;
        EXPECT_EQ(
            describe(raised_by([&] {
                qstr file = qstr_from_str(name);
                kx_lexer_t *lex = kx_lexer_new_from_str_len(file, source.data(), source.size(), 0);
                kx_parse_tree_t tree = kx_parse(lex, KX_PARSE_FILE_INPUT);
                auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
                context->module.globals = KX_STATE_THREAD(dict_globals);
                kx_compiled_module_t cm = {context, kx_compile_to_raw_code(&tree, file, false, context)};
                // The print callback is a plain function pointer and cannot capture, so the string
                // travels as its data argument. Appending by length keeps zero bytes in the
                // compiled output.
                kx_print_t print{&out, [](void *data, const char *str, size_t len) {
                                     static_cast<std::string *>(data)->append(str, len);
                                 }};
                kx_raw_code_save(&cm, &print);
            })),
            "");
        return out;
    }
};

TEST_F(StackAtStart, code_run_by_import_or_exec_starts_with_nothing_of_what_ran_before_on_the_stack) {
    // The scan is the module's first statement, and its result stays in the module's globals,
    // where the test reads it after the run.
    const std::string body = "found = stale_words()\n";
    write_file("/lib/from_source.py", body);
    write_file("/lib/from_kxb.kxb", precompiled("from_kxb.py", body));
    write_file("/lib/pkg/__init__.py", "");
    write_file("/lib/pkg/sub.py", body);
    // Each case but the first calls leave_words() right before the step under test. What precedes
    // that call, such as importing pkg or compiling the code, is not being measured. The program
    // itself has nothing to run before its first statement, so it relies on the cleared stack.
    const struct {
        const char *how;
        const char *source;
        const char *found;
    } cases[] = {
        {"the program itself", "found = stale_words()\n", "found"},
        {"import of a source module", "leave_words()\nimport from_source\n",
         "sys.modules['from_source'].found"},
        {"import of a precompiled module", "leave_words()\nimport from_kxb\n",
         "sys.modules['from_kxb'].found"},
        {"import of a package's module", "leave_words()\nimport pkg.sub\n", "sys.modules['pkg.sub'].found"},
        {"import of a package's module by from", "import pkg\nleave_words()\nfrom pkg import sub\n",
         "sys.modules['pkg.sub'].found"},
        {"import in a function", "def f():\n    leave_words()\n    import from_source\nf()\n",
         "sys.modules['from_source'].found"},
        {"__import__", "leave_words()\n__import__('from_source')\n", "sys.modules['from_source'].found"},
        {"exec", "leave_words()\nexec('found = stale_words()')\n", "found"},
        {"exec in a namespace", "leave_words()\nexec('found = stale_words()', ns)\n", "ns['found']"},
        {"exec of compile",
         "code = compile('found = stale_words()', 'c', 'exec')\nleave_words()\nexec(code)\n", "found"},
    };
    // Bound once up front: the expressions in found use sys, and one case runs its code in ns.
    ASSERT_EQ(run("import sys\nns = {}\n"), "");
    for (const auto &c : cases) {
        for (const char *name : {"from_source", "from_kxb", "pkg", "pkg.sub"}) {
            // Several cases import the same module. If it stayed registered, its code would not
            // run again and found would still hold the result of an earlier case.
            kx_map_lookup(&KX_STATE_VM(kx_loaded_modules_dict).map, qstr_obj(name),
                          KX_MAP_LOOKUP_REMOVE_IF_FOUND);
        }
        ASSERT_EQ(run_scanned(c.source), "") << c.how;
        // The pair is (left, freed): no marker word survived, and no word points to freed heap
        // memory.
        EXPECT_EQ(eval(c.found), "(0, 0)") << c.how;
    }
}

} // namespace
