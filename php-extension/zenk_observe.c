/*
 * zenk: the PHP code's database statements and outgoing HTTP transfers, seen
 * from inside the engine, whatever library or framework made them.
 *
 * Each function below gets zenk_watched_call() as its handler, once per
 * process (at its first request, when every extension has registered its
 * functions); the function's own handler runs inside it. Every other function
 * is left alone and costs nothing: no engine hook is registered, so the engine
 * keeps no per-request cache for every internal function and checks nothing
 * on each call, as an observer of calls would make it do. Whether anything is
 * recorded is decided when a call begins, by the request's switch that the
 * dump loader turns on with zenk_observe() while it captures.
 *
 * Each recorded call becomes an entry of the request's list: a statement
 *   ["type" => "executed_query", "name" => "query", "data" => [sql, bindings,
 *    time, connection_name, driver, rows], "location" => "file:line", "at" => unix time]
 * or an outgoing call
 *   ["type" => "table", "name" => "Response", "data" => [Method, URL, Status,
 *    Duration], "location" => ..., "at" => ...],
 * or a message error_log() wrote to PHP's error log
 *   ["type" => "log", "name" => "log", "data" => [level => "error", message],
 *    "location" => ..., "at" => ...],
 * the shapes of the loader's own payloads. The loader takes the list with
 * zenk_observed(), and a framework event that reports the same statement or
 * call first claims its entry with zenk_observed_claim(), so it counts once.
 */
#include "php.h"
#include "zend_exceptions.h"
#include "zend_interfaces.h"
#include "ext/standard/php_math.h"
#include "ext/date/php_date.h"

#include "zenk_observe.h"

#include <string.h>
#include <time.h>

/* The engine observes calls of internal functions from PHP 8.2 on. */
#if PHP_VERSION_ID >= 80200
#define ZENK_CAN_OBSERVE 1
#include "ext/pdo/php_pdo_driver.h"
#else
#define ZENK_CAN_OBSERVE 0
#endif

/* The loader is asked to take the entries once this many wait. */
#define ZENK_OBSERVED_FULL 500
/* How far back a claim looks for its entry. */
#define ZENK_CLAIM_WINDOW 32
/* Nested observed calls tracked at once (a curl callback running a query...). */
#define ZENK_OBSERVE_DEPTH 16

/* An entry as it was recorded, its data not built into an array: a
 * statement keeps its parts (the payload is written from them, and only
 * zenk_observed() and a claim from PHP build the array of them); any other
 * entry keeps the array of its data. */
struct zenk_entry {
	zend_string *type;     /* NULL: claimed */
	zend_string *name;
	zend_string *file;     /* where it was called: "file:line" (NULL: "") */
	uint32_t line;
	zend_long at;          /* Unix second it was recorded */
	zval data;             /* not a statement: its data; a statement: undef */
	/* A statement */
	zend_string *sql;
	zval bindings;         /* a list, or undef when the call had none */
	double time;           /* milliseconds, rounded to three places */
	zend_string *driver;   /* its connection's name and its driver */
	zend_long rows;        /* -1: not known */
};

static struct {
	int on;                  /* one request: the loader captures */
	int busy;                /* our own calls into PHP are not observed */
	/* One request: the entries not yet taken, oldest first. A claimed one
	 * stays as a hole (no type) until the list is taken. */
	struct zenk_entry *entries;
	uint32_t count, live, capacity;
	zend_string *skip_file;  /* the loader's own file */
	zval skip_folders;       /* folders of the framework and packages (array or undef) */
	zval when_full;          /* the loader's callable, or undef */
	zval statements;         /* mysqli statements: handle => [sql, bound variables] */
	zval prepared;           /* pgsql prepared statements: "handle/name" => sql */
	zval transfers;          /* curl handles whose transfer was recorded from a multi handle */
	uint32_t depth;
	struct {
		zend_execute_data *call;
		struct timespec started;
	} stack[ZENK_OBSERVE_DEPTH];
} zenk_obs;

/* What an entry holds let go, the entry left as a hole. */
static void zenk_entry_free(struct zenk_entry *entry)
{
	if (!entry->type) {
		return;
	}
	zend_string_release(entry->type);
	zend_string_release(entry->name);
	if (entry->file) {
		zend_string_release(entry->file);
	}
	zval_ptr_dtor(&entry->data);
	if (entry->sql) {
		zend_string_release(entry->sql);
	}
	zval_ptr_dtor(&entry->bindings);
	if (entry->driver) {
		zend_string_release(entry->driver);
	}
	entry->type = NULL;
}

static void zenk_shape_memo_free(void);

static void zenk_entries_free(struct zenk_entry *entries, uint32_t count)
{
	uint32_t i;
	for (i = 0; i < count; i++) {
		zenk_entry_free(&entries[i]);
	}
	if (entries) {
		efree(entries);
	}
}

static void zenk_observe_forget(void)
{
	zenk_obs.on = 0;
	zenk_obs.depth = 0;
	zenk_entries_free(zenk_obs.entries, zenk_obs.count);
	zenk_obs.entries = NULL;
	zenk_obs.count = zenk_obs.live = zenk_obs.capacity = 0;
	if (zenk_obs.skip_file) {
		zend_string_release(zenk_obs.skip_file);
		zenk_obs.skip_file = NULL;
	}
	zval_ptr_dtor(&zenk_obs.skip_folders);
	ZVAL_UNDEF(&zenk_obs.skip_folders);
	zval_ptr_dtor(&zenk_obs.when_full);
	ZVAL_UNDEF(&zenk_obs.when_full);
	zval_ptr_dtor(&zenk_obs.statements);
	ZVAL_UNDEF(&zenk_obs.statements);
	zval_ptr_dtor(&zenk_obs.prepared);
	ZVAL_UNDEF(&zenk_obs.prepared);
	zval_ptr_dtor(&zenk_obs.transfers);
	ZVAL_UNDEF(&zenk_obs.transfers);
}

#if ZENK_CAN_OBSERVE

enum {
	ZW_PDO_EXEC,
	ZW_PDO_QUERY,
	ZW_PDO_EXECUTE,
	ZW_MYSQLI_QUERY,
	ZW_MYSQLI_EXECUTE_QUERY,
	ZW_MYSQLI_PREPARE,
	ZW_MYSQLI_STMT_PREPARE,
	ZW_MYSQLI_STMT_CONSTRUCT,
	ZW_MYSQLI_BIND_PARAM,
	ZW_MYSQLI_STMT_EXECUTE,
	ZW_PG_QUERY,
	ZW_PG_QUERY_PARAMS,
	ZW_PG_PREPARE,
	ZW_PG_EXECUTE,
	ZW_CURL_EXEC,
	ZW_CURL_MULTI_ADD,
	ZW_CURL_MULTI_INFO_READ,
	ZW_CURL_MULTI_REMOVE,
	ZW_ERROR_LOG
};

/* Class (lower case, NULL for a plain function) and name of each function
 * observed. Methods and their procedural twins are separate functions. */
static const struct {
	const char *scope;
	const char *name;
	int kind;
} zenk_watch_names[] = {
	{"pdo", "exec", ZW_PDO_EXEC},
	{"pdo", "query", ZW_PDO_QUERY},
	{"pdostatement", "execute", ZW_PDO_EXECUTE},
	{"mysqli", "query", ZW_MYSQLI_QUERY},
	{NULL, "mysqli_query", ZW_MYSQLI_QUERY},
	{"mysqli", "real_query", ZW_MYSQLI_QUERY},
	{NULL, "mysqli_real_query", ZW_MYSQLI_QUERY},
	{"mysqli", "execute_query", ZW_MYSQLI_EXECUTE_QUERY},
	{NULL, "mysqli_execute_query", ZW_MYSQLI_EXECUTE_QUERY},
	{"mysqli", "prepare", ZW_MYSQLI_PREPARE},
	{NULL, "mysqli_prepare", ZW_MYSQLI_PREPARE},
	{"mysqli_stmt", "prepare", ZW_MYSQLI_STMT_PREPARE},
	{NULL, "mysqli_stmt_prepare", ZW_MYSQLI_STMT_PREPARE},
	{"mysqli_stmt", "__construct", ZW_MYSQLI_STMT_CONSTRUCT},
	{"mysqli_stmt", "bind_param", ZW_MYSQLI_BIND_PARAM},
	{NULL, "mysqli_stmt_bind_param", ZW_MYSQLI_BIND_PARAM},
	{"mysqli_stmt", "execute", ZW_MYSQLI_STMT_EXECUTE},
	{NULL, "mysqli_stmt_execute", ZW_MYSQLI_STMT_EXECUTE},
	{NULL, "mysqli_execute", ZW_MYSQLI_STMT_EXECUTE},
	{NULL, "pg_query", ZW_PG_QUERY},
	{NULL, "pg_exec", ZW_PG_QUERY},
	{NULL, "pg_query_params", ZW_PG_QUERY_PARAMS},
	{NULL, "pg_prepare", ZW_PG_PREPARE},
	{NULL, "pg_execute", ZW_PG_EXECUTE},
	{NULL, "curl_exec", ZW_CURL_EXEC},
	{NULL, "curl_multi_add_handle", ZW_CURL_MULTI_ADD},
	{NULL, "curl_multi_info_read", ZW_CURL_MULTI_INFO_READ},
	{NULL, "curl_multi_remove_handle", ZW_CURL_MULTI_REMOVE},
	{NULL, "error_log", ZW_ERROR_LOG},
};

