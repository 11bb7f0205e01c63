// From a parse tree to a callable module function, and the parse-compile-run helper that
// exec(), eval(), import and the prompt share.
#include "py/compile.h"
#include "py/gchelper.h"
#include "py/misc.h"
#include "py/nlr.h"
#include "py/objdict.h"
#include "py/objfun.h"
#include "py/runtime.h"
#include "py/state.h"

extern const kx_obj_type_t kx_type_module;

kx_obj_t kx_compile(kx_parse_tree_t *parse_tree, qstr source_file, bool is_repl) {
    // The context is allocated on the heap because the function made from the raw code refers to
    // it after this call has returned. Its type and globals are set here, and the compile fills
    // its constant tables.
    auto *context = static_cast<kx_module_context_t *>(m_malloc(sizeof(kx_module_context_t)));
    context->module.base.type = &kx_type_module;
    context->module.globals = KX_STATE_THREAD(dict_globals);
    kx_raw_code_t *rc = kx_compile_to_raw_code(parse_tree, source_file, is_repl, context);
    return kx_make_function_from_proto_fun(rc, context, nullptr);
}

namespace {

// The two dictionaries to put back. The record is a local of the function that changes them and
// stays linked into the callback chain until nlr_pop_jump_callback, so that frame must not return
// earlier.
struct saved_namespaces_t {
    nlr_jump_callback_node_t node; // first: the callback receives this record
    kx_obj_dict_t *locals;
    kx_obj_dict_t *globals;
};

void restore_namespaces(void *arg) {
    auto *saved = static_cast<saved_namespaces_t *>(arg);
    KX_STATE_THREAD(dict_locals) = saved->locals;
    KX_STATE_THREAD(dict_globals) = saved->globals;
}

} // namespace

namespace {

// The compile step, in frames of its own that are dead once it returns.
[[gnu::noinline]] kx_obj_t parse_and_compile(kx_lexer_maker_t make_lexer, void *source,
                                             kx_parse_input_kind_t input_kind, bool is_repl) {
    kx_lexer_t *lex = make_lexer(source);
    // The name is read before the lexer is handed to kx_parse, so nothing here touches lex after
    // the parse.
    qstr source_name = lex->source_name;
    kx_parse_tree_t tree = kx_parse(lex, input_kind);
    return kx_compile(&tree, source_name, is_repl);
}

} // namespace

kx_obj_t kx_parse_compile(kx_lexer_maker_t make_lexer, void *source, kx_parse_input_kind_t input_kind,
                          bool is_repl) {
    kx_obj_t module_fun = parse_and_compile(make_lexer, source, input_kind, is_repl);
    // The clearing has to follow the return of parse_and_compile, whose frames are dead only then;
    // this is why that function must not be inlined.
    gc_clear_dead_stack();
    return module_fun;
}

kx_obj_t kx_parse_compile_execute(kx_lexer_maker_t make_lexer, void *source, kx_parse_input_kind_t input_kind,
                                  kx_obj_dict_t *globals, kx_obj_dict_t *locals) {
    saved_namespaces_t saved;
    saved.locals = KX_STATE_THREAD(dict_locals);
    saved.globals = KX_STATE_THREAD(dict_globals);
    // Registering comes before the switch, so an exception from parsing, compiling or running
    // restores both namespaces. The switch in turn precedes the compile, because kx_compile binds
    // the module to the globals current at that moment.
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    if (globals != nullptr) {
        KX_STATE_THREAD(dict_globals) = globals;
    }
    if (locals != nullptr) {
        KX_STATE_THREAD(dict_locals) = locals;
    }
    kx_obj_t module_fun =
        kx_parse_compile(make_lexer, source, input_kind, input_kind == KX_PARSE_SINGLE_INPUT);
    kx_obj_t result = module_fun;
    if (globals != nullptr) {
        result = kx_call_function_0(module_fun);
    }
    // Passing true runs the callback as it is removed, which restores the namespaces on the normal
    // path too.
    nlr_pop_jump_callback(true);
    return result;
}

kx_obj_t kx_call_in_namespaces(kx_obj_t module_fun, kx_obj_dict_t *globals, kx_obj_dict_t *locals) {
    saved_namespaces_t saved;
    saved.locals = KX_STATE_THREAD(dict_locals);
    saved.globals = KX_STATE_THREAD(dict_globals);
    nlr_push_jump_callback(&saved.node, restore_namespaces);
    // Both are installed without a null test, unlike in kx_parse_compile_execute, so both must be
    // real dictionaries.
    KX_STATE_THREAD(dict_globals) = globals;
    KX_STATE_THREAD(dict_locals) = locals;
    kx_obj_t result = kx_call_function_0(module_fun);
    nlr_pop_jump_callback(true);
    return result;
}
