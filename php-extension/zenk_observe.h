/*
 * What the extension observes of the PHP code's own calls: database statements
 * (PDO, mysqli, pgsql) and outgoing HTTP transfers (curl), kept per request for
 * the dump loader (see zenk_observe.c).
 */
#ifndef ZENK_OBSERVE_H
#define ZENK_OBSERVE_H

#include "php.h"

/* "file:line" of the first frame of a backtrace taken inside `call` whose file
 * is not `skip_file` and holds none of `skip_folders` (zenk.c); with `or_first`
 * the first frame with a file when all are skipped; NULL when there is none. */
zend_string *zenk_first_caller(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, zend_long limit,
	int or_first);

void zenk_observe_minit(void);
void zenk_observe_rinit(void);
void zenk_observe_rshutdown(void);

PHP_FUNCTION(zenk_observe);
PHP_FUNCTION(zenk_observed);
PHP_FUNCTION(zenk_observed_claim);

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_observe, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, skipFile, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, skipFolders, IS_ARRAY, 0)
#if PHP_VERSION_ID >= 80000
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, whenFull, IS_CALLABLE, 1, "null")
#else
	ZEND_ARG_TYPE_INFO(0, whenFull, IS_CALLABLE, 1)
#endif
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_observed, 0, 0, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_observed_claim, 0, 2, IS_ARRAY, 1)
	ZEND_ARG_TYPE_INFO(0, type, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, key, IS_STRING, 0)
ZEND_END_ARG_INFO()

#endif