#define ZENK_WATCH_COUNT (sizeof(zenk_watch_names) / sizeof(zenk_watch_names[0]))

/* The functions themselves, found once per process: internal functions live
 * as long as the process, whichever extension brought them. */
static zend_function *zenk_watched[ZENK_WATCH_COUNT];
static int zenk_watched_ready = 0;

static void zenk_find_watched(void)
{
	size_t i;
	for (i = 0; i < ZENK_WATCH_COUNT; i++) {
		HashTable *table = CG(function_table);
		if (zenk_watch_names[i].scope) {
			zend_class_entry *ce = zend_hash_str_find_ptr(CG(class_table), zenk_watch_names[i].scope,
				strlen(zenk_watch_names[i].scope));
			table = ce && ce->type == ZEND_INTERNAL_CLASS ? &ce->function_table : NULL;
		}
		zenk_watched[i] = table ? zend_hash_str_find_ptr(table, zenk_watch_names[i].name, strlen(zenk_watch_names[i].name)) : NULL;
		if (zenk_watched[i] && zenk_watched[i]->type != ZEND_INTERNAL_FUNCTION) {
			zenk_watched[i] = NULL;
		}
	}
	zenk_watched_ready = 1;
}

static int zenk_watch_kind(const zend_function *func)
{
	size_t i;
	if (!zenk_watched_ready) {
		zenk_find_watched();
	}
	for (i = 0; i < ZENK_WATCH_COUNT; i++) {
		if (zenk_watched[i] == func) {
			return zenk_watch_names[i].kind;
		}
	}
	return -1;
}

/* ---- small helpers ------------------------------------------------------ */

/* The call's arguments as a procedural call would take them: a method's
 * object first. NULL past the last one. */
static zval *zenk_arg(zend_execute_data *ex, uint32_t n)
{
	int method = ex->func->common.scope != NULL;
	if (method) {
		if (n == 0) {
			return Z_TYPE(ex->This) == IS_OBJECT ? &ex->This : NULL;
		}
		n--;
	}
	if (n >= ZEND_CALL_NUM_ARGS(ex)) {
		return NULL;
	}
	return ZEND_CALL_ARG(ex, n + 1);
}

static uint32_t zenk_arg_count(zend_execute_data *ex)
{
	return ZEND_CALL_NUM_ARGS(ex) + (ex->func->common.scope != NULL ? 1 : 0);
}

static zval *zenk_arg_deref(zend_execute_data *ex, uint32_t n)
{
	zval *arg = zenk_arg(ex, n);
	if (arg) {
		ZVAL_DEREF(arg);
	}
	return arg;
}

/* Calls a function of PHP by name with our observation paused; false when it
 * does not exist or threw (the exception is dropped: it is ours, not the
 * page's). */
static int zenk_call(const char *name, uint32_t argc, zval *argv, zval *result)
{
	zend_function *fn;
	ZVAL_UNDEF(result);
	if (EG(exception)) {
		return 0;
	}
	fn = zend_hash_str_find_ptr(CG(function_table), name, strlen(name));
	if (!fn) {
		return 0;
	}
	zenk_obs.busy++;
	zend_call_known_function(fn, NULL, NULL, result, argc, argv, NULL);
	zenk_obs.busy--;
	if (EG(exception)) {
		zend_clear_exception();
		zval_ptr_dtor(result);
		ZVAL_UNDEF(result);
		return 0;
	}
	return Z_TYPE_P(result) != IS_UNDEF;
}

/* A count from a PHP function of one argument, or -1. */
static zend_long zenk_call_count(const char *name, zval *arg)
{
	zval result;
	zend_long count = -1;
	if (zenk_call(name, 1, arg, &result)) {
		if (Z_TYPE(result) == IS_LONG) {
			count = Z_LVAL(result);
		} else if (Z_TYPE(result) == IS_STRING) {
			/* mysqli gives counts past the integer range as text */
			count = ZEND_STRTOL(Z_STRVAL(result), NULL, 10);
		}
		zval_ptr_dtor(&result);
	}
	return count;
}

static double zenk_elapsed_ms(const struct timespec *since)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (double) (now.tv_sec - since->tv_sec) * 1000.0 + (double) (now.tv_nsec - since->tv_nsec) / 1000000.0;
}

/* The values of an array as a list, references read through. A list that
 * holds no reference is that list already: it is shared (arrays are copied
 * when written to, so what the page does with it later leaves it as it was
 * recorded), not copied. */
static void zenk_values_list(zval *out, zval *array)
{
	HashTable *values = Z_ARRVAL_P(array);
	zval *value;
	if (zend_array_is_list(values)) {
		int plain = 1;
		ZEND_HASH_FOREACH_VAL(values, value) {
			if (Z_ISREF_P(value)) {
				plain = 0;
				break;
			}
		} ZEND_HASH_FOREACH_END();
		if (plain) {
			ZVAL_COPY(out, array);
			return;
		}
	}
	array_init_size(out, zend_hash_num_elements(values));
	ZEND_HASH_FOREACH_VAL(values, value) {
		zval copy;
		ZVAL_COPY_DEREF(&copy, value);
		add_next_index_zval(out, &copy);
	} ZEND_HASH_FOREACH_END();
}

/* The keys of an entry and of a statement's map, and the type and name of a
 * statement's entry, made (and hashed) once for the process: an entry built
 * with them allocates no key, and is read with no hashing. Only this
 * single-threaded engine loads the module, so sharing them across requests
 * takes plain reference counts; the process holds one on each for good. */
enum {
	ZENK_KEY_TYPE, ZENK_KEY_NAME, ZENK_KEY_DATA, ZENK_KEY_LOCATION, ZENK_KEY_AT,
	ZENK_KEY_SQL, ZENK_KEY_BINDINGS, ZENK_KEY_TIME, ZENK_KEY_CONNECTION_NAME, ZENK_KEY_DRIVER, ZENK_KEY_ROWS,
	ZENK_KEY_COUNT
};
static zend_string *zenk_keys[ZENK_KEY_COUNT];
static const char *const zenk_key_names[ZENK_KEY_COUNT] = {
	"type", "name", "data", "location", "at",
	"sql", "bindings", "time", "connection_name", "driver", "rows"
};
static zend_string *zenk_executed_query, *zenk_query, *zenk_table, *zenk_response;
static void zenk_keys_make(void)
{
	int i;
	for (i = 0; i < ZENK_KEY_COUNT; i++) {
		zenk_keys[i] = zend_string_init(zenk_key_names[i], strlen(zenk_key_names[i]), 1);
		zend_string_hash_val(zenk_keys[i]);
	}
	zenk_executed_query = zend_string_init("executed_query", sizeof("executed_query") - 1, 1);
	zenk_query = zend_string_init("query", sizeof("query") - 1, 1);
	zenk_table = zend_string_init("table", sizeof("table") - 1, 1);
	zenk_response = zend_string_init("Response", sizeof("Response") - 1, 1);
}

static void zenk_keys_free(void)
{
	int i;
	for (i = 0; i < ZENK_KEY_COUNT; i++) {
		zend_string_release_ex(zenk_keys[i], 1);
		zenk_keys[i] = NULL;
	}
	zend_string_release_ex(zenk_executed_query, 1);
	zend_string_release_ex(zenk_query, 1);
	zend_string_release_ex(zenk_table, 1);
	zend_string_release_ex(zenk_response, 1);
}

/* An entry's value under a made-once key. */
static zend_always_inline zval *zenk_entry_find(zval *map, int key)
{
	return zend_hash_find_known_hash(Z_ARRVAL_P(map), zenk_keys[key]);
}

/* A new entry or statement map of at most `size` keys, its hash made at once:
 * each made-once key then goes straight to its end (zenk_entry_set). */
static zend_always_inline void zenk_entry_init(zval *map, uint32_t size)
{
	array_init_size(map, size);
	zend_hash_real_init_mixed(Z_ARRVAL_P(map));
}

/* A key that is not in the map yet (each is set once, on a map that
 * zenk_entry_init made with room for all of them). */
static zend_always_inline void zenk_entry_set(zval *map, int key, zval *value)
{
	_zend_hash_append(Z_ARRVAL_P(map), zenk_keys[key], value);
}

/* A new entry at the end of the request's list, placed at its first caller
 * and dated now, after the loader took the list when it is full (the entry
 * before this one had its framework event by now, which may have claimed it).
 * Its data is the caller's to set. */
static struct zenk_entry *zenk_observed_add(zend_string *type, zend_string *name, zend_execute_data *ex)
{
	struct zenk_entry *entry;
	zend_string *file = NULL;
	uint32_t line = 0;

