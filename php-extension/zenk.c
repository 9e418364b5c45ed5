/*
 * zenk PHP extension: zenk_inject_cb() and the compile hook that passes a
 * file's top-level return value through a closure.
 *
 * Written against the Zend API so that it builds for PHP 7.4 and every 8.x
 * engine; the few places where engines differ are marked below.
 */
#include "php.h"
#include "ext/standard/info.h"
#include "main/fopen_wrappers.h"
#include "zend_arena.h"
#include "zend_ast.h"
#include "zend_compile.h"
#include "zend_execute.h"
#include "zend_hash.h"
#include "zend_virtual_cwd.h"

#include "php_zenk.h"

/* Engines after API 20210902 (PHP 8.1) resolve the registered name and the
 * compiled name with the engine's own path expansion; older ones compare the
 * names exactly as given. */
#if ZEND_MODULE_API_NO > 20210902
#define ZENK_EXPAND_PATHS 1
#else
#define ZENK_EXPAND_PATHS 0
#endif

#ifdef ZTS
#error "zenk keeps plain static state and supports non-thread-safe PHP builds only"
#endif

#define ZENK_CLOSURE_KEY "__zenk_closure"

/* Plain static state: only non-thread-safe builds exist, so one request runs
 * at a time in a process. Path buffers are MAXPATHLEN bytes because that is
 * how much expand_filepath() may write. */
static struct {
	/* One request: for ASTs allocated outside the compile arena, freed with
	 * the request; the rewrite builds in the arena, so it stays empty. */
	HashTable *asts_to_clean;
	char target_path[MAXPATHLEN]; /* one request: cleared at request shutdown */
	HashTable *matched_files; /* one request: compiled names that matched */
#if ZENK_EXPAND_PATHS
	/* The target with symbolic links resolved, or empty: included files are
	 * compiled under their resolved path, a registration may name a link. */
	char target_realpath[MAXPATHLEN];
#endif
} php_zenk_globals;

static zend_ast_process_t zenk_previous_ast_process;

static void ast_to_clean_dtor(zval *zv)
{
	efree(Z_PTR_P(zv));
}

/* Copies at most size-1 bytes and always terminates. */
static void zenk_copy_path(char *dst, size_t size, const char *src, size_t len)
{
	if (len > size - 1) {
		len = size - 1;
	}
	memcpy(dst, src, len);
	dst[len] = '\0';
}

static void zenk_clear_target(void)
{
	php_zenk_globals.target_path[0] = '\0';
#if ZENK_EXPAND_PATHS
	php_zenk_globals.target_realpath[0] = '\0';
#endif
}

/* The effect of `$GLOBALS['__zenk_closure'] = $closure;`: a global bound to a
 * compiled variable or a reference is assigned through, not unbound. */
static void zenk_store_closure(zval *closure)
{
	zend_array *symbols = &EG(symbol_table);
	zval *slot = zend_hash_str_find(symbols, ZENK_CLOSURE_KEY, sizeof(ZENK_CLOSURE_KEY) - 1);
	zval old;

	if (slot && Z_TYPE_P(slot) == IS_INDIRECT) {
		slot = Z_INDIRECT_P(slot);
	}
	if (!slot) {
		Z_TRY_ADDREF_P(closure);
		zend_hash_str_add_new(symbols, ZENK_CLOSURE_KEY, sizeof(ZENK_CLOSURE_KEY) - 1, closure);
		return;
	}
	if (Z_ISREF_P(slot)) {
		zend_reference *ref = Z_REF_P(slot);
		if (ZEND_REF_HAS_TYPE_SOURCES(ref)) {
			zval value;
			ZVAL_COPY(&value, closure);
			zend_try_assign_typed_ref(ref, &value); /* takes value; throws on a type mismatch */
			return;
		}
		slot = &ref->val;
	}
	ZVAL_COPY_VALUE(&old, slot);
	ZVAL_COPY(slot, closure);
	zval_ptr_dtor(&old);
}

