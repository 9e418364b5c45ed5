/*
 * What the extension observes of the PHP code's own calls: database statements
 * (PDO, mysqli, pgsql) and outgoing HTTP transfers (curl), kept per request for
 * the dump loader (see zenk_observe.c).
 */
#ifndef ZENK_OBSERVE_H
#define ZENK_OBSERVE_H

#include "php.h"
#include "zend_smart_str.h"

/* "file:line" of the first frame of a backtrace taken inside `call` whose file
 * is not `skip_file` and holds none of `skip_folders` (zenk.c); with `or_first`
 * the first frame with a file when all are skipped; NULL when there is none. */
zend_string *zenk_first_caller(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, zend_long limit,
	int or_first);
/* "file:line" (zenk.c). */
zend_string *zenk_caller_text(zend_string *file, uint32_t line);
/* The same frame's file and line, without the text made of them: 0 when there
 * is none. */
int zenk_first_caller_place(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, zend_long limit,
	int or_first, zend_string **file, uint32_t *line);

/* Where a framework's statement comes from, read off the frames below `call`
 * without building them (zenk.c): the first caller outside `skip_file` and
 * `skip_folders` (its file, held by the frame, and line), the name `via` (class prefix => name) gives
 * the component it ran through, and the model class whose relation
 * `lazy_function` loaded. Each is NULL when there is none. */
void zenk_query_origin(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, HashTable *via,
	zend_string *lazy_function, zend_string **file, uint32_t *line, zend_string **via_name, zend_string **lazy_class);

/* A payload's JSON text from its parts as the dump loader writes it, dated
 * the given Unix second, or now for 0 (zenk.c). */
zend_string *zenk_payload_parts_json(zval *type, zval *name, zval *data, zend_string *site_path,
	zend_string *request_id, zval *location, zend_long at);
/* The same text in steps: its start up to the data, the data (a value, or a
 * map written key by key), and the rest, "+" taken out. The rest is the tail,
 * the same for all payloads of a request (written once and copied), then the
 * location and the date; zenk_payload_write_end writes both. */
void zenk_payload_write_start(smart_str *json, zval *type, zval *name);
void zenk_payload_write_value(smart_str *json, zval *value);
void zenk_payload_write_key(smart_str *json, const char *key, size_t len);
void zenk_payload_write_tail(smart_str *json, zend_string *site_path, zend_string *request_id);
zend_string *zenk_payload_write_located(smart_str *json, zval *location, zend_long at);
/* The same for the location "file:line" (a file NULL: none). */
zend_string *zenk_payload_write_placed(smart_str *json, zend_string *file, uint32_t line, zend_long at);
zend_string *zenk_payload_write_end(smart_str *json, zend_string *site_path, zend_string *request_id, zval *location,
	zend_long at);

void zenk_observe_minit(void);
void zenk_observe_mshutdown(void);
void zenk_observe_rinit(void);
void zenk_observe_rshutdown(void);

PHP_FUNCTION(zenk_observe);
PHP_FUNCTION(zenk_observed);
PHP_FUNCTION(zenk_observed_claim);
PHP_FUNCTION(zenk_observed_take);
PHP_FUNCTION(zenk_query_take);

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

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_observed_take, 0, 3, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(1, payloads, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, sitePath, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, requestId, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_query_take, 0, 11, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(1, payloads, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, sql, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, bindings, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, time, IS_DOUBLE, 0)
	ZEND_ARG_TYPE_INFO(0, connection, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, skipFile, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, skipFolders, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, via, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, lazyFunction, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, sitePath, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, requestId, IS_STRING, 0)
ZEND_END_ARG_INFO()

#endif