	if (zenk_obs.live >= ZENK_OBSERVED_FULL && Z_TYPE(zenk_obs.when_full) != IS_UNDEF && !EG(exception)) {
		zval result, callable;
		ZVAL_COPY(&callable, &zenk_obs.when_full);
		zenk_obs.busy++;
		if (call_user_function(NULL, NULL, &callable, &result, 0, NULL) == SUCCESS) {
			zval_ptr_dtor(&result);
		}
		zenk_obs.busy--;
		zval_ptr_dtor(&callable);
		if (EG(exception)) {
			zend_clear_exception();
		}
	}
	zenk_first_caller_place(ex, zenk_obs.skip_file ? zenk_obs.skip_file : ZSTR_EMPTY_ALLOC(),
		Z_TYPE(zenk_obs.skip_folders) == IS_ARRAY ? Z_ARRVAL(zenk_obs.skip_folders) : (HashTable *) &zend_empty_array,
		60, 1, &file, &line);
	if (zenk_obs.count == zenk_obs.capacity) {
		zenk_obs.capacity = zenk_obs.capacity ? zenk_obs.capacity * 2 : 32;
		zenk_obs.entries = safe_erealloc(zenk_obs.entries, zenk_obs.capacity, sizeof(struct zenk_entry), 0);
	}
	entry = &zenk_obs.entries[zenk_obs.count++];
	zenk_obs.live++;
	entry->type = zend_string_copy(type);
	entry->name = zend_string_copy(name);
	/* The frame's file lives as long as its code: held, it stays for the entry. */
	entry->file = file ? zend_string_copy(file) : NULL;
	entry->line = line;
	entry->at = (zend_long) time(NULL);
	ZVAL_UNDEF(&entry->data);
	entry->sql = NULL;
	ZVAL_UNDEF(&entry->bindings);
	entry->time = 0.0;
	entry->driver = NULL;
	entry->rows = -1;
	return entry;
}

/* The drivers' names ("sqlite", "mysql", ...) as strings made once for the
 * process, as the keys are: a statement names its driver twice (its
 * connection and its driver) with no string made for it. */
#define ZENK_DRIVER_NAMES 8
static zend_string *zenk_driver_names[ZENK_DRIVER_NAMES];

static zend_string *zenk_driver_name(const char *driver)
{
	size_t len = strlen(driver);
	int i;

	for (i = 0; i < ZENK_DRIVER_NAMES && zenk_driver_names[i]; i++) {
		if (zend_string_equals_cstr(zenk_driver_names[i], driver, len)) {
			return zend_string_copy(zenk_driver_names[i]);
		}
	}
	if (i == ZENK_DRIVER_NAMES) {
		return zend_string_init(driver, len, 0);
	}
	zenk_driver_names[i] = zend_string_init(driver, len, 1);
	return zend_string_copy(zenk_driver_names[i]);
}

/* And what a statement's payload writes of each: its connection's name and
 * its driver, ',"connection_name":"sqlite","driver":"sqlite"', made at its
 * first payload. */
static struct {
	char *text;
	size_t len;
} zenk_driver_json[ZENK_DRIVER_NAMES];

static void zenk_driver_names_free(void)
{
	int i;
	for (i = 0; i < ZENK_DRIVER_NAMES && zenk_driver_names[i]; i++) {
		zend_string_release_ex(zenk_driver_names[i], 1);
		zenk_driver_names[i] = NULL;
		free(zenk_driver_json[i].text);
		zenk_driver_json[i].text = NULL;
	}
}

/* Writes a statement's connection name and driver, both `driver`. */
static void zenk_driver_write(smart_str *json, zend_string *driver)
{
	zval value;
	int i;

	for (i = 0; i < ZENK_DRIVER_NAMES && zenk_driver_names[i]; i++) {
		if (zenk_driver_names[i] == driver) {
			break;
		}
	}
	if (i < ZENK_DRIVER_NAMES && zenk_driver_names[i] && zenk_driver_json[i].text) {
		smart_str_appendl(json, zenk_driver_json[i].text, zenk_driver_json[i].len);
		return;
	}
	ZVAL_STR(&value, driver);
	{
		size_t at;
		smart_str_alloc(json, 0, 0);
		at = ZSTR_LEN(json->s);
		smart_str_appendl(json, ",\"connection_name\":", sizeof(",\"connection_name\":") - 1);
		zenk_payload_write_value(json, &value);
		smart_str_appendl(json, ",\"driver\":", sizeof(",\"driver\":") - 1);
		zenk_payload_write_value(json, &value);
		if (i < ZENK_DRIVER_NAMES && zenk_driver_names[i]) {
			/* Kept for the process, as the name is. */
			size_t len = ZSTR_LEN(json->s) - at;
			char *text = malloc(len);
			if (text) {
				memcpy(text, ZSTR_VAL(json->s) + at, len);
				zenk_driver_json[i].text = text;
				zenk_driver_json[i].len = len;
			}
		}
	}
}

/* A statement: text, bindings (a list, or none), time, connection. */
static void zenk_statement(zend_execute_data *ex, zend_string *sql, zval *bindings, double ms, const char *driver,
	zend_long rows)
{
	struct zenk_entry *entry = zenk_observed_add(zenk_executed_query, zenk_query, ex);
	entry->sql = zend_string_copy(sql);
	if (bindings) {
		ZVAL_COPY_VALUE(&entry->bindings, bindings);
	}
	entry->time = _php_math_round(ms, 3, PHP_ROUND_HALF_UP);
	entry->driver = zenk_driver_name(driver);
	entry->rows = rows;
}

/* An entry's location as its text, "file:line" or "". */
static void zenk_entry_location(struct zenk_entry *entry, zval *out)
{
	if (entry->file) {
		ZVAL_STR(out, zenk_caller_text(entry->file, entry->line));
	} else {
		ZVAL_EMPTY_STRING(out);
	}
}

/* An entry's data as the array the loader reads: a statement's map is built
 * from its parts, in the order of its keys in the payload. */
static void zenk_entry_data(struct zenk_entry *entry, zval *out)
{
	zval value;

	if (!entry->sql) {
		ZVAL_COPY(out, &entry->data);
		return;
	}
	zenk_entry_init(out, 6);
	ZVAL_STR_COPY(&value, entry->sql);
	zenk_entry_set(out, ZENK_KEY_SQL, &value);
	if (Z_TYPE(entry->bindings) != IS_UNDEF) {
		ZVAL_COPY(&value, &entry->bindings);
		zenk_entry_set(out, ZENK_KEY_BINDINGS, &value);
	}
	ZVAL_DOUBLE(&value, entry->time);
	zenk_entry_set(out, ZENK_KEY_TIME, &value);
	ZVAL_STR_COPY(&value, entry->driver);
	zenk_entry_set(out, ZENK_KEY_CONNECTION_NAME, &value);
	ZVAL_STR_COPY(&value, entry->driver);
	zenk_entry_set(out, ZENK_KEY_DRIVER, &value);
	if (entry->rows >= 0) {
		ZVAL_LONG(&value, entry->rows);
		zenk_entry_set(out, ZENK_KEY_ROWS, &value);
	}
}

static zval *zenk_map(zval *map)
{
	if (Z_TYPE_P(map) != IS_ARRAY) {
		array_init(map);
	}
	SEPARATE_ARRAY(map);
	return map;
}

/* ---- PDO ----------------------------------------------------------------- */

static const char *zenk_pdo_driver(pdo_dbh_t *dbh)
{
	return dbh && dbh->driver && dbh->driver->driver_name ? dbh->driver->driver_name : "pdo";
}

/* What a statement's row count means depends on the driver: the rows a
 * statement changed, or for MySQL and PostgreSQL also those a query gave. */
static zend_long zenk_pdo_rows(pdo_stmt_t *stmt)
{
	const char *driver = zenk_pdo_driver(stmt->dbh);
	/* The first letter tells most drivers apart without a call. */
	if (stmt->column_count == 0 || (driver[0] == 'm' && strcmp(driver, "mysql") == 0)
		|| (driver[0] == 'p' && strcmp(driver, "pgsql") == 0)) {
		return stmt->row_count;
	}
	return -1;
}

/* The values bound to a statement (by execute()'s argument, bindValue() or
 * bindParam()), in the order of their places when every place is known. */
static void zenk_pdo_bindings(pdo_stmt_t *stmt, zval *out)
{
	struct pdo_bound_param_data *param;
	uint32_t count = stmt->bound_params ? zend_hash_num_elements(stmt->bound_params) : 0;
	zval **slots;
	int dense = 1;
	uint32_t i;

	array_init_size(out, count);
	if (count == 0) {
		return;
	}
	slots = ecalloc(count, sizeof(zval *));
	ZEND_HASH_FOREACH_PTR(stmt->bound_params, param) {
		if (param->paramno < 0 || param->paramno >= (zend_long) count || slots[param->paramno]) {
			dense = 0;
			break;
		}
		slots[param->paramno] = &param->parameter;
	} ZEND_HASH_FOREACH_END();
	if (dense) {
		for (i = 0; i < count; i++) {
			zval copy;
			ZVAL_COPY_DEREF(&copy, slots[i]);
			add_next_index_zval(out, &copy);
		}
	} else {
		ZEND_HASH_FOREACH_PTR(stmt->bound_params, param) {
			zval copy;
			ZVAL_COPY_DEREF(&copy, &param->parameter);
			add_next_index_zval(out, &copy);
		} ZEND_HASH_FOREACH_END();
	}
	efree(slots);
}