/* {{{ zenk_inject_cb(string $filename, $closure): null */
PHP_FUNCTION(zenk_inject_cb)
{
	zend_string *filename;
	zval *closure;

	/* A path parameter: a name with a NUL byte would silently register
	 * another file, so the engine refuses it like any other path argument. */
	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_PATH_STR(filename)
		Z_PARAM_ZVAL(closure)
	ZEND_PARSE_PARAMETERS_END();

#if ZENK_EXPAND_PATHS
	{
		char resolved[MAXPATHLEN];
		char real[MAXPATHLEN];

		if (!expand_filepath(ZSTR_VAL(filename), resolved)) {
			php_error_docref(NULL, E_WARNING, "No such file or directory");
			return;
		}
		zenk_store_closure(closure);
		zenk_copy_path(php_zenk_globals.target_path, sizeof(php_zenk_globals.target_path),
			resolved, strlen(resolved));
		if (VCWD_REALPATH(resolved, real)) {
			zenk_copy_path(php_zenk_globals.target_realpath,
				sizeof(php_zenk_globals.target_realpath), real, strlen(real));
		} else {
			php_zenk_globals.target_realpath[0] = '\0';
		}
	}
#else
	zenk_store_closure(closure);
	zenk_copy_path(php_zenk_globals.target_path, sizeof(php_zenk_globals.target_path),
		ZSTR_VAL(filename), ZSTR_LEN(filename));
#endif
}
/* }}} */

static int zenk_is_target(const char *compiled)
{
#if ZENK_EXPAND_PATHS
	char resolved[MAXPATHLEN];

	if (strcmp(compiled, php_zenk_globals.target_path) == 0) {
		return 1; /* included files are compiled under absolute names already */
	}
	if (!expand_filepath(compiled, resolved)) {
		return 0;
	}
	if (strcmp(resolved, php_zenk_globals.target_path) == 0) {
		return 1;
	}
	if (php_zenk_globals.target_realpath[0] != '\0') {
		char real[MAXPATHLEN];
		if (VCWD_REALPATH(resolved, real)
			&& strcmp(real, php_zenk_globals.target_realpath) == 0) {
			return 1;
		}
	}
	return 0;
#else
	return strcmp(compiled, php_zenk_globals.target_path) == 0;
#endif
}

static zend_ast *zenk_ast_string(const char *text, size_t len)
{
	return zend_ast_create_zval_from_str(zend_string_init(text, len, 0));
}

/* A node whose child count is encoded in its kind, with every child empty.
 * Used for parameter nodes, whose number of children grows between engines. */
static zend_ast *zenk_ast_empty_node(zend_ast_kind kind)
{
	uint32_t children = kind >> ZEND_AST_NUM_CHILDREN_SHIFT;
	zend_ast *ast = zend_arena_alloc(&CG(ast_arena), zend_ast_size(children));
	uint32_t i;

	ast->kind = kind;
	ast->attr = 0;
	ast->lineno = CG(zend_lineno);
	for (i = 0; i < children; i++) {
		ast->child[i] = NULL;
	}
	return ast;
}

/* static function ($value) { return $value; } */
static zend_ast *zenk_identity_closure_ast(void)
{
	zend_ast *param = zenk_ast_empty_node(ZEND_AST_PARAM);
	zend_ast *params;
	zend_ast *body;

	param->child[1] = zenk_ast_string("value", sizeof("value") - 1);
	params = zend_ast_create_list(1, ZEND_AST_PARAM_LIST, param);
	body = zend_ast_create_list(1, ZEND_AST_STMT_LIST,
		zend_ast_create(ZEND_AST_RETURN,
			zend_ast_create(ZEND_AST_VAR, zenk_ast_string("value", sizeof("value") - 1))));
#if PHP_VERSION_ID >= 80000
	return zend_ast_create_decl(ZEND_AST_CLOSURE, ZEND_ACC_STATIC, CG(zend_lineno), NULL,
		zend_string_init("{closure}", sizeof("{closure}") - 1, 0),
		params, NULL, body, NULL, NULL);
#else
	return zend_ast_create_decl(ZEND_AST_CLOSURE, ZEND_ACC_STATIC, CG(zend_lineno), NULL,
		zend_string_init("{closure}", sizeof("{closure}") - 1, 0),
		params, NULL, body, NULL);
#endif
}

/* Builds ($GLOBALS['__zenk_closure'] ?? static function ($value) { return $value; })(<expr>).
 *
 * The fallback keeps the compiled file correct in a request that registered
 * nothing: with opcache, the rewritten file is cached and served to later
 * requests, which run it without ever passing through the compile hook. */
static zend_ast *create_global_closure_call_ast(zend_ast *expr)
{
	zend_ast *globals = zend_ast_create(ZEND_AST_VAR,
		zenk_ast_string("GLOBALS", sizeof("GLOBALS") - 1));
	zend_ast *registered = zend_ast_create(ZEND_AST_DIM, globals,
		zenk_ast_string(ZENK_CLOSURE_KEY, sizeof(ZENK_CLOSURE_KEY) - 1));
	zend_ast *callee = zend_ast_create(ZEND_AST_COALESCE, registered, zenk_identity_closure_ast());
	zend_ast *args = zend_ast_create_list(1, ZEND_AST_ARG_LIST, expr);

	return zend_ast_create(ZEND_AST_CALL, callee, args);
}

