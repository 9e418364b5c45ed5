/*
 * Test-only module: installs an AST-process hook of its own, so a test that
 * loads it before zenk can see whether zenk keeps calling the earlier hook.
 *
 * zenk_probe_calls(): int      hook calls seen in this request
 * zenk_probe_last(): string    compiled file name at the last call
 * zenk_probe_first_return(): string  what the probe saw as the first top-level
 *                              return's expression at the last call: "call" when it was
 *                              already a call, "other", or "none"
 */
#include "php.h"
#include "zend_ast.h"
#include "zend_compile.h"

static zend_ast_process_t probe_previous;
static zend_long probe_calls;
static char probe_last[MAXPATHLEN];
static const char *probe_first_return = "none";

static void probe_ast_process(zend_ast *ast)
{
	zend_string *name = zend_get_compiled_filename();

	probe_calls++;
	probe_first_return = "none";
	if (name) {
		size_t len = ZSTR_LEN(name) < sizeof(probe_last) - 1 ? ZSTR_LEN(name) : sizeof(probe_last) - 1;
		memcpy(probe_last, ZSTR_VAL(name), len);
		probe_last[len] = '\0';
	}
	if (ast && ast->kind == ZEND_AST_STMT_LIST) {
		zend_ast_list *list = zend_ast_get_list(ast);
		uint32_t i;
		for (i = 0; i < list->children; i++) {
			zend_ast *child = list->child[i];
			if (child && child->kind == ZEND_AST_RETURN) {
				probe_first_return = (child->child[0] && child->child[0]->kind == ZEND_AST_CALL) ? "call" : "other";
				break;
			}
		}
	}
	if (probe_previous) {
		probe_previous(ast);
	}
}

PHP_FUNCTION(zenk_probe_calls)
{
	ZEND_PARSE_PARAMETERS_NONE();
	RETURN_LONG(probe_calls);
}

PHP_FUNCTION(zenk_probe_last)
{
	ZEND_PARSE_PARAMETERS_NONE();
	RETURN_STRING(probe_last);
}

PHP_FUNCTION(zenk_probe_first_return)
{
	ZEND_PARSE_PARAMETERS_NONE();
	RETURN_STRING(probe_first_return);
}

PHP_MINIT_FUNCTION(zenk_ast_probe)
{
	probe_previous = zend_ast_process;
	zend_ast_process = probe_ast_process;
	return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(zenk_ast_probe)
{
	if (zend_ast_process == probe_ast_process) {
		zend_ast_process = probe_previous;
	}
	return SUCCESS;
}

PHP_RINIT_FUNCTION(zenk_ast_probe)
{
	probe_calls = 0;
	probe_last[0] = '\0';
	probe_first_return = "none";
	return SUCCESS;
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_probe_long, 0, 0, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_probe_string, 0, 0, IS_STRING, 0)
ZEND_END_ARG_INFO()

static const zend_function_entry probe_functions[] = {
	PHP_FE(zenk_probe_calls, arginfo_probe_long)
	PHP_FE(zenk_probe_last, arginfo_probe_string)
	PHP_FE(zenk_probe_first_return, arginfo_probe_string)
	PHP_FE_END
};

zend_module_entry zenk_ast_probe_module_entry = {
	STANDARD_MODULE_HEADER,
	"zenk_ast_probe",
	probe_functions,
	PHP_MINIT(zenk_ast_probe),
	PHP_MSHUTDOWN(zenk_ast_probe),
	PHP_RINIT(zenk_ast_probe),
	NULL,
	NULL,
	"1.0.0",
	STANDARD_MODULE_PROPERTIES
};

ZEND_GET_MODULE(zenk_ast_probe)