static zend_class_entry *zenk_class(const char *name)
{
	return zend_hash_str_find_ptr(CG(class_table), name, strlen(name));
}

static void zenk_observe_pdo(int kind, zend_execute_data *ex, zval *retval, double ms)
{
	zval *self = zenk_arg(ex, 0);

	if (!self) {
		return;
	}
	if (kind == ZW_PDO_EXECUTE) {
		pdo_stmt_t *stmt = Z_PDO_STMT_P(self);
		zval bindings, *params = zenk_arg_deref(ex, 1);
		if (!stmt->query_string || !stmt->dbh) {
			return;
		}
		/* execute()'s own values as given (PDO binds them as text); else those
		 * bound before. */
		if (params && Z_TYPE_P(params) == IS_ARRAY) {
			zenk_values_list(&bindings, params);
		} else {
			zenk_pdo_bindings(stmt, &bindings);
		}
		zenk_statement(ex, stmt->query_string, &bindings, ms, zenk_pdo_driver(stmt->dbh),
			retval && Z_TYPE_P(retval) == IS_TRUE ? zenk_pdo_rows(stmt) : -1);
	} else {
		zval *sql = zenk_arg_deref(ex, 1);
		pdo_dbh_t *dbh = Z_PDO_DBH_P(self);
		zend_long rows = -1;
		if (!sql || Z_TYPE_P(sql) != IS_STRING) {
			return;
		}
		if (retval && kind == ZW_PDO_EXEC && Z_TYPE_P(retval) == IS_LONG) {
			rows = Z_LVAL_P(retval);
		} else if (retval && kind == ZW_PDO_QUERY && Z_TYPE_P(retval) == IS_OBJECT) {
			zend_class_entry *statement_ce = zenk_class("pdostatement");
			if (statement_ce && instanceof_function(Z_OBJCE_P(retval), statement_ce)) {
				rows = zenk_pdo_rows(Z_PDO_STMT_P(retval));
			}
		}
		zenk_statement(ex, Z_STR_P(sql), NULL, ms, zenk_pdo_driver(dbh), rows);
	}
}

/* ---- mysqli -------------------------------------------------------------- */

static void zenk_mysqli_remember(zval *stmt, zend_string *sql)
{
	zval entry;
	array_init_size(&entry, 2);
	add_assoc_str(&entry, "sql", zend_string_copy(sql));
	zend_hash_index_update(Z_ARRVAL_P(zenk_map(&zenk_obs.statements)), Z_OBJ_HANDLE_P(stmt), &entry);
}

static zval *zenk_mysqli_statement(zval *stmt)
{
	if (Z_TYPE(zenk_obs.statements) != IS_ARRAY) {
		return NULL;
	}
	return zend_hash_index_find(Z_ARRVAL(zenk_obs.statements), Z_OBJ_HANDLE_P(stmt));
}

/* Rows a query gave (a result) or changed (true); -1 when not known. */
static zend_long zenk_mysqli_rows(zval *retval, zval *link)
{
	zend_long rows = -1;
	if (!retval) {
		return -1;
	}
	if (Z_TYPE_P(retval) == IS_OBJECT) {
		rows = zenk_call_count("mysqli_num_rows", retval);
	} else if (Z_TYPE_P(retval) == IS_TRUE && link && Z_TYPE_P(link) == IS_OBJECT) {
		rows = zenk_call_count("mysqli_affected_rows", link);
	}
	return rows;
}

static void zenk_observe_mysqli(int kind, zend_execute_data *ex, zval *retval, double ms)
{
	zval *first = zenk_arg_deref(ex, 0);
	zval *sql, *params, *entry;

	if (!first || Z_TYPE_P(first) != IS_OBJECT) {
		return;
	}
	switch (kind) {
	case ZW_MYSQLI_QUERY:
	case ZW_MYSQLI_EXECUTE_QUERY: {
		zval bindings;
		sql = zenk_arg_deref(ex, 1);
		if (!sql || Z_TYPE_P(sql) != IS_STRING) {
			return;
		}
		params = kind == ZW_MYSQLI_EXECUTE_QUERY ? zenk_arg_deref(ex, 2) : NULL;
		if (params && Z_TYPE_P(params) == IS_ARRAY) {
			zenk_values_list(&bindings, params);
		}
		zenk_statement(ex, Z_STR_P(sql), params && Z_TYPE_P(params) == IS_ARRAY ? &bindings : NULL, ms, "mysql",
			zenk_mysqli_rows(retval, first));
		return;
	}
	case ZW_MYSQLI_PREPARE:
		sql = zenk_arg_deref(ex, 1);
		if (retval && Z_TYPE_P(retval) == IS_OBJECT && sql && Z_TYPE_P(sql) == IS_STRING) {
			zenk_mysqli_remember(retval, Z_STR_P(sql));
		}
		return;
	case ZW_MYSQLI_STMT_PREPARE:
		sql = zenk_arg_deref(ex, 1);
		if (retval && Z_TYPE_P(retval) == IS_TRUE && sql && Z_TYPE_P(sql) == IS_STRING) {
			zenk_mysqli_remember(first, Z_STR_P(sql));
		}
		return;
	case ZW_MYSQLI_STMT_CONSTRUCT:
		/* new mysqli_stmt($link, $query): the statement is the object */
		sql = zenk_arg_deref(ex, 2);
		if (sql && Z_TYPE_P(sql) == IS_STRING && !EG(exception)) {
			zenk_mysqli_remember(first, Z_STR_P(sql));
		}
		return;
	case ZW_MYSQLI_BIND_PARAM: {
		/* The variables themselves: execute() reads their values then. */
		zval vars;
		uint32_t i, count = zenk_arg_count(ex);
		entry = zenk_mysqli_statement(first);
		if (!entry || !retval || Z_TYPE_P(retval) != IS_TRUE) {
			return;
		}
		array_init_size(&vars, count > 2 ? count - 2 : 0);
		for (i = 2; i < count; i++) {
			zval *var = zenk_arg(ex, i);
			Z_TRY_ADDREF_P(var);
			add_next_index_zval(&vars, var);
		}
		SEPARATE_ARRAY(entry);
		zend_hash_str_update(Z_ARRVAL_P(entry), "vars", sizeof("vars") - 1, &vars);
		return;
	}
	case ZW_MYSQLI_STMT_EXECUTE: {
		zval bindings, *vars, *known;
		zend_long rows = -1;
		entry = zenk_mysqli_statement(first);
		known = entry ? zenk_entry_find(entry, ZENK_KEY_SQL) : NULL;
		if (!known || Z_TYPE_P(known) != IS_STRING) {
			return;
		}
		params = zenk_arg_deref(ex, 1);
		vars = zend_hash_str_find(Z_ARRVAL_P(entry), "vars", sizeof("vars") - 1);
		if (params && Z_TYPE_P(params) == IS_ARRAY) {
			zenk_values_list(&bindings, params);
		} else if (vars && Z_TYPE_P(vars) == IS_ARRAY) {
			zenk_values_list(&bindings, vars);
		} else {
			array_init(&bindings);
		}
		if (retval && Z_TYPE_P(retval) == IS_TRUE) {
			rows = zenk_call_count("mysqli_stmt_affected_rows", first);
		}
		zenk_statement(ex, Z_STR_P(known), &bindings, ms, "mysql", rows);
		return;
	}
	}
}

/* ---- pgsql --------------------------------------------------------------- */

/* "connection/name" of a prepared statement; 0 stands for the default connection. */
static zend_string *zenk_pg_key(zval *connection, zval *name)
{
	return strpprintf(0, "%u/%s", connection && Z_TYPE_P(connection) == IS_OBJECT ? Z_OBJ_HANDLE_P(connection) : 0,
		Z_STRVAL_P(name));
}

static zend_long zenk_pg_rows(zval *retval)
{
	zend_long rows;
	if (!retval || Z_TYPE_P(retval) != IS_OBJECT) {
		return -1;
	}
	rows = zenk_call_count("pg_num_rows", retval);
	if (rows <= 0) {
		zend_long changed = zenk_call_count("pg_affected_rows", retval);
		if (changed > 0) {
			rows = changed;
		}
	}
	return rows;
}