static void imjectcb_ast_process_file(zend_ast *ast)
{
	zend_string *compiled;
	zend_ast_list *list;
	zend_ast *ret = NULL;
	zend_ast *call;
	uint32_t i;
	int saved_lineno;

	if (!ast || ast->kind != ZEND_AST_STMT_LIST) {
		return;
	}
	if (php_zenk_globals.target_path[0] == '\0') {
		return; /* nothing registered in this request */
	}
	compiled = zend_get_compiled_filename();
	if (!compiled || !zenk_is_target(ZSTR_VAL(compiled))) {
		return;
	}
	if (php_zenk_globals.matched_files) {
		zend_hash_add_empty_element(php_zenk_globals.matched_files, compiled);
	}

	list = zend_ast_get_list(ast);
	for (i = 0; i < list->children; i++) {
		zend_ast *child = list->child[i];
		if (child && child->kind == ZEND_AST_RETURN) {
			ret = child;
			break;
		}
	}
	/* `return;` has no value to pass on: it stays as written. */
	if (!ret || !ret->child[0]) {
		return;
	}

	/* New nodes take the line of the return so errors point at it. */
	saved_lineno = CG(zend_lineno);
	CG(zend_lineno) = ret->lineno;
	call = create_global_closure_call_ast(ret->child[0]);
	CG(zend_lineno) = saved_lineno;
	if (call) {
		ret->child[0] = call;
	}
}

static void imjectcb_ast_process(zend_ast *ast)
{
	/* A hook installed before ours sees the file as written, then we wrap. */
	if (zenk_previous_ast_process) {
		zenk_previous_ast_process(ast);
	}
	imjectcb_ast_process_file(ast);
}

/* {{{ PHP_MINIT_FUNCTION */
PHP_MINIT_FUNCTION(zenk)
{
	zenk_previous_ast_process = zend_ast_process;
	zend_ast_process = imjectcb_ast_process;
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_MSHUTDOWN_FUNCTION */
PHP_MSHUTDOWN_FUNCTION(zenk)
{
	/* The module's code is unloaded after this: leave no hook pointing into it. */
	if (zend_ast_process == imjectcb_ast_process) {
		zend_ast_process = zenk_previous_ast_process;
	}
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_RINIT_FUNCTION */
PHP_RINIT_FUNCTION(zenk)
{
	zenk_clear_target();

	ALLOC_HASHTABLE(php_zenk_globals.asts_to_clean);
	zend_hash_init(php_zenk_globals.asts_to_clean, 8, NULL, ast_to_clean_dtor, 0);
	ALLOC_HASHTABLE(php_zenk_globals.matched_files);
	zend_hash_init(php_zenk_globals.matched_files, 8, NULL, NULL, 0);
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_RSHUTDOWN_FUNCTION */
PHP_RSHUTDOWN_FUNCTION(zenk)
{
	/* A registration belongs to its request: a later request in the same
	 * worker that compiles the file without registering gets it unchanged. */
	zenk_clear_target();

	if (php_zenk_globals.asts_to_clean) {
		zend_hash_destroy(php_zenk_globals.asts_to_clean);
		FREE_HASHTABLE(php_zenk_globals.asts_to_clean);
		php_zenk_globals.asts_to_clean = NULL;
	}
	if (php_zenk_globals.matched_files) {
		zend_hash_destroy(php_zenk_globals.matched_files);
		FREE_HASHTABLE(php_zenk_globals.matched_files);
		php_zenk_globals.matched_files = NULL;
	}
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_MINFO_FUNCTION */
PHP_MINFO_FUNCTION(zenk)
{
	php_info_print_table_start();
	php_info_print_table_header(2, "Zenk support", "enabled");
	php_info_print_table_end();
}
/* }}} */

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_inject_cb, 0, 0, 2)
	ZEND_ARG_TYPE_INFO(0, filename, IS_STRING, 0)
	ZEND_ARG_INFO(0, closure)
ZEND_END_ARG_INFO()

static const zend_function_entry zenk_functions[] = {
	PHP_FE(zenk_inject_cb, arginfo_zenk_inject_cb)
	PHP_FE_END
};

zend_module_entry zenk_module_entry = {
	STANDARD_MODULE_HEADER,
	"zenk",
	zenk_functions,
	PHP_MINIT(zenk),
	PHP_MSHUTDOWN(zenk),
	PHP_RINIT(zenk),
	PHP_RSHUTDOWN(zenk),
	PHP_MINFO(zenk),
	PHP_ZENK_VERSION,
	STANDARD_MODULE_PROPERTIES
};

#ifdef COMPILE_DL_ZENK
ZEND_GET_MODULE(zenk)
#endif