static void zenk_observe_pg(int kind, zend_execute_data *ex, zval *retval, double ms)
{
	uint32_t count = zenk_arg_count(ex);
	/* The connection argument may be left out: the others move up. */
	uint32_t shift = (kind == ZW_PG_QUERY ? count >= 2 : count >= 3) ? 1 : 0;
	zval *connection = shift ? zenk_arg_deref(ex, 0) : NULL;
	zval *text = zenk_arg_deref(ex, shift);
	zval *third = zenk_arg_deref(ex, shift + 1);
	zval bindings;

	if (!text || Z_TYPE_P(text) != IS_STRING) {
		return;
	}
	switch (kind) {
	case ZW_PG_QUERY:
		zenk_statement(ex, Z_STR_P(text), NULL, ms, "pgsql", zenk_pg_rows(retval));
		return;
	case ZW_PG_QUERY_PARAMS:
		if (!third || Z_TYPE_P(third) != IS_ARRAY) {
			return;
		}
		zenk_values_list(&bindings, third);
		zenk_statement(ex, Z_STR_P(text), &bindings, ms, "pgsql", zenk_pg_rows(retval));
		return;
	case ZW_PG_PREPARE:
		if (retval && Z_TYPE_P(retval) == IS_OBJECT && third && Z_TYPE_P(third) == IS_STRING) {
			zend_string *key = zenk_pg_key(connection, text);
			zval sql;
			ZVAL_STR_COPY(&sql, Z_STR_P(third));
			zend_hash_update(Z_ARRVAL_P(zenk_map(&zenk_obs.prepared)), key, &sql);
			zend_string_release(key);
		}
		return;
	case ZW_PG_EXECUTE: {
		zend_string *key;
		zval *sql;
		if (!third || Z_TYPE_P(third) != IS_ARRAY || Z_TYPE(zenk_obs.prepared) != IS_ARRAY) {
			return;
		}
		key = zenk_pg_key(connection, text);
		sql = zend_hash_find(Z_ARRVAL(zenk_obs.prepared), key);
		zend_string_release(key);
		if (!sql) {
			return;
		}
		zenk_values_list(&bindings, third);
		zenk_statement(ex, Z_STR_P(sql), &bindings, ms, "pgsql", zenk_pg_rows(retval));
		return;
	}
	}
}

/* ---- curl ---------------------------------------------------------------- */

/* A URL without the user name and password it may carry. */
static zend_string *zenk_url_without_credentials(zend_string *url)
{
	const char *s = ZSTR_VAL(url), *end = s + ZSTR_LEN(url);
	const char *scheme = zend_memnstr(s, "://", 3, end);
	const char *authority, *at = NULL, *p;
	if (!scheme) {
		return zend_string_copy(url);
	}
	authority = scheme + 3;
	for (p = authority; p < end && *p != '/' && *p != '?' && *p != '#'; p++) {
		if (*p == '@') {
			at = p;
		}
	}
	if (!at) {
		return zend_string_copy(url);
	}
	return zend_string_concat2(s, (size_t) (authority - s), at + 1, (size_t) (end - at - 1));
}

static zend_long zenk_info_long(HashTable *info, const char *key)
{
	zval *value = zend_hash_str_find(info, key, strlen(key));
	return value ? zval_get_long(value) : 0;
}

/* One finished transfer of a curl handle, as the Response table of the loader. */
static int zenk_observe_transfer(zend_execute_data *ex, zval *handle, int only_when_ran)
{
	zval info, data, *url, *method;
	zend_long status, total_us;
	zend_string *plain;

	if (!zenk_call("curl_getinfo", 1, handle, &info)) {
		return 0;
	}
	if (Z_TYPE(info) != IS_ARRAY) {
		zval_ptr_dtor(&info);
		return 0;
	}
	status = zenk_info_long(Z_ARRVAL(info), "http_code");
	total_us = zenk_info_long(Z_ARRVAL(info), "total_time_us");
	url = zend_hash_str_find(Z_ARRVAL(info), "url", sizeof("url") - 1);
	method = zend_hash_str_find(Z_ARRVAL(info), "effective_method", sizeof("effective_method") - 1);
	if ((only_when_ran && status == 0 && total_us == 0) || !url || Z_TYPE_P(url) != IS_STRING) {
		zval_ptr_dtor(&info);
		return 0;
	}
	plain = zenk_url_without_credentials(Z_STR_P(url));
	array_init_size(&data, 4);
	add_assoc_string(&data, "Method", method && Z_TYPE_P(method) == IS_STRING && Z_STRLEN_P(method) ? Z_STRVAL_P(method) : "GET");
	add_assoc_str(&data, "URL", plain);
	add_assoc_long(&data, "Status", status);
	add_assoc_double(&data, "Duration", _php_math_round((double) total_us / 1000.0, 2, PHP_ROUND_HALF_UP));
	zval_ptr_dtor(&info);
	ZVAL_COPY_VALUE(&zenk_observed_add(zenk_table, zenk_response, ex)->data, &data);
	return 1;
}

static void zenk_observe_curl(int kind, zend_execute_data *ex, zval *retval)
{
	zval *handle;
	switch (kind) {
	case ZW_CURL_EXEC:
		handle = zenk_arg_deref(ex, 0);
		if (handle && Z_TYPE_P(handle) == IS_OBJECT) {
			zenk_observe_transfer(ex, handle, 0);
		}
		return;
	case ZW_CURL_MULTI_ADD:
		/* A handle added again starts a new transfer. */
		handle = zenk_arg_deref(ex, 1);
		if (handle && Z_TYPE_P(handle) == IS_OBJECT && Z_TYPE(zenk_obs.transfers) == IS_ARRAY) {
			zend_hash_index_del(Z_ARRVAL_P(zenk_map(&zenk_obs.transfers)), Z_OBJ_HANDLE_P(handle));
		}
		return;
	case ZW_CURL_MULTI_INFO_READ:
		if (retval && Z_TYPE_P(retval) == IS_ARRAY) {
			handle = zend_hash_str_find(Z_ARRVAL_P(retval), "handle", sizeof("handle") - 1);
			if (handle && Z_TYPE_P(handle) == IS_OBJECT
				&& !(Z_TYPE(zenk_obs.transfers) == IS_ARRAY && zend_hash_index_exists(Z_ARRVAL(zenk_obs.transfers), Z_OBJ_HANDLE_P(handle)))
				&& zenk_observe_transfer(ex, handle, 0)) {
				zend_hash_index_add_empty_element(Z_ARRVAL_P(zenk_map(&zenk_obs.transfers)), Z_OBJ_HANDLE_P(handle));
			}
		}
		return;
	case ZW_CURL_MULTI_REMOVE:
		/* A transfer whose end was never read from the multi handle. */
		handle = zenk_arg_deref(ex, 1);
		if (!handle || Z_TYPE_P(handle) != IS_OBJECT) {
			return;
		}
		if (Z_TYPE(zenk_obs.transfers) == IS_ARRAY && zend_hash_index_exists(Z_ARRVAL(zenk_obs.transfers), Z_OBJ_HANDLE_P(handle))) {
			zend_hash_index_del(Z_ARRVAL_P(zenk_map(&zenk_obs.transfers)), Z_OBJ_HANDLE_P(handle));
		} else {
			zenk_observe_transfer(ex, handle, 1);
		}
		return;
	}
}

/* A message error_log() wrote to PHP's error log (message type 0, the
 * default). The log's lines name no request, so only here is it known which
 * request wrote one. */
static void zenk_observe_error_log(zend_execute_data *ex, zval *retval)
{
	zval *message = zenk_arg_deref(ex, 0), *type = zenk_arg_deref(ex, 1), data;
	zend_string *log;

	if (!retval || Z_TYPE_P(retval) != IS_TRUE || !message || Z_TYPE_P(message) != IS_STRING) {
		return;
	}
	if (type && Z_TYPE_P(type) != IS_NULL && zval_get_long(type) != 0) {
		return;
	}
	array_init_size(&data, 2);
	add_assoc_stringl(&data, "level", "error", sizeof("error") - 1);
	add_assoc_str(&data, "message", zend_string_copy(Z_STR_P(message)));
	log = zend_string_init("log", sizeof("log") - 1, 0);
	ZVAL_COPY_VALUE(&zenk_observed_add(log, log, ex)->data, &data);
	zend_string_release(log);
}

/* ---- the handlers -------------------------------------------------------- */

static void zenk_observe_begin(zend_execute_data *ex)
{
	if (!zenk_obs.on || zenk_obs.busy) {
		return;
	}
	if (zenk_obs.depth < ZENK_OBSERVE_DEPTH) {
		zenk_obs.stack[zenk_obs.depth].call = ex;
		clock_gettime(CLOCK_MONOTONIC, &zenk_obs.stack[zenk_obs.depth].started);
	}
	zenk_obs.depth++;
}

static void zenk_observe_end(zend_execute_data *ex, zval *retval)
{
	double ms;
	int kind;

	if (!zenk_obs.on || zenk_obs.busy || zenk_obs.depth == 0) {
		return;
	}
	if (zenk_obs.depth > ZENK_OBSERVE_DEPTH) {
		zenk_obs.depth--;
		return;
	}
	if (zenk_obs.stack[zenk_obs.depth - 1].call != ex) {
		return; /* its beginning was not observed */
	}
	zenk_obs.depth--;
	ms = zenk_elapsed_ms(&zenk_obs.stack[zenk_obs.depth].started);
	if (retval) {
		ZVAL_DEREF(retval);
		if (Z_TYPE_P(retval) == IS_UNDEF) {
			retval = NULL;
		}
	}
	kind = zenk_watch_kind(ex->func);
	switch (kind) {
	case ZW_PDO_EXEC:
	case ZW_PDO_QUERY:
	case ZW_PDO_EXECUTE:
		zenk_observe_pdo(kind, ex, retval, ms);
		break;
	case ZW_PG_QUERY:
	case ZW_PG_QUERY_PARAMS:
	case ZW_PG_PREPARE:
	case ZW_PG_EXECUTE:
		zenk_observe_pg(kind, ex, retval, ms);
		break;
	case ZW_CURL_EXEC:
	case ZW_CURL_MULTI_ADD:
	case ZW_CURL_MULTI_INFO_READ:
	case ZW_CURL_MULTI_REMOVE:
		zenk_observe_curl(kind, ex, retval);
		break;
	case ZW_ERROR_LOG:
		zenk_observe_error_log(ex, retval);
		break;
	default:
		if (kind >= 0) {
			zenk_observe_mysqli(kind, ex, retval, ms);
		}
		break;
	}
}

/* The handlers the watched functions had before zenk_watched_call() took
 * their place, by the index of zenk_watched. */
static zif_handler zenk_original[ZENK_WATCH_COUNT];
static int zenk_wrapped = 0;

/* A watched function's call: its own handler, between the beginning and the
 * end of the observation (the end sees no return value when the call threw,
 * as the engine's observers see none then). */
static void zenk_watched_call(INTERNAL_FUNCTION_PARAMETERS)
{
	zend_function *func = execute_data->func;
	zif_handler original = NULL;
	size_t i;

	for (i = 0; i < ZENK_WATCH_COUNT; i++) {
		if (zenk_watched[i] == func && zenk_original[i]) {
			original = zenk_original[i];
			break;
		}
	}
	if (UNEXPECTED(!original)) {
		/* A class of the page's code that extends one of the watched classes
		 * holds copies of its inherited methods, made with our handler in
		 * them: the method of the same class and name tells the original. */
		for (i = 0; i < ZENK_WATCH_COUNT; i++) {
			zend_function *watched = zenk_watched[i];
			if (watched && zenk_original[i] && watched->common.scope == func->common.scope
				&& watched->common.function_name && func->common.function_name
				&& zend_string_equals(watched->common.function_name, func->common.function_name)) {
				original = zenk_original[i];
				break;
			}
		}
	}
	if (UNEXPECTED(!original)) {
		zend_throw_error(NULL, "zenk: the handler of %s() was lost", ZSTR_VAL(func->common.function_name));
		return;
	}
	if (!zenk_obs.on || zenk_obs.busy) {
		original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
		return;
	}
	zenk_observe_begin(execute_data);
	original(INTERNAL_FUNCTION_PARAM_PASSTHRU);
	zenk_observe_end(execute_data, EG(exception) ? NULL : return_value);
}

/* Puts zenk_watched_call() in place of each watched function's handler, once
 * per process. */
static void zenk_wrap_watched(void)
{
	size_t i;

	if (zenk_wrapped) {
		return;
	}
	zenk_find_watched();
	for (i = 0; i < ZENK_WATCH_COUNT; i++) {
		zend_function *func = zenk_watched[i];
		if (func && func->internal_function.handler && func->internal_function.handler != zenk_watched_call) {
			zenk_original[i] = func->internal_function.handler;
			func->internal_function.handler = zenk_watched_call;
		}
	}
	zenk_wrapped = 1;
}

/* The functions' own handlers back, when the module goes. */
static void zenk_unwrap_watched(void)
{
	size_t i;

	if (!zenk_wrapped) {
		return;
	}
	for (i = 0; i < ZENK_WATCH_COUNT; i++) {
		if (zenk_watched[i] && zenk_original[i] && zenk_watched[i]->internal_function.handler == zenk_watched_call) {
			zenk_watched[i]->internal_function.handler = zenk_original[i];
		}
		zenk_original[i] = NULL;
	}
	zenk_wrapped = 0;
}

#endif /* ZENK_CAN_OBSERVE */

void zenk_observe_minit(void)
{
	memset(&zenk_obs, 0, sizeof(zenk_obs));
	ZVAL_UNDEF(&zenk_obs.skip_folders);
	ZVAL_UNDEF(&zenk_obs.when_full);
	ZVAL_UNDEF(&zenk_obs.statements);
	ZVAL_UNDEF(&zenk_obs.prepared);
	ZVAL_UNDEF(&zenk_obs.transfers);
	zenk_keys_make();
}

void zenk_observe_mshutdown(void)
{
#if ZENK_CAN_OBSERVE
	zenk_unwrap_watched();
	zenk_driver_names_free();
#endif
	zenk_shape_memo_free();
	zenk_keys_free();
}

void zenk_observe_rinit(void)
{
#if ZENK_CAN_OBSERVE
	zenk_wrap_watched();
#endif
	zenk_obs.on = 0;
	zenk_obs.busy = 0;
	zenk_obs.depth = 0;
}

void zenk_observe_rshutdown(void)
{
	zenk_observe_forget();
}

/* {{{ zenk_observe(string $skipFile, array $skipFolders, ?callable $whenFull = null): bool
 * Records the request's statements and outgoing calls from now on, each placed
 * at the first caller outside $skipFile and $skipFolders; $whenFull is called
 * when many wait to be taken. False when this engine cannot observe calls. */
PHP_FUNCTION(zenk_observe)
{
	zend_string *skip_file;
	zval *skip_folders;
	zval *when_full = NULL;

	ZEND_PARSE_PARAMETERS_START(2, 3)
		Z_PARAM_STR(skip_file)
		Z_PARAM_ARRAY(skip_folders)
		Z_PARAM_OPTIONAL
		Z_PARAM_ZVAL(when_full)
	ZEND_PARSE_PARAMETERS_END();

	if (when_full && Z_TYPE_P(when_full) != IS_NULL && !zend_is_callable(when_full, 0, NULL)) {
		zend_argument_type_error(3, "must be a valid callback or null");
		RETURN_THROWS();
	}
#if ZENK_CAN_OBSERVE
	if (zenk_obs.skip_file) {
		zend_string_release(zenk_obs.skip_file);
	}
	zenk_obs.skip_file = zend_string_copy(skip_file);
	zval_ptr_dtor(&zenk_obs.skip_folders);
	/* Shared, not copied: an immutable list (a constant) stays the one the
	 * frame checks remember their answers for. */
	ZVAL_COPY(&zenk_obs.skip_folders, skip_folders);
	zval_ptr_dtor(&zenk_obs.when_full);
	if (when_full && Z_TYPE_P(when_full) != IS_NULL) {
		ZVAL_COPY(&zenk_obs.when_full, when_full);
	} else {
		ZVAL_UNDEF(&zenk_obs.when_full);
	}
	zenk_obs.on = 1;
	RETURN_TRUE;
#else
	(void) skip_file;
	(void) skip_folders;
	RETURN_FALSE;
#endif
}
/* }}} */

/* {{{ zenk_observed(): array
 * The entries recorded since the last call, oldest first. */
PHP_FUNCTION(zenk_observed)
{
	struct zenk_entry *entries = zenk_obs.entries;
	uint32_t count = zenk_obs.count, i;

	ZEND_PARSE_PARAMETERS_NONE();

	if (!entries) {
		RETURN_EMPTY_ARRAY();
	}
	zenk_obs.entries = NULL;
	zenk_obs.count = zenk_obs.live = zenk_obs.capacity = 0;
	array_init_size(return_value, count);
	for (i = 0; i < count; i++) {
		struct zenk_entry *entry = &entries[i];
		zval item, value;
		if (!entry->type) {
			continue; /* claimed: its place stays empty */
		}
		zenk_entry_init(&item, 5);
		ZVAL_STR_COPY(&value, entry->type);
		zenk_entry_set(&item, ZENK_KEY_TYPE, &value);
		ZVAL_STR_COPY(&value, entry->name);
		zenk_entry_set(&item, ZENK_KEY_NAME, &value);
		zenk_entry_data(entry, &value);
		zenk_entry_set(&item, ZENK_KEY_DATA, &value);
		zenk_entry_location(entry, &value);
		zenk_entry_set(&item, ZENK_KEY_LOCATION, &value);
		ZVAL_LONG(&value, entry->at);
		zenk_entry_set(&item, ZENK_KEY_AT, &value);
		zend_hash_index_add_new(Z_ARRVAL_P(return_value), i, &item);
	}
	zenk_entries_free(entries, count);
}
/* }}} */

/* The latest of the last few entries of `type` ("executed_query" or "table")
 * whose statement text or URL is `key`, or NULL. */
static struct zenk_entry *zenk_claim_find(zend_string *type, zend_string *key)
{
	uint32_t i = zenk_obs.count;
	int looked = 0, table = zend_string_equals_literal(type, "table");

	while (i-- > 0) {
		struct zenk_entry *entry = &zenk_obs.entries[i];
		zval *text;
		if (!entry->type) {
			continue;
		}
		if (++looked > ZENK_CLAIM_WINDOW) {
			break;
		}
		if (!zend_string_equals(entry->type, type)) {
			continue;
		}
		if (entry->sql) {
			if (!table && zend_string_equals(entry->sql, key)) {
				return entry;
			}
			continue;
		}
		if (Z_TYPE(entry->data) != IS_ARRAY) {
			continue;
		}
		text = table ? zend_hash_str_find(Z_ARRVAL(entry->data), "URL", sizeof("URL") - 1)
			: zenk_entry_find(&entry->data, ZENK_KEY_SQL);
		if (text && Z_TYPE_P(text) == IS_STRING && zend_string_equals(Z_STR_P(text), key)) {
			return entry;
		}
	}
	return NULL;
}

/* A claimed entry taken out of the list (its place stays empty). */
static void zenk_claim_done(struct zenk_entry *entry)
{
	zenk_entry_free(entry);
	zenk_obs.live--;
}

/* Takes out the latest of the last few entries of `type` ("executed_query" or
 * "table") whose statement text or URL is `key`; its data goes to `data`.
 * False when there is none. */
static int zenk_claim(zend_string *type, zend_string *key, zval *data_out)
{
	struct zenk_entry *entry = zenk_claim_find(type, key);

	if (!entry) {
		return 0;
	}
	zenk_entry_data(entry, data_out);
	zenk_claim_done(entry);
	return 1;
}

/* {{{ zenk_observed_claim(string $type, string $key): ?array
 * Takes out the latest of the last few entries of $type ("executed_query" or
 * "table") whose statement text or URL is $key, and gives its data; null when
 * there is none. */
PHP_FUNCTION(zenk_observed_claim)
{
	zend_string *type, *key;

	ZEND_PARSE_PARAMETERS_START(2, 2)
		Z_PARAM_STR(type)
		Z_PARAM_STR(key)
	ZEND_PARSE_PARAMETERS_END();

	if (!zenk_claim(type, key, return_value)) {
		RETURN_NULL();
	}
}
/* }}} */

/* ---- payloads -------------------------------------------------------------
 *
 * What the dump loader's PHP did with each statement, in one call: the
 * values made plain, the statement's shape, the payload's JSON text. The
 * texts are those the loader's own encode() writes, byte for byte. */

/* The loader's plainValues(): scalars and null as they are, a date as
 * "Y-m-d H:i:s", an object that turns into text as its text, anything else
 * as its class or type. False when making a value text threw. */
static int zenk_plain_values(zval *out, HashTable *values)
{
	zend_string *key;
	zend_ulong index;
	zval *value;

	array_init_size(out, zend_hash_num_elements(values));
	ZEND_HASH_FOREACH_KEY_VAL(values, index, key, value) {
		zval plain;
		ZVAL_DEREF(value);
		switch (Z_TYPE_P(value)) {
		case IS_NULL:
		case IS_FALSE:
		case IS_TRUE:
		case IS_LONG:
		case IS_DOUBLE:
		case IS_STRING:
			ZVAL_COPY(&plain, value);
			break;
		case IS_OBJECT:
			if (instanceof_function(Z_OBJCE_P(value), php_date_get_interface_ce())) {
				zval format;
				ZVAL_STRINGL(&format, "Y-m-d H:i:s", sizeof("Y-m-d H:i:s") - 1);
				ZVAL_UNDEF(&plain);
				zend_call_method_with_1_params(Z_OBJ_P(value), Z_OBJCE_P(value), NULL, "format", &plain, &format);
				zval_ptr_dtor(&format);
				if (EG(exception)) {
					zval_ptr_dtor(&plain);
					return 0;
				}
				if (Z_ISUNDEF(plain)) {
					ZVAL_NULL(&plain);
				}
			} else if (Z_OBJCE_P(value)->__tostring) {
				zend_string *text = zval_try_get_string(value);
				if (!text) {
					return 0;
				}
				ZVAL_STR(&plain, text);
			} else {
				ZVAL_STR_COPY(&plain, Z_OBJCE_P(value)->name);
			}
			break;
		case IS_ARRAY:
			ZVAL_STRINGL(&plain, "array", sizeof("array") - 1);
			break;
		case IS_RESOURCE:
			if (zend_rsrc_list_get_rsrc_type(Z_RES_P(value))) {
				ZVAL_STRINGL(&plain, "resource", sizeof("resource") - 1);
			} else {
				ZVAL_STRINGL(&plain, "resource (closed)", sizeof("resource (closed)") - 1);
			}
			break;
		default:
			ZVAL_STRINGL(&plain, "unknown type", sizeof("unknown type") - 1);
			break;
		}
		if (key) {
			zend_hash_update(Z_ARRVAL_P(out), key, &plain);
		} else {
			zend_hash_index_update(Z_ARRVAL_P(out), index, &plain);
		}
	} ZEND_HASH_FOREACH_END();
	return 1;
}

/* Whether zenk_plain_values() would give back `values` as they are: nulls,
 * booleans, numbers and strings only (references read through), which the
 * JSON of the array itself then writes alike, with no copy made. */
static int zenk_values_are_plain(HashTable *values)
{
	zval *value;

	ZEND_HASH_FOREACH_VAL(values, value) {
		ZVAL_DEREF(value);
		if (Z_TYPE_P(value) > IS_STRING) {
			return 0;
		}
	} ZEND_HASH_FOREACH_END();
	return 1;
}

/* The shapes of the texts seen last, for the process: a framework's page runs
 * the same statements on every request, and comparing a text is cheaper than
 * hashing it. Slots are found by the text's length and a few of its bytes. */
#define ZENK_SHAPE_MEMO 64
#define ZENK_SHAPE_MEMO_LONGEST 4096
static struct {
	char *text; /* the statement's text, NULL: none */
	size_t len;
	char hex[16];
} zenk_shape_memo[ZENK_SHAPE_MEMO];

static void zenk_shape_memo_free(void)
{
	int i;
	for (i = 0; i < ZENK_SHAPE_MEMO; i++) {
		free(zenk_shape_memo[i].text);
		zenk_shape_memo[i].text = NULL;
	}
}

/* The insights' cache key of a statement's shape, hash('fnv1a64', $sql), as
 * its sixteen hexadecimal digits. */
static void zenk_shape_hex(zend_string *sql, char hex_out[16])
{
	static const char hex[] = "0123456789abcdef";
	const unsigned char *text = (const unsigned char *) ZSTR_VAL(sql);
	size_t len = ZSTR_LEN(sql), i, slot = 0;
	uint64_t hash = UINT64_C(0xcbf29ce484222325);
	int digit;

	if (len > 0 && len <= ZENK_SHAPE_MEMO_LONGEST) {
		slot = (len * 31 + text[0] + text[len / 2] * 7 + text[len - 1] * 13) % ZENK_SHAPE_MEMO;
		if (zenk_shape_memo[slot].text && zenk_shape_memo[slot].len == len
			&& memcmp(zenk_shape_memo[slot].text, text, len) == 0) {
			memcpy(hex_out, zenk_shape_memo[slot].hex, 16);
			return;
		}
	}
	for (i = 0; i < len; i++) {
		hash ^= text[i];
		hash *= UINT64_C(0x100000001b3);
	}
	for (digit = 15; digit >= 0; digit--) {
		hex_out[digit] = hex[hash & 0xf];
		hash >>= 4;
	}
	if (len > 0 && len <= ZENK_SHAPE_MEMO_LONGEST) {
		char *kept = zenk_shape_memo[slot].len >= len ? zenk_shape_memo[slot].text : NULL;
		if (!kept) {
			free(zenk_shape_memo[slot].text);
			zenk_shape_memo[slot].text = NULL;
			kept = malloc(len);
		}
		if (kept) {
			memcpy(kept, text, len);
			memcpy(zenk_shape_memo[slot].hex, hex_out, 16);
			zenk_shape_memo[slot].text = kept;
			zenk_shape_memo[slot].len = len;
		}
	}
}

/* A shape's JSON text, the digits quoted (none of them is escaped). */
static void zenk_shape_write(smart_str *json, zend_string *sql)
{
	char *to;
	smart_str_alloc(json, 18, 0);
	to = ZSTR_VAL(json->s) + ZSTR_LEN(json->s);
	to[0] = '"';
	zenk_shape_hex(sql, to + 1);
	to[17] = '"';
	ZSTR_LEN(json->s) += 18;
}

#define ZENK_OBSERVE_JSON_KEY(out, key) smart_str_appendl((out), key, sizeof(key) - 1)

/* A payload's JSON text from its parts, as the loader's add() writes it. */
static zend_string *zenk_payload_text(zval *type, zval *name, zval *data, zend_string *site_path, zend_string *request_id,
	zval *location, zend_long at)
{
	return zenk_payload_parts_json(type, name, data, site_path, request_id, location, at);
}

/* A statement's payload written from its parts, as the loader's
 * takeObserved() encodes it: its values made plain and its shape put in.
 * NULL when making a value text threw. */
static zend_string *zenk_statement_payload(struct zenk_entry *entry, smart_str *tail, zend_string *site_path,
	zend_string *request_id)
{
	zval plain, value;
	smart_str text = {0};

	ZVAL_UNDEF(&plain);
	if (Z_TYPE(entry->bindings) == IS_ARRAY && !zenk_values_are_plain(Z_ARRVAL(entry->bindings))
		&& !zenk_plain_values(&plain, Z_ARRVAL(entry->bindings))) {
		zval_ptr_dtor(&plain);
		return NULL;
	}
	smart_str_alloc(&text, 512, 0);
	/* What zenk_payload_write_start() writes for this type and name. */
	ZENK_OBSERVE_JSON_KEY(&text, "{\"payload_type\":\"executed_query\",\"payload_name\":\"query\",\"data\":{\"sql\":");
	ZVAL_STR(&value, entry->sql);
	zenk_payload_write_value(&text, &value);
	if (Z_TYPE(entry->bindings) != IS_UNDEF) {
		ZENK_OBSERVE_JSON_KEY(&text, ",\"bindings\":");
		zenk_payload_write_value(&text, Z_TYPE(plain) != IS_UNDEF ? &plain : &entry->bindings);
		zval_ptr_dtor(&plain);
	}
	ZENK_OBSERVE_JSON_KEY(&text, ",\"time\":");
	ZVAL_DOUBLE(&value, entry->time);
	zenk_payload_write_value(&text, &value);
	zenk_driver_write(&text, entry->driver);
	if (entry->rows >= 0) {
		ZENK_OBSERVE_JSON_KEY(&text, ",\"rows\":");
		smart_str_append_long(&text, entry->rows);
	}
	ZENK_OBSERVE_JSON_KEY(&text, ",\"shape\":");
	zenk_shape_write(&text, entry->sql);
	smart_str_appendc(&text, '}');
	if (!tail->s) {
		zenk_payload_write_tail(tail, site_path, request_id);
	}
	smart_str_append(&text, tail->s);
	return zenk_payload_write_placed(&text, entry->file, entry->line, entry->at);
}

/* The entries recorded so far appended to `payloads` as the loader's
 * takeObserved() writes them: a statement's values made plain and its shape
 * added. False when making a value text threw (the entries are taken all the
 * same, as the loader's loop would have taken them). */
static int zenk_take_observed(zval *payloads, zend_string *site_path, zend_string *request_id)
{
	struct zenk_entry *entries = zenk_obs.entries;
	uint32_t count = zenk_obs.count, i;
	int ok = 1;
	/* The tail every payload of this call shares, written once. */
	smart_str tail = {0};

	if (!entries) {
		return 1;
	}
	zenk_obs.entries = NULL;
	zenk_obs.count = zenk_obs.live = zenk_obs.capacity = 0;
	for (i = 0; i < count; i++) {
		struct zenk_entry *entry = &entries[i];
		zend_string *json;

		if (!entry->type) {
			continue;
		}
		if (entry->sql) {
			json = zenk_statement_payload(entry, &tail, site_path, request_id);
			if (!json) {
				ok = 0;
				break;
			}
		} else {
			zval type, name, location;
			if (Z_TYPE(entry->data) != IS_ARRAY) {
				continue;
			}
			ZVAL_STR(&type, entry->type);
			ZVAL_STR(&name, entry->name);
			zenk_entry_location(entry, &location);
			json = zenk_payload_text(&type, &name, &entry->data, site_path, request_id, &location, entry->at);
			zval_ptr_dtor(&location);
		}
		add_next_index_str(payloads, json);
	}
	smart_str_free(&tail);
	zenk_entries_free(entries, count);
	return ok;
}

/* {{{ zenk_observed_take(array &$payloads, string $sitePath, string $requestId): int
 * The entries recorded since the last call appended to $payloads as the JSON
 * texts of their payloads, the ones the loader's takeObserved() writes; gives
 * how many payloads $payloads holds then. */
PHP_FUNCTION(zenk_observed_take)
{
	zval *payloads;
	zend_string *site_path, *request_id;

	ZEND_PARSE_PARAMETERS_START(3, 3)
		Z_PARAM_ARRAY_EX(payloads, 0, 1)
		Z_PARAM_STR(site_path)
		Z_PARAM_STR(request_id)
	ZEND_PARSE_PARAMETERS_END();

	if (!zenk_take_observed(payloads, site_path, request_id)) {
		RETURN_THROWS();
	}
	RETURN_LONG(zend_hash_num_elements(Z_ARRVAL_P(payloads)));
}
/* }}} */

/* {{{ zenk_query_take(array &$payloads, string $sql, array $bindings, float $time, string $connection,
 *     string $skipFile, array $skipFolders, array $via, string $lazyFunction, string $sitePath,
 *     string $requestId): int
 * A statement a framework reports, as the loader's own listener writes it:
 * the entry the extension recorded for it is claimed (its rows join the
 * framework's record), the place it comes from is read off the calling
 * frames (see zenk_query_origin), and its payload goes onto $payloads after
 * those of the entries recorded before it. Gives how many payloads $payloads
 * holds then. */
PHP_FUNCTION(zenk_query_take)
{
	zval *payloads;
	zend_string *sql, *connection, *skip_file, *lazy_function, *site_path, *request_id;
	zend_string *file, *via_name, *lazy_class;
	uint32_t line;
	HashTable *bindings, *skip_folders, *via;
	double time;
	struct zenk_entry *observed;
	zend_long rows = -1;
	zval plain, value;
	zend_string *json;
	smart_str text = {0};
	int plain_owned = 0;

	ZEND_PARSE_PARAMETERS_START(11, 11)
		Z_PARAM_ARRAY_EX(payloads, 0, 1)
		Z_PARAM_STR(sql)
		Z_PARAM_ARRAY_HT(bindings)
		Z_PARAM_DOUBLE(time)
		Z_PARAM_STR(connection)
		Z_PARAM_STR(skip_file)
		Z_PARAM_ARRAY_HT(skip_folders)
		Z_PARAM_ARRAY_HT(via)
		Z_PARAM_STR(lazy_function)
		Z_PARAM_STR(site_path)
		Z_PARAM_STR(request_id)
	ZEND_PARSE_PARAMETERS_END();

	/* The extension saw the statement run: the framework's record is the one
	 * kept, with the rows the extension saw. */
	observed = zenk_claim_find(zenk_executed_query, sql);
	if (observed) {
		rows = observed->sql ? observed->rows : -1;
		zenk_claim_done(observed);
	}
	if (zenk_values_are_plain(bindings)) {
		/* Written as they are (only read, never kept): the values a copy made
		 * plain would hold. */
		ZVAL_ARR(&plain, bindings);
	} else {
		plain_owned = 1;
		if (!zenk_plain_values(&plain, bindings)) {
			zval_ptr_dtor(&plain);
			RETURN_THROWS();
		}
	}
	zenk_query_origin(EG(current_execute_data) ? EG(current_execute_data)->prev_execute_data : NULL, skip_file,
		skip_folders, via, lazy_function, &file, &line, &via_name, &lazy_class);

	/* The data map, in the order the loader's listener builds it, written as
	 * it goes: no array to build, walk and free. */
	smart_str_alloc(&text, 512, 0);
	/* What zenk_payload_write_start() writes for this type and name. */
	ZENK_OBSERVE_JSON_KEY(&text, "{\"payload_type\":\"executed_query\",\"payload_name\":\"query\",\"data\":{\"sql\":");
	ZVAL_STR(&value, sql);
	zenk_payload_write_value(&text, &value);
	ZENK_OBSERVE_JSON_KEY(&text, ",\"bindings\":");
	zenk_payload_write_value(&text, &plain);
	ZENK_OBSERVE_JSON_KEY(&text, ",\"time\":");
	ZVAL_DOUBLE(&value, time);
	zenk_payload_write_value(&text, &value);
	ZENK_OBSERVE_JSON_KEY(&text, ",\"connection_name\":");
	ZVAL_STR(&value, connection);
	zenk_payload_write_value(&text, &value);
	ZENK_OBSERVE_JSON_KEY(&text, ",\"shape\":");
	zenk_shape_write(&text, sql);
	if (rows >= 0) {
		ZENK_OBSERVE_JSON_KEY(&text, ",\"rows\":");
		smart_str_append_long(&text, rows);
	}
	if (via_name) {
		ZENK_OBSERVE_JSON_KEY(&text, ",\"via\":");
		ZVAL_STR(&value, via_name);
		zenk_payload_write_value(&text, &value);
		zend_string_release(via_name);
	}
	if (lazy_class) {
		ZENK_OBSERVE_JSON_KEY(&text, ",\"lazy\":");
		ZVAL_STR(&value, lazy_class);
		zenk_payload_write_value(&text, &value);
		zend_string_release(lazy_class);
	}
	smart_str_appendc(&text, '}');
	if (plain_owned) {
		zval_ptr_dtor(&plain);
	}
	zenk_payload_write_tail(&text, site_path, request_id);
	json = zenk_payload_write_placed(&text, file, line, 0);

	if (!zenk_take_observed(payloads, site_path, request_id)) {
		zend_string_release(json);
		RETURN_THROWS();
	}
	add_next_index_str(payloads, json);
	RETURN_LONG(zend_hash_num_elements(Z_ARRVAL_P(payloads)));
}
/* }}} */
