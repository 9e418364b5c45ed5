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
#include "zend_closures.h"
#include "zend_exceptions.h"
#include "zend_smart_str.h"
#include "ext/standard/php_var.h"
#include "ext/standard/php_math.h"
#include "ext/standard/php_string.h"
#include "ext/standard/basic_functions.h"
#include "ext/json/php_json.h"
#include "SAPI.h"
#include "zend_execute.h"
#if PHP_VERSION_ID >= 80100
#include "zend_enum.h"
#endif
#include "zend_hash.h"
#include "zend_generators.h"
#include "zend_virtual_cwd.h"

#include "php_zenk.h"
#include "zenk_front.h"
#include "zenk_observe.h"

#include <errno.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <linux/inet_diag.h>
#include <inttypes.h>
#include <math.h>
#include <sys/random.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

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


/* ---- the connection to Zenk's loopback API ------------------------------
 *
 * One connection per process, kept across requests: an FPM worker serves many
 * pages, and setting up a connection per page would cost more than the post.
 * A web request never waits for the API's answer: answers that arrived since
 * the last post are read and dropped before the next one, so they cannot pile
 * up. A post that cannot go out within the stall time (an API that stopped
 * reading) is dropped with its connection, which never keeps half a request. */
static struct {
	int fd;
	zend_long port;
	pid_t owner; /* the process that opened it: a forked child must not write on it */
} zenk_api = {-1, 0, 0};

#if PHP_VERSION_ID >= 80000
#define zenk_value_error(arg, message) zend_argument_value_error((arg), "%s", (message))
#else
#define zenk_value_error(arg, message) zend_throw_exception_ex(NULL, 0, "Argument #%d %s", (arg), (message))
#endif

/* This process's id, asked of the kernel once per process rather than on
 * every check of every request: a forked child forgets it (see MINIT). */
static pid_t zenk_pid_cached = 0;

static void zenk_forget_pid(void)
{
	zenk_pid_cached = 0;
}

static pid_t zenk_getpid(void)
{
	if (UNEXPECTED(zenk_pid_cached == 0)) {
		zenk_pid_cached = getpid();
	}
	return zenk_pid_cached;
}

static void zenk_api_close(void)
{
	if (zenk_api.fd >= 0) {
		close(zenk_api.fd);
	}
	zenk_api.fd = -1;
}

static int zenk_elapsed_ms(const struct timespec *since)
{
	struct timespec now;
	clock_gettime(CLOCK_MONOTONIC, &now);
	return (int) ((now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000);
}

/* Waits for `events` on the connection for at most timeout_ms; 1 when ready. */
static int zenk_api_wait(short events, int timeout_ms)
{
	struct pollfd pfd;
	struct timespec start;
	int left = timeout_ms;

	clock_gettime(CLOCK_MONOTONIC, &start);
	pfd.fd = zenk_api.fd;
	pfd.events = events;
	for (;;) {
		int n;
		pfd.revents = 0;
		n = poll(&pfd, 1, left < 0 ? 0 : left);
		if (n > 0) {
			return 1;
		}
		if (n == 0 || errno != EINTR) {
			return 0;
		}
		left = timeout_ms - zenk_elapsed_ms(&start);
	}
}

/* ---- whose socket took the connection to the API's port ----------------
 *
 * Any local user may bind a free loopback port, for instance while Zenk is not
 * running, and would then read the API secret of every post. So a connection
 * carries nothing until the kernel's socket tables (/proc/net/tcp and tcp6)
 * say that the server's end of that very connection (the socket accepted for
 * it, which takes the uid of the listener that took it) belongs to this
 * process's effective uid. Judging the connection itself, not whoever listens
 * a moment later, leaves no moment in which another socket could take the
 * place of the one checked. The verdict holds for the connection: a worker
 * asks once per connection it opens, that is after a post failed or was
 * refused, never per request.
 *
 * The kernel is asked about that one socket first (sock_diag's exact lookup);
 * reading the tables costs a scan of every TCP socket on the machine, which on
 * a busy one is far more than the post itself. The tables remain the answer
 * where sock_diag gives none (no diag support, or the socket not found). */
#define ZENK_TCP_LISTEN 0x0A

/* The hex number of the text [p, end), at most 8 digits; 0 when it is not one. */
static int zenk_hex_word(const char *p, const char *end, uint32_t *out)
{
	uint32_t value = 0;
	if (p == end || end - p > 8) {
		return 0;
	}
	for (; p < end; p++) {
		int digit;
		if (*p >= '0' && *p <= '9') {
			digit = *p - '0';
		} else if (*p >= 'A' && *p <= 'F') {
			digit = *p - 'A' + 10;
		} else if (*p >= 'a' && *p <= 'f') {
			digit = *p - 'a' + 10;
		} else {
			return 0;
		}
		value = value << 4 | (uint32_t) digit;
	}
	*out = value;
	return 1;
}

/* Whether an address of the tables ("ADDR" of "ADDR:PORT") is 127.0.0.1, as
 * tcp writes it or as tcp6 writes it for IPv4 (::ffff:127.0.0.1). */
static int zenk_is_loopback_v4(const char *hex, size_t length)
{
	static const unsigned char loopback[4] = {127, 0, 0, 1};
	static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
	unsigned char bytes[16];
	size_t word;

	if (length != 8 && length != 32) {
		return 0;
	}
	for (word = 0; word * 8 < length; word++) {
		uint32_t value;
		if (!zenk_hex_word(hex + word * 8, hex + word * 8 + 8, &value)) {
			return 0;
		}
		memcpy(bytes + word * 4, &value, 4);
	}
	if (length == 8) {
		return memcmp(bytes, loopback, 4) == 0;
	}
	return memcmp(bytes, mapped, 12) == 0 && memcmp(bytes + 12, loopback, 4) == 0;
}

/* Whether the field [p, end), "ADDR:PORT", is 127.0.0.1:port. */
static int zenk_is_loopback_end(const char *p, const char *end, uint32_t port)
{
	const char *colon = memchr(p, ':', (size_t) (end - p));
	uint32_t value;
	return colon && zenk_hex_word(colon + 1, end, &value) && value == port
		&& zenk_is_loopback_v4(p, (size_t) (colon - p));
}

/* One line of a table: 1 for the server's end of the connection from
 * 127.0.0.1:client_port to 127.0.0.1:port when it is of this uid, -1 when it
 * is of another uid, 0 for any other line (the heading, the client's own end). */
static int zenk_server_end_line(const char *line, size_t length, zend_long port, zend_long client_port, uid_t uid)
{
	/* "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..." */
	const char *field[8], *field_end[8];
	const char *p = line, *end = line + length;
	uint32_t value;
	unsigned long owner;
	char *owner_end;
	int count;

	for (count = 0; count < 8; count++) {
		while (p < end && (*p == ' ' || *p == '\t')) {
			p++;
		}
		if (p == end) {
			return 0;
		}
		field[count] = p;
		while (p < end && *p != ' ' && *p != '\t') {
			p++;
		}
		field_end[count] = p;
	}
	if (field_end[0] == field[0] || field_end[0][-1] != ':') {
		return 0;
	}
	if (!zenk_hex_word(field[3], field_end[3], &value) || value == ZENK_TCP_LISTEN
		|| !zenk_is_loopback_end(field[1], field_end[1], (uint32_t) port)
		|| !zenk_is_loopback_end(field[2], field_end[2], (uint32_t) client_port)) {
		return 0;
	}
	errno = 0;
	owner = strtoul(field[7], &owner_end, 10);
	if (owner_end != field_end[7] || errno != 0) {
		return 0;
	}
	return owner == (unsigned long) uid ? 1 : -1;
}

/* Scans one table: -1 when the server's end of the connection from
 * client_port is of another uid (or the table cannot be read), else 1 when it
 * is of this uid, else 0. A missing table (no IPv6) holds no socket. */
static int zenk_server_end_in_table(const char *path, zend_long port, zend_long client_port, uid_t uid)
{
	char buffer[16384];
	size_t held = 0;
	int found = 0;
	int fd = open(path, O_RDONLY | O_CLOEXEC);

	if (fd < 0) {
		return errno == ENOENT ? 0 : -1;
	}
	for (;;) {
		ssize_t n = read(fd, buffer + held, sizeof(buffer) - held);
		char *line = buffer, *newline;
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			found = -1;
			break;
		}
		held += (size_t) n;
		if (n == 0 && held > 0 && held < sizeof(buffer)) {
			buffer[held++] = '\n'; /* the last line, without its end */
		}
		while ((newline = memchr(line, '\n', held - (size_t) (line - buffer))) != NULL) {
			int verdict = zenk_server_end_line(line, (size_t) (newline - line), port, client_port, uid);
			if (verdict < 0) {
				close(fd);
				return -1;
			}
			if (verdict > 0) {
				found = 1;
			}
			line = newline + 1;
		}
		held -= (size_t) (line - buffer);
		memmove(buffer, line, held);
		if (n == 0) {
			break;
		}
		if (held == sizeof(buffer)) {
			held = 0; /* no line of these tables is that long: skip it */
		}
	}
	close(fd);
	return found;
}

/* The server's end of the connection from 127.0.0.1:client_port to
 * 127.0.0.1:port, asked of the kernel by sock_diag: 1 when it is of this uid,
 * -1 when of another, 0 when the kernel gave no such connected socket (not
 * found, not yet past the handshake, only the listener) or cannot be asked.
 * One IPv4 lookup finds it whether an IPv4 or a dual-stack socket took it. */
static int zenk_server_end_by_diag(zend_long port, zend_long client_port, uid_t uid)
{
	struct {
		struct nlmsghdr header;
		struct inet_diag_req_v2 request;
	} ask;
	union {
		struct nlmsghdr header;
		char bytes[4096];
	} answer;
	struct sockaddr_nl kernel;
	const struct nlmsghdr *header;
	const struct inet_diag_msg *found;
	ssize_t n;
	int fd;

	fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
	if (fd < 0) {
		return 0;
	}
	memset(&ask, 0, sizeof(ask));
	ask.header.nlmsg_len = sizeof(ask);
	ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
	ask.header.nlmsg_flags = NLM_F_REQUEST;
	ask.header.nlmsg_seq = 1;
	ask.request.sdiag_family = AF_INET;
	ask.request.sdiag_protocol = IPPROTO_TCP;
	ask.request.idiag_states = ~0U;
	/* Source is the socket's own end: the server's, at the API's port. */
	ask.request.id.idiag_sport = htons((uint16_t) port);
	ask.request.id.idiag_dport = htons((uint16_t) client_port);
	ask.request.id.idiag_src[0] = htonl(INADDR_LOOPBACK);
	ask.request.id.idiag_dst[0] = htonl(INADDR_LOOPBACK);
	ask.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
	ask.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
	memset(&kernel, 0, sizeof(kernel));
	kernel.nl_family = AF_NETLINK;
	do {
		n = sendto(fd, &ask, sizeof(ask), 0, (struct sockaddr *) &kernel, sizeof(kernel));
	} while (n < 0 && errno == EINTR);
	if (n != (ssize_t) sizeof(ask)) {
		close(fd);
		return 0;
	}
	do {
		n = recv(fd, &answer, sizeof(answer), 0);
	} while (n < 0 && errno == EINTR);
	close(fd);
	header = &answer.header;
	if (n < (ssize_t) sizeof(*header) || !NLMSG_OK(header, (size_t) n) || header->nlmsg_seq != 1
		|| header->nlmsg_type != SOCK_DIAG_BY_FAMILY
		|| header->nlmsg_len < NLMSG_LENGTH(sizeof(struct inet_diag_msg))) {
		return 0; /* an error (ENOENT: no such socket, or no diag support) */
	}
	found = NLMSG_DATA(header);
	/* Not found as a connected socket, the lookup gives the listener; a
	 * connection still in its handshake shows no owner: the tables decide. */
	if (found->idiag_state == TCP_LISTEN || found->idiag_state == TCP_SYN_RECV
		|| found->id.idiag_sport != htons((uint16_t) port) || found->id.idiag_dport != htons((uint16_t) client_port)) {
		return 0;
	}
	return found->idiag_uid == uid ? 1 : -1;
}

/* 1 when the server's end of the connection fd (from this process to
 * 127.0.0.1:port) belongs to this process's uid: in tcp when an IPv4 socket
 * took it, in tcp6 when a dual-stack one did. */
static int zenk_server_is_own(int fd, zend_long port)
{
	uid_t uid = geteuid();
	struct sockaddr_in local;
	socklen_t length = sizeof(local);
	zend_long client_port;
	int v4, v6;
	/* The tests ask each way alone ("diag", "tables"), so that either
	 * answering right is seen on a machine where both could answer. */
	const char *only = getenv("ZENK_API_OWNER_CHECK");
	int by_diag = only == NULL || strcmp(only, "tables") != 0;
	int by_tables = only == NULL || strcmp(only, "diag") != 0;

	if (getsockname(fd, (struct sockaddr *) &local, &length) != 0 || local.sin_family != AF_INET) {
		return 0;
	}
	client_port = ntohs(local.sin_port);
	/* The accepted end shows up as the handshake's last step lands, which on a
	 * busy machine may trail the connect by a moment. */
	for (int attempt = 0; attempt < 5; attempt++) {
		int asked = by_diag ? zenk_server_end_by_diag(port, client_port, uid) : 0;
		if (asked != 0) {
			return asked > 0;
		}
		if (!by_tables) {
			usleep(2000);
			continue;
		}
		v4 = zenk_server_end_in_table("/proc/net/tcp", port, client_port, uid);
		if (v4 < 0) {
			return 0;
		}
		v6 = zenk_server_end_in_table("/proc/net/tcp6", port, client_port, uid);
		if (v6 < 0) {
			return 0;
		}
		if (v4 > 0 || v6 > 0) {
			return 1;
		}
		usleep(2000);
	}
	return 0;
}

static int zenk_api_connect(zend_long port, int timeout_ms)
{
	struct sockaddr_in address;
	int one = 1;
	int error = 0;
	socklen_t length = sizeof(error);

	zenk_api.fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
	if (zenk_api.fd < 0) {
		return 0;
	}
	zenk_api.port = port;
	zenk_api.owner = zenk_getpid();
	setsockopt(zenk_api.fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
	memset(&address, 0, sizeof(address));
	address.sin_family = AF_INET;
	address.sin_port = htons((uint16_t) port);
	address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	if (connect(zenk_api.fd, (struct sockaddr *) &address, sizeof(address)) != 0
		&& (errno != EINPROGRESS || !zenk_api_wait(POLLOUT, timeout_ms)
			|| getsockopt(zenk_api.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)) {
		zenk_api_close();
		return 0;
	}
	/* Checked once connected: when nothing listens, a post costs no table read. */
	if (!zenk_server_is_own(zenk_api.fd, port)) {
		zenk_api_close();
		return 0;
	}
	return 1;
}

/* Reads and drops what has arrived; 0 when the API closed the connection. */
static int zenk_api_drain(void)
{
	char buffer[16384];
	for (;;) {
		ssize_t n = recv(zenk_api.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
		if (n > 0) {
			continue;
		}
		if (n < 0 && errno == EINTR) {
			continue;
		}
		return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
	}
}

/* The bytes written: all of them, unless the API stopped taking them within
 * stall_ms or the connection failed (*failed set). */
static size_t zenk_api_write(const char *data, size_t length, int stall_ms, int *failed)
{
	size_t written = 0;
	*failed = 0;
	while (written < length) {
		ssize_t n = send(zenk_api.fd, data + written, length - written, MSG_NOSIGNAL | MSG_DONTWAIT);
		if (n > 0) {
			written += (size_t) n;
			continue;
		}
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			if (zenk_api_wait(POLLOUT, stall_ms)) {
				continue;
			}
			return written;
		}
		*failed = 1;
		return written;
	}
	return written;
}

/* Reads one whole answer (head and Content-Length body), for at most timeout_ms. */
static void zenk_api_await_answer(int timeout_ms)
{
	char head[8192];
	size_t have = 0;     /* bytes of the head buffered */
	size_t needed = 0;   /* the whole answer's length, once its head is in */
	size_t received = 0; /* bytes of the answer received */
	struct timespec start;

	clock_gettime(CLOCK_MONOTONIC, &start);
	for (;;) {
		char chunk[16384];
		char *target = needed ? chunk : head + have;
		size_t room = needed ? sizeof(chunk) : sizeof(head) - 1 - have;
		ssize_t n;
		int left;

		if (needed && received >= needed) {
			return;
		}
		if (!needed && room == 0) {
			return; /* no answer of this API has a head that long */
		}
		left = timeout_ms - zenk_elapsed_ms(&start);
		if (left <= 0 || !zenk_api_wait(POLLIN, left)) {
			return;
		}
		n = recv(zenk_api.fd, target, room, MSG_DONTWAIT);
		if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
			continue;
		}
		if (n <= 0) {
			return;
		}
		received += (size_t) n;
		if (!needed) {
			const char *end;
			const char *line = head;
			size_t body = 0;

			have += (size_t) n;
			head[have] = '\0';
			end = strstr(head, "\r\n\r\n");
			if (!end) {
				continue;
			}
			while ((line = strchr(line, '\n')) != NULL && line < end) {
				line++;
				if (strncasecmp(line, "content-length:", 15) == 0) {
					body = (size_t) strtoul(line + 15, NULL, 10);
					break;
				}
			}
			needed = (size_t) (end - head) + 4 + body;
		}
	}
}

/* Writes one whole request over the process's connection; 1 when all of it
 * went out. A connection the API closed since the last post is replaced once;
 * a request that went out only in part is never sent again (the API could
 * store it twice). */
static int zenk_api_send(zend_long port, const char *data, size_t length, int timeout_ms, int await_answer)
{
	int attempt;

	if (zenk_api.fd >= 0 && zenk_api.owner != zenk_getpid()) {
		/* Inherited from the parent (a command that forked): the parent's posts go
		 * over it, so the child leaves it alone and opens its own. */
		close(zenk_api.fd);
		zenk_api.fd = -1;
	}
	if (zenk_api.fd >= 0 && zenk_api.port != port) {
		zenk_api_close();
	}
	for (attempt = 0; attempt < 2; attempt++) {
		size_t sent;
		int failed;

		if (zenk_api.fd >= 0 && !zenk_api_drain()) {
			zenk_api_close(); /* the API closed it after its last answer */
		}
		if (zenk_api.fd < 0 && !zenk_api_connect(port, timeout_ms)) {
			return 0;
		}
		sent = zenk_api_write(data, length, timeout_ms, &failed);
		if (sent == length) {
			if (await_answer) {
				zenk_api_await_answer(1000);
			}
			return 1;
		}
		zenk_api_close();
		if (sent > 0 || !failed) {
			return 0;
		}
	}
	return 0;
}

/* ---- posts that leave the request ------------------------------------------
 *
 * A page's post goes out from a thread of the worker's own, so that the
 * worker can take its next request while the post is written: the thread
 * writes the posts in the order they were made over the process's connection,
 * those that wait at the same time (after ZENK_SENDER_GATHER_US, or as soon
 * as a whole write's worth, ZENK_SENDER_JOIN_BYTES, waits) in one write,
 * where page batches next to each other become one request (see
 * zenk_sender_join), with the same rules as above (answers drained, a stall of more than
 * ZENK_SENDER_STALL_MS drops the post with its connection). What waits is
 * bounded (ZENK_SENDER_MAX_BYTES): past it a post is dropped, not queued, so
 * an API that stopped reading never makes a worker grow. A worker that exits
 * gives the thread ZENK_SENDER_EXIT_MS to write what is left.
 *
 * The thread only ever touches its queue and the connection, never the
 * engine. A forked child starts from an empty queue of its own. */
#define ZENK_SENDER_MAX_BYTES (8 * 1024 * 1024)
#define ZENK_SENDER_STALL_MS 250
#define ZENK_SENDER_EXIT_MS 1000
#define ZENK_SENDER_JOIN_BYTES (1024 * 1024)
#define ZENK_SENDER_GATHER_US 20000
/* The largest post the thread keeps for the next one to be written into. */
#define ZENK_SENDER_SPARE_MAX (256 * 1024)

typedef struct zenk_post {
	struct zenk_post *next;
	zend_long port;
	size_t length;
	size_t capacity; /* the room of data */
	/* For a page's batch: the head up to its Content-Length value, and where the
	 * body starts; 0 for any other request, which is sent as it stands. */
	size_t head_length, body_at;
	int records; /* a body of records, which joins by following the one before */
	char data[1];
} zenk_post;

static struct {
	pid_t owner; /* the process whose thread this is; 0 when none runs */
	pthread_t thread;
	pthread_mutex_t lock;
	pthread_cond_t wake;
	zenk_post *head, *tail;
	/* A post the thread wrote, kept for the next one: a page's batch then
	 * takes no new memory, and the thread frees none (each free of a batch
	 * made the allocator sort its bins anew). */
	zenk_post *spare;
	size_t bytes;
	int stopping;
	struct timespec stop_by;
} zenk_sender;

/* Whether two posts are batches with the same head (the same port and secret). */
static int zenk_post_joins(const zenk_post *a, const zenk_post *b)
{
	return a->head_length && a->head_length == b->head_length && memcmp(a->data, b->data, a->head_length) == 0;
}

/* Writes the posts of the list to out, in their order. Batches next to each
 * other with the same head become one request whose body is the JSON array of
 * their bodies (records: their bodies one after the other): the API then
 * parses one request and queues one intake job for them all rather than one
 * each. Any other post is written as it stands.
 * Gives the length written. */
static size_t zenk_sender_join(const zenk_post *post, char *out)
{
	size_t at = 0;
	while (post) {
		const zenk_post *end = post->next;
		size_t body = post->length - post->body_at;
		const zenk_post *next;
		int digits;

		while (end && zenk_post_joins(post, end)) {
			body += (post->records ? 0 : 1) + end->length - end->body_at;
			end = end->next;
		}
		if (post->next == end) {
			memcpy(out + at, post->data, post->length);
			at += post->length;
			post = end;
			continue;
		}
		memcpy(out + at, post->data, post->head_length);
		at += post->head_length;
		if (post->records) {
			digits = snprintf(out + at, 24, "%zu\r\n\r\n", body);
		} else {
			body += 2;
			digits = snprintf(out + at, 24, "%zu\r\n\r\n[", body);
		}
		at += (size_t) digits;
		for (next = post; next != end; next = next->next) {
			if (next != post && !post->records) {
				out[at++] = ',';
			}
			memcpy(out + at, next->data + next->body_at, next->length - next->body_at);
			at += next->length - next->body_at;
		}
		if (!post->records) {
			out[at++] = ']';
		}
		post = end;
	}
	return at;
}

/* Waits, the lock held, until the gathering time is over, a whole write's
 * worth of posts waits, or the process stops (which then sends at once). The
 * queue signals only when it stops being empty or fills a write, so the posts
 * of the pages that end meanwhile do not wake the thread one by one. */
static void zenk_sender_gather(void)
{
	struct timespec until;

	clock_gettime(CLOCK_MONOTONIC, &until);
	until.tv_nsec += (long) ZENK_SENDER_GATHER_US * 1000L;
	while (until.tv_nsec >= 1000000000L) {
		until.tv_nsec -= 1000000000L;
		until.tv_sec++;
	}
	while (!zenk_sender.stopping && zenk_sender.bytes < ZENK_SENDER_JOIN_BYTES) {
		if (pthread_cond_timedwait(&zenk_sender.wake, &zenk_sender.lock, &until) == ETIMEDOUT) {
			break;
		}
	}
}

static void *zenk_sender_main(void *unused)
{
	(void) unused;
	pthread_mutex_lock(&zenk_sender.lock);
	for (;;) {
		zenk_post *post, *keep = NULL;
		while (!zenk_sender.head && !zenk_sender.stopping) {
			pthread_cond_wait(&zenk_sender.wake, &zenk_sender.lock);
		}
		post = zenk_sender.head;
		if (!post) {
			break; /* stopping with nothing left */
		}
		if (zenk_sender.stopping && zenk_elapsed_ms(&zenk_sender.stop_by) >= 0) {
			break; /* out of time: the rest is dropped */
		}
		if (!zenk_sender.stopping) {
			/* While the API is there, the posts of the pages that end meanwhile
			 * join this one's write: what the API pays per request and per
			 * hand-off between its threads is then paid once for tens of pages,
			 * and a capture arrives a few hundredths of a second later. A
			 * connection the API closed (it stopped) is found here, and a post of
			 * a page served while it is away is tried at once and dropped, as it
			 * would have been by the page itself. */
			pthread_mutex_unlock(&zenk_sender.lock);
			if (zenk_api.fd >= 0 && !zenk_api_drain()) {
				zenk_api_close();
			}
			pthread_mutex_lock(&zenk_sender.lock);
			if (zenk_api.fd >= 0) {
				zenk_sender_gather();
			}
			post = zenk_sender.head;
		}
		/* Every post waiting for the same port goes out in one write: the API
		 * reads them at once. */
		{
			zenk_post *last = post, *next;
			size_t total = post->length;
			char *joined = NULL;
			while (last->next && last->next->port == post->port && total + last->next->length <= ZENK_SENDER_JOIN_BYTES) {
				last = last->next;
				total += last->length;
			}
			zenk_sender.head = last->next;
			if (!zenk_sender.head) {
				zenk_sender.tail = NULL;
			}
			last->next = NULL;
			zenk_sender.bytes -= total;
			pthread_mutex_unlock(&zenk_sender.lock);
			if (post != last) {
				/* Joining batches into one request only ever makes it shorter:
				 * a head of a hundred bytes and more gives way to a comma. */
				joined = malloc(total + 64);
			}
			if (joined) {
				size_t joined_length = zenk_sender_join(post, joined);
				zenk_api_send(post->port, joined, joined_length, ZENK_SENDER_STALL_MS, 0);
				free(joined);
			} else {
				for (next = post; next; next = next->next) {
					zenk_api_send(next->port, next->data, next->length, ZENK_SENDER_STALL_MS, 0);
				}
			}
			while (post) {
				next = post->next;
				if (!keep && post->capacity <= ZENK_SENDER_SPARE_MAX) {
					keep = post;
				} else {
					free(post);
				}
				post = next;
			}
		}
		pthread_mutex_lock(&zenk_sender.lock);
		if (keep && !zenk_sender.spare) {
			zenk_sender.spare = keep;
			keep = NULL;
		}
		if (keep) {
			pthread_mutex_unlock(&zenk_sender.lock);
			free(keep);
			pthread_mutex_lock(&zenk_sender.lock);
		}
	}
	pthread_mutex_unlock(&zenk_sender.lock);
	return NULL;
}

static int zenk_sender_start(void)
{
	sigset_t all, previous;
	int started;

	/* A child of a process that had a thread: that thread is not here, and
	 * its lock may be held forever; begin anew (what the parent queued is the
	 * parent's to send). */
	memset(&zenk_sender, 0, sizeof(zenk_sender));
	if (zenk_api.fd >= 0 && zenk_api.owner != zenk_getpid()) {
		close(zenk_api.fd);
		zenk_api.fd = -1;
	}
	pthread_mutex_init(&zenk_sender.lock, NULL);
	{
		/* The gathering wait is timed on the monotonic clock: a change of the
		 * wall clock neither stretches nor skips it. */
		pthread_condattr_t attr;
		pthread_condattr_init(&attr);
		pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
		pthread_cond_init(&zenk_sender.wake, &attr);
		pthread_condattr_destroy(&attr);
	}
	/* Signals are the worker's: the thread takes none of them. */
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &previous);
	started = pthread_create(&zenk_sender.thread, NULL, zenk_sender_main, NULL) == 0;
	pthread_sigmask(SIG_SETMASK, &previous, NULL);
	if (!started) {
		pthread_mutex_destroy(&zenk_sender.lock);
		pthread_cond_destroy(&zenk_sender.wake);
		return 0;
	}
	zenk_sender.owner = zenk_getpid();
	return 1;
}

/* A post with room for `length` bytes, to be written in place: the spare the
 * thread (running) kept when it is large enough, else new memory. NULL when
 * there is no memory. */
static zenk_post *zenk_sender_post(size_t length)
{
	zenk_post *post = NULL;

	if (zenk_sender.owner == zenk_getpid()) {
		pthread_mutex_lock(&zenk_sender.lock);
		post = zenk_sender.spare;
		zenk_sender.spare = NULL;
		pthread_mutex_unlock(&zenk_sender.lock);
	}
	if (post && post->capacity < length) {
		free(post);
		post = NULL;
	}
	if (!post) {
		post = malloc(offsetof(zenk_post, data) + length);
		if (!post) {
			return NULL;
		}
		post->capacity = length;
	}
	post->next = NULL;
	post->length = length;
	return post;
}

static int zenk_sender_enqueue(zenk_post *post);

/* Queues one post for the process's thread (running); 0 when it was dropped
 * (too much waits already, or no memory). */
static int zenk_sender_queue(zend_long port, const char *data, size_t length, size_t head_length, size_t body_at,
	int records)
{
	zenk_post *post = zenk_sender_post(length);

	if (!post) {
		return 0;
	}
	post->port = port;
	post->head_length = head_length;
	post->body_at = body_at;
	post->records = records;
	memcpy(post->data, data, length);
	return zenk_sender_enqueue(post);
}

/* Queues a post written in place (its port and head set); 0 when it was
 * dropped, the post then freed. */
static int zenk_sender_enqueue(zenk_post *post)
{
	size_t length = post->length;

	pthread_mutex_lock(&zenk_sender.lock);
	if (zenk_sender.bytes + length > ZENK_SENDER_MAX_BYTES) {
		pthread_mutex_unlock(&zenk_sender.lock);
		free(post);
		return 0;
	}
	if (zenk_sender.tail) {
		zenk_sender.tail->next = post;
	} else {
		zenk_sender.head = post;
	}
	zenk_sender.tail = post;
	/* The thread waits for the first post, and while gathering, for a whole
	 * write's worth: only those wake it. */
	if (!zenk_sender.head->next
		|| (zenk_sender.bytes < ZENK_SENDER_JOIN_BYTES && zenk_sender.bytes + length >= ZENK_SENDER_JOIN_BYTES)) {
		pthread_cond_signal(&zenk_sender.wake);
	}
	zenk_sender.bytes += length;
	pthread_mutex_unlock(&zenk_sender.lock);
	return 1;
}

/* At the process's end: what is queued goes out within ZENK_SENDER_EXIT_MS. */
static void zenk_sender_stop(void)
{
	zenk_post *post;

	if (zenk_sender.owner != zenk_getpid()) {
		return;
	}
	pthread_mutex_lock(&zenk_sender.lock);
	zenk_sender.stopping = 1;
	clock_gettime(CLOCK_MONOTONIC, &zenk_sender.stop_by);
	zenk_sender.stop_by.tv_sec += ZENK_SENDER_EXIT_MS / 1000;
	pthread_cond_signal(&zenk_sender.wake);
	pthread_mutex_unlock(&zenk_sender.lock);
	pthread_join(zenk_sender.thread, NULL);
	while ((post = zenk_sender.head) != NULL) {
		zenk_sender.head = post->next;
		free(post);
	}
	free(zenk_sender.spare);
	zenk_sender.spare = NULL;
	zenk_sender.tail = NULL;
	zenk_sender.bytes = 0;
	pthread_mutex_destroy(&zenk_sender.lock);
	pthread_cond_destroy(&zenk_sender.wake);
	zenk_sender.owner = 0;
}

/* One post: a command waits for its answer on the calling thread (it ends
 * soon after, and an unread answer would reset the connection); a page's
 * post is handed to the worker's thread. Once a process has the thread, all
 * its posts go through it, which keeps their order. */
static int zenk_post_request(zend_long port, const char *data, size_t length, size_t head_length, size_t body_at,
	int records, int timeout_ms, int await_answer)
{
	if (zenk_sender.owner != zenk_getpid() && (await_answer || !zenk_sender_start())) {
		/* A command, or a process that cannot have the thread: written here. */
		return zenk_api_send(port, data, length, timeout_ms, await_answer);
	}
	return zenk_sender_queue(port, data, length, head_length, body_at, records);
}

/* Whether this process's page posts go out from its sending thread (started
 * here at its first post): a command's, awaiting its answer, never do. */
static int zenk_post_threaded(int await_answer)
{
	return zenk_sender.owner == zenk_getpid() || (!await_answer && zenk_sender_start());
}

/* {{{ zenk_api_post(int $port, string $request, float $timeout = 0.25, bool $awaitAnswer = false): bool
 * Writes one whole HTTP request to the API on 127.0.0.1:$port over the
 * process's connection; true when all of it went out (queued, in a process
 * whose pages' posts go out from its sending thread). A connection the API
 * closed since the last post is replaced once; a request that went out only in
 * part is never sent again (the API could store it twice). */
PHP_FUNCTION(zenk_api_post)
{
	zend_long port;
	zend_string *request;
	double timeout = 0.25;
	zend_bool await_answer = 0;
	int timeout_ms;

	ZEND_PARSE_PARAMETERS_START(2, 4)
		Z_PARAM_LONG(port)
		Z_PARAM_STR(request)
		Z_PARAM_OPTIONAL
		Z_PARAM_DOUBLE(timeout)
		Z_PARAM_BOOL(await_answer)
	ZEND_PARSE_PARAMETERS_END();

	if (port <= 0 || port > 65535) {
		zenk_value_error(1, "must be a port number (1 to 65535)");
		return;
	}
	if (!(timeout > 0.0) || timeout > 60.0) {
		zenk_value_error(3, "must be a number of seconds above 0 and at most 60");
		return;
	}
	timeout_ms = (int) (timeout * 1000.0);
	if (timeout_ms < 1) {
		timeout_ms = 1;
	}

	if (zenk_sender.owner == zenk_getpid()) {
		/* Behind the batches this process's thread still has to write. */
		RETURN_BOOL(zenk_sender_queue(port, ZSTR_VAL(request), ZSTR_LEN(request), 0, 0, 0));
	}
	RETURN_BOOL(zenk_api_send(port, ZSTR_VAL(request), ZSTR_LEN(request), timeout_ms, await_answer));
}
/* }}} */


/* ---- small files read once per process ----------------------------------
 *
 * The dump loader reads Zenk's settings and the API secret on every request.
 * A worker keeps what it read, and reads a file again only when a stat shows
 * it changed (another inode, size or modification time), so a rewritten file
 * is seen on the next request without opening it on every one. */
typedef struct {
	int exists;
	dev_t dev;
	ino_t ino;
	off_t size;
	struct timespec mtime;
	struct timespec ctime; /* a change of permissions shows only here */
	zend_long limit;      /* the $maxBytes it was read with */
	zend_ulong version;   /* counts the reads, so that what was made of a content can be kept */
	zend_string *content; /* persistent; NULL when the file is missing or unreadable */
	zend_ulong watched;   /* the folder watches' generation under which it was proven; 0: none */
} zenk_cached_file_entry;

static HashTable zenk_file_cache;
static int zenk_file_cache_ready = 0;

static void zenk_cached_file_dtor(zval *zv)
{
	zenk_cached_file_entry *entry = Z_PTR_P(zv);
	if (entry->content) {
		zend_string_release(entry->content);
	}
	pefree(entry, 1);
}

static zend_string *zenk_read_small_file(const char *path, size_t limit)
{
	zend_string *content;
	size_t have = 0;
	int fd = open(path, O_RDONLY | O_CLOEXEC);

	if (fd < 0) {
		return NULL;
	}
	content = zend_string_alloc(limit, 1);
	while (have < limit) {
		ssize_t n = read(fd, ZSTR_VAL(content) + have, limit - have);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n < 0) {
			close(fd);
			zend_string_free(content);
			return NULL;
		}
		if (n == 0) {
			break;
		}
		have += (size_t) n;
	}
	close(fd);
	ZSTR_LEN(content) = have;
	ZSTR_VAL(content)[have] = '\0';
	return content;
}

/* The cache's entry for a file, brought up to date with one stat: its content
 * is NULL when the file is missing or unreadable. */
static zenk_cached_file_entry *zenk_cache_get(const char *path, size_t path_len, zend_long max_bytes)
{
	zenk_cached_file_entry *entry;
	struct stat st;
	int exists;

	if (!zenk_file_cache_ready) {
		zend_hash_init(&zenk_file_cache, 8, NULL, zenk_cached_file_dtor, 1);
		zenk_file_cache_ready = 1;
	}
	exists = stat(path, &st) == 0 && S_ISREG(st.st_mode);
	entry = zend_hash_str_find_ptr(&zenk_file_cache, path, path_len);
	if (entry && entry->exists == exists && entry->limit == max_bytes
		&& (!exists || (entry->dev == st.st_dev && entry->ino == st.st_ino && entry->size == st.st_size
			&& entry->mtime.tv_sec == st.st_mtim.tv_sec && entry->mtime.tv_nsec == st.st_mtim.tv_nsec
			&& entry->ctime.tv_sec == st.st_ctim.tv_sec && entry->ctime.tv_nsec == st.st_ctim.tv_nsec))) {
		return entry;
	}
	if (!entry) {
		entry = pemalloc(sizeof(*entry), 1);
		memset(entry, 0, sizeof(*entry));
		zend_hash_str_add_new_ptr(&zenk_file_cache, path, path_len, entry);
	} else if (entry->content) {
		zend_string_release(entry->content);
		entry->content = NULL;
	}
	entry->exists = exists;
	entry->limit = max_bytes;
	entry->version++;
	if (exists) {
		entry->dev = st.st_dev;
		entry->ino = st.st_ino;
		entry->size = st.st_size;
		entry->mtime = st.st_mtim;
		entry->ctime = st.st_ctim;
		entry->content = zenk_read_small_file(path, (size_t) max_bytes);
	}
	return entry;
}

zend_string *zenk_cached_content(const char *path, size_t path_len, zend_long max_bytes, const void **entry, zend_ulong *version)
{
	zenk_cached_file_entry *found = zenk_cache_get(path, path_len, max_bytes);
	*entry = found;
	*version = found->version;
	return found->content;
}

/* {{{ zenk_cached_file(string $path, int $maxBytes = 65536): string|false
 * The first $maxBytes of a file, or false when it is missing or unreadable. */
PHP_FUNCTION(zenk_cached_file)
{
	zend_string *path;
	zend_long max_bytes = 65536;
	zenk_cached_file_entry *entry;

	ZEND_PARSE_PARAMETERS_START(1, 2)
		Z_PARAM_PATH_STR(path)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG(max_bytes)
	ZEND_PARSE_PARAMETERS_END();

	if (max_bytes < 1 || max_bytes > 16 * 1024 * 1024) {
		zenk_value_error(2, "must be between 1 and 16777216");
		return;
	}
	entry = zenk_cache_get(ZSTR_VAL(path), ZSTR_LEN(path), max_bytes);
	if (!entry->content) {
		RETURN_FALSE;
	}
	RETURN_STRINGL(ZSTR_VAL(entry->content), ZSTR_LEN(entry->content));
}
/* }}} */


/* ---- dumped values ------------------------------------------------------
 *
 * zenk_dump_node() builds the structured tree of a dumped value and its plain
 * text in one pass, exactly as the dump loader's PHP dumper does (the same
 * keys in the same order, the same cuts and marks), at a fraction of the cost
 * of running that PHP for every dump of every page. */
typedef struct {
	zend_long max_depth;
	zend_long max_items;
	zend_long max_string;
	zend_long budget;
	HashTable path; /* objects and array references on the way down */
	HashTable seen; /* objects shown already in this value */
	/* Where the tree's JSON goes when it is written straight away, as the
	 * encoder would write the tree: no node arrays are built then. */
	smart_str *json;
} zenk_dumper;

#if PHP_VERSION_ID < 80000
/* Engines before 8.0 have no zend_array_release(). */
static void zenk_array_release(HashTable *ht)
{
	if (!(GC_FLAGS(ht) & IS_ARRAY_IMMUTABLE) && GC_DELREF(ht) == 0) {
		zend_array_destroy(ht);
	}
}
#else
#define zenk_array_release zend_array_release
#endif

static void zenk_dump_value(zenk_dumper *d, zval *value, zend_long depth, int indent, zval *node, smart_str *text);
static void zenk_json_string(smart_str *out, const char *s, size_t len, int flags);
#define ZENK_JSON_KEY(out, key) smart_str_appendl((out), key, sizeof(key) - 1)
#define ZENK_JSON_FLAGS (PHP_JSON_UNESCAPED_SLASHES | PHP_JSON_UNESCAPED_UNICODE \
	| PHP_JSON_PARTIAL_OUTPUT_ON_ERROR | PHP_JSON_INVALID_UTF8_SUBSTITUTE)
#define ZENK_PAYLOAD_FLAGS (ZENK_JSON_FLAGS | PHP_JSON_PRESERVE_ZERO_FRACTION)
#define ZENK_DUMP_JSON_STR(d, s, len) zenk_json_string((d)->json, (s), (len), ZENK_PAYLOAD_FLAGS)

static void zenk_node_str(zval *node, const char *key, size_t key_len, const char *value, size_t len)
{
	add_assoc_stringl_ex(node, key, key_len, value, len);
}
#define ZENK_NODE_LIT(node, key, literal) zenk_node_str((node), key, sizeof(key) - 1, literal, sizeof(literal) - 1)

/* What preg_match('//u') accepts: well-formed UTF-8 without surrogates or
 * code points past U+10FFFF. */
static int zenk_valid_utf8(const unsigned char *s, size_t len)
{
	size_t i = 0;
	while (i < len) {
		unsigned char c = s[i];
		if (c < 0x80) {
			i++;
			continue;
		}
		if (c >= 0xC2 && c <= 0xDF) {
			if (i + 1 >= len || (s[i + 1] & 0xC0) != 0x80) return 0;
			i += 2;
		} else if (c >= 0xE0 && c <= 0xEF) {
			if (i + 2 >= len || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80) return 0;
			if (c == 0xE0 && s[i + 1] < 0xA0) return 0;  /* overlong */
			if (c == 0xED && s[i + 1] >= 0xA0) return 0;  /* surrogate */
			i += 3;
		} else if (c >= 0xF0 && c <= 0xF4) {
			if (i + 3 >= len || (s[i + 1] & 0xC0) != 0x80 || (s[i + 2] & 0xC0) != 0x80
				|| (s[i + 3] & 0xC0) != 0x80) return 0;
			if (c == 0xF0 && s[i + 1] < 0x90) return 0;  /* overlong */
			if (c == 0xF4 && s[i + 1] >= 0x90) return 0;  /* past U+10FFFF */
			i += 4;
		} else {
			return 0;
		}
	}
	return 1;
}

/* The first `max` bytes of a string: mb_strcut's cut when mbstring is there
 * (it never splits a character), a plain byte cut otherwise. */
static zend_string *zenk_cut_string(zend_string *value, zend_long max)
{
	zend_function *cut = zend_hash_str_find_ptr(EG(function_table), "mb_strcut", sizeof("mb_strcut") - 1);
	if (cut) {
		zval fn, result, args[4];
		zend_string *out = NULL;
		ZVAL_STRINGL(&fn, "mb_strcut", sizeof("mb_strcut") - 1);
		ZVAL_STR_COPY(&args[0], value);
		ZVAL_LONG(&args[1], 0);
		ZVAL_LONG(&args[2], max);
		ZVAL_STRINGL(&args[3], "UTF-8", 5);
		ZVAL_UNDEF(&result);
		if (call_user_function(NULL, NULL, &fn, &result, 4, args) == SUCCESS && Z_TYPE(result) == IS_STRING) {
			out = zend_string_copy(Z_STR(result));
		}
		zval_ptr_dtor(&result);
		zval_ptr_dtor(&fn);
		zval_ptr_dtor(&args[0]);
		zval_ptr_dtor(&args[3]);
		if (out) {
			return out;
		}
	}
	return zend_string_init(ZSTR_VAL(value), (size_t) max, 0);
}

/* A node is built into `node` when the dumper has no JSON to write (d->json
 * NULL), and written as JSON otherwise: the same keys in the same order. */
static void zenk_dump_string(zenk_dumper *d, zend_string *value, zval *node, smart_str *text)
{
	zend_string *shown;
	const unsigned char *p;
	size_t i, len;
	int binary = 0;
	zend_long cut = 0;

	if ((zend_long) ZSTR_LEN(value) > d->max_string) {
		shown = zenk_cut_string(value, d->max_string);
		cut = (zend_long) (ZSTR_LEN(value) - ZSTR_LEN(shown));
	} else {
		shown = zend_string_copy(value);
	}
	p = (const unsigned char *) ZSTR_VAL(shown);
	len = ZSTR_LEN(shown);
	i = 0;
#ifdef __SSE2__
	/* Printable ASCII sixteen bytes at a time (0x20 to 0x7E: neither below
	 * 0x20 nor past 0x7E as signed bytes): valid UTF-8 without a control
	 * character, whatever follows is looked at from there. */
	while (i + 16 <= len) {
		__m128i block = _mm_loadu_si128((const __m128i *) (p + i));
		__m128i outside = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
			_mm_cmpgt_epi8(block, _mm_set1_epi8(0x7E)));
		if (_mm_movemask_epi8(outside)) {
			break;
		}
		i += 16;
	}
#endif
	if (!zenk_valid_utf8(p + i, len - i)) {
		binary = 1;
	} else {
		for (; i < len; i++) {
			if ((p[i] <= 0x08) || p[i] == 0x0B || p[i] == 0x0C || (p[i] >= 0x0E && p[i] <= 0x1F) || p[i] == 0x7F) {
				binary = 1;
				break;
			}
		}
	}
	if (binary) {
		/* Every byte that is not printable ASCII written as \xNN. */
		static const char hex[] = "0123456789ABCDEF";
		smart_str escaped = {0};
		for (i = 0; i < len; i++) {
			if (p[i] == '\\') {
				smart_str_appendl(&escaped, "\\\\", 2);
			} else if (p[i] >= 0x20 && p[i] <= 0x7E) {
				smart_str_appendc(&escaped, (char) p[i]);
			} else {
				char code[4] = {'\\', 'x', hex[p[i] >> 4], hex[p[i] & 15]};
				smart_str_appendl(&escaped, code, 4);
			}
		}
		smart_str_0(&escaped);
		zend_string_release(shown);
		shown = escaped.s ? escaped.s : ZSTR_EMPTY_ALLOC();
	}
	smart_str_appendc(text, '"');
	smart_str_append(text, shown);
	smart_str_appendc(text, '"');
	if (cut) {
		smart_str_appends(text, "\xE2\x80\xA6");
	}
	if (d->json) {
		ZENK_JSON_KEY(d->json, "{\"t\":\"string\",\"len\":");
		smart_str_append_long(d->json, (zend_long) ZSTR_LEN(value));
		if (cut) {
			ZENK_JSON_KEY(d->json, ",\"cut\":");
			smart_str_append_long(d->json, cut);
		}
		if (binary) {
			ZENK_JSON_KEY(d->json, ",\"bin\":true");
		}
		ZENK_JSON_KEY(d->json, ",\"v\":");
		ZENK_DUMP_JSON_STR(d, ZSTR_VAL(shown), ZSTR_LEN(shown));
		smart_str_appendc(d->json, '}');
		zend_string_release(shown);
		return;
	}
	array_init(node);
	ZENK_NODE_LIT(node, "t", "string");
	add_assoc_long_ex(node, "len", 3, (zend_long) ZSTR_LEN(value));
	if (cut) {
		add_assoc_long_ex(node, "cut", 3, cut);
	}
	if (binary) {
		add_assoc_bool_ex(node, "bin", 3, 1);
	}
	add_assoc_str_ex(node, "v", 1, shown);
}

static void zenk_indent(smart_str *text, int indent)
{
	int i;
	for (i = 0; i < indent; i++) {
		smart_str_appendl(text, "  ", 2);
	}
}

/* The end of an array's or object's lines: what was cut, and the bracket. */
static void zenk_dump_children_end(smart_str *text, int indent, zend_long cut)
{
	if (cut) {
		smart_str_appendc(text, '\n');
		zenk_indent(text, indent);
		smart_str_appends(text, "  \xE2\x80\xA6 ");
		smart_str_append_long(text, cut);
		smart_str_appends(text, " more");
	}
	smart_str_appendc(text, '\n');
	zenk_indent(text, indent);
	smart_str_appendc(text, ']');
}

/* Ends a node's children: its list closed in the JSON being written (with how
 * many were cut), or handed to the node under `key`; then the text's end. */
static void zenk_dump_children_close(smart_str *json, zval *node, const char *key, size_t key_len, zval *list,
	smart_str *text, int indent, zend_long cut)
{
	if (json) {
		smart_str_appendc(json, ']');
		if (cut) {
			ZENK_JSON_KEY(json, ",\"cut\":");
			smart_str_append_long(json, cut);
		}
		smart_str_appendc(json, '}');
	} else {
		add_assoc_zval_ex(node, key, key_len, list);
		if (cut) {
			add_assoc_long_ex(node, "cut", 3, cut);
		}
	}
	zenk_dump_children_end(text, indent, cut);
}

static void zenk_dump_array(zenk_dumper *d, zval *value, zend_long depth, int indent, zval *node, smart_str *text)
{
	HashTable *ht = Z_ARRVAL_P(value);
	zend_long count = zend_hash_num_elements(ht);
	zend_long shown = 0;
	zend_string *key;
	zend_ulong index;
	zval *item, items;
	smart_str *json = d->json;

	if (json) {
		ZENK_JSON_KEY(json, "{\"t\":\"array\",\"n\":");
		smart_str_append_long(json, count);
	} else {
		array_init(node);
		ZENK_NODE_LIT(node, "t", "array");
		add_assoc_long_ex(node, "n", 1, count);
	}
	smart_str_appends(text, "array:");
	smart_str_append_long(text, count);
	if (depth >= d->max_depth || d->budget <= 0) {
		if (json) {
			ZENK_JSON_KEY(json, ",\"depthCut\":true}");
		} else {
			add_assoc_bool_ex(node, "depthCut", 8, 1);
		}
		smart_str_appends(text, " \xE2\x80\xA6");
		return;
	}
	smart_str_appends(text, " [");
	if (json) {
		ZENK_JSON_KEY(json, ",\"items\":[");
	} else {
		array_init(&items);
	}
	ZEND_HASH_FOREACH_KEY_VAL(ht, index, key, item) {
		zval entry, child;
		int is_ref = 0;
		if (shown >= d->max_items || d->budget <= 0) {
			break;
		}
		if (json) {
			if (shown) {
				smart_str_appendc(json, ',');
			}
			ZENK_JSON_KEY(json, "{\"k\":");
			if (key) {
				ZENK_DUMP_JSON_STR(d, ZSTR_VAL(key), ZSTR_LEN(key));
			} else {
				smart_str_append_long(json, (zend_long) index);
			}
		} else {
			array_init(&entry);
			if (key) {
				add_assoc_str_ex(&entry, "k", 1, zend_string_copy(key));
			} else {
				add_assoc_long_ex(&entry, "k", 1, (zend_long) index);
			}
		}
		smart_str_appendc(text, '\n');
		zenk_indent(text, indent);
		smart_str_appendl(text, "  ", 2);
		if (key) {
			smart_str_appendc(text, '"');
			smart_str_append(text, key);
			smart_str_appendc(text, '"');
		} else {
			smart_str_append_long(text, (zend_long) index);
		}
		smart_str_appends(text, " => ");
		/* A reference as ReflectionReference::fromArrayElement() sees one: not a
		 * lone reference, unless it holds this very array. */
		if (Z_ISREF_P(item)) {
			zend_reference *ref = Z_REF_P(item);
			is_ref = GC_REFCOUNT(ref) != 1
				|| (Z_TYPE(ref->val) == IS_ARRAY && Z_ARRVAL(ref->val) == ht);
		}
		if (is_ref) {
			zend_reference *ref = Z_REF_P(item);
			zval *inner = &ref->val;
			if (json) {
				ZENK_JSON_KEY(json, ",\"ref\":true,\"v\":");
			} else {
				add_assoc_bool_ex(&entry, "ref", 3, 1);
			}
			smart_str_appendc(text, '&');
			if (Z_TYPE_P(inner) == IS_ARRAY && zend_hash_index_exists(&d->path, (zend_ulong) (uintptr_t) ref)) {
				if (json) {
					ZENK_JSON_KEY(json, "{\"t\":\"array\",\"n\":");
					smart_str_append_long(json, zend_hash_num_elements(Z_ARRVAL_P(inner)));
					ZENK_JSON_KEY(json, ",\"recursion\":true}");
				} else {
					array_init(&child);
					ZENK_NODE_LIT(&child, "t", "array");
					add_assoc_long_ex(&child, "n", 1, zend_hash_num_elements(Z_ARRVAL_P(inner)));
					add_assoc_bool_ex(&child, "recursion", 9, 1);
				}
				smart_str_appends(text, "array:");
				smart_str_append_long(text, zend_hash_num_elements(Z_ARRVAL_P(inner)));
				smart_str_appends(text, " (recursion)");
			} else {
				zend_hash_index_add_empty_element(&d->path, (zend_ulong) (uintptr_t) ref);
				zenk_dump_value(d, inner, depth + 1, indent + 1, &child, text);
				zend_hash_index_del(&d->path, (zend_ulong) (uintptr_t) ref);
			}
		} else {
			if (json) {
				ZENK_JSON_KEY(json, ",\"v\":");
			}
			zenk_dump_value(d, item, depth + 1, indent + 1, &child, text);
		}
		if (json) {
			smart_str_appendc(json, '}');
		} else {
			add_assoc_zval_ex(&entry, "v", 1, &child);
			add_next_index_zval(&items, &entry);
		}
		shown++;
	} ZEND_HASH_FOREACH_END();
	zenk_dump_children_close(json, node, "items", sizeof("items") - 1, &items, text, indent, count - shown);
}

static void zenk_dump_object(zenk_dumper *d, zval *value, zend_long depth, int indent, zval *node, smart_str *text)
{
	zend_object *object = Z_OBJ_P(value);
	zend_class_entry *ce = object->ce;
	zend_ulong id = object->handle;
	zend_ulong path_key = id * 2 + 1; /* odd keys: objects; reference keys are even pointers */
	HashTable *props;
	zend_long count, shown = 0;
	zend_string *key;
	zend_ulong index;
	zval *item, list;
	smart_str *json = d->json;

#if PHP_VERSION_ID >= 80100
	if (ce->ce_flags & ZEND_ACC_ENUM) {
		zval *name = zend_enum_fetch_case_name(object);
		if (json) {
			ZENK_JSON_KEY(json, "{\"t\":\"enum\",\"class\":");
			ZENK_DUMP_JSON_STR(d, ZSTR_VAL(ce->name), ZSTR_LEN(ce->name));
			ZENK_JSON_KEY(json, ",\"case\":");
			ZENK_DUMP_JSON_STR(d, Z_STRVAL_P(name), Z_STRLEN_P(name));
			smart_str_appendc(json, '}');
		} else {
			array_init(node);
			ZENK_NODE_LIT(node, "t", "enum");
			add_assoc_str_ex(node, "class", 5, zend_string_copy(ce->name));
			add_assoc_str_ex(node, "case", 4, zend_string_copy(Z_STR_P(name)));
		}
		smart_str_append(text, ce->name);
		smart_str_appendl(text, "::", 2);
		smart_str_append(text, Z_STR_P(name));
		return;
	}
#endif
	if (json) {
		ZENK_JSON_KEY(json, "{\"t\":\"object\",\"class\":");
		ZENK_DUMP_JSON_STR(d, ZSTR_VAL(ce->name), ZSTR_LEN(ce->name));
		ZENK_JSON_KEY(json, ",\"id\":");
		smart_str_append_long(json, (zend_long) id);
	} else {
		array_init(node);
		ZENK_NODE_LIT(node, "t", "object");
		add_assoc_str_ex(node, "class", 5, zend_string_copy(ce->name));
		add_assoc_long_ex(node, "id", 2, (zend_long) id);
	}
	smart_str_append(text, ce->name);
	smart_str_appends(text, " #");
	smart_str_append_long(text, (zend_long) id);
	if (zend_hash_index_exists(&d->path, path_key)) {
		if (json) {
			ZENK_JSON_KEY(json, ",\"recursion\":true}");
		} else {
			add_assoc_bool_ex(node, "recursion", 9, 1);
		}
		smart_str_appends(text, " (recursion)");
		return;
	}
	if (zend_hash_index_exists(&d->seen, id)) {
		if (json) {
			ZENK_JSON_KEY(json, ",\"repeat\":true}");
		} else {
			add_assoc_bool_ex(node, "repeat", 6, 1);
		}
		smart_str_appends(text, " (shown above)");
		return;
	}
	zend_hash_index_add_empty_element(&d->seen, id);
	if (depth >= d->max_depth || d->budget <= 0) {
		if (json) {
			ZENK_JSON_KEY(json, ",\"depthCut\":true}");
		} else {
			add_assoc_bool_ex(node, "depthCut", 8, 1);
		}
		smart_str_appends(text, " \xE2\x80\xA6");
		return;
	}
	zend_hash_index_add_empty_element(&d->path, path_key);
	/* (array) $value, as the engine casts it; nothing for a closure. */
	props = NULL;
	if (ce != zend_ce_closure) {
		HashTable *table = zend_get_properties_for(value, ZEND_PROP_PURPOSE_ARRAY_CAST);
		if (table) {
			props = zend_proptable_to_symtable(table, 1);
			zend_release_properties(table);
		}
	}
	count = props ? zend_hash_num_elements(props) : 0;
	smart_str_appends(text, " [");
	if (json) {
		ZENK_JSON_KEY(json, ",\"props\":[");
	} else {
		array_init(&list);
	}
	if (props) {
		ZEND_HASH_FOREACH_KEY_VAL(props, index, key, item) {
			zval entry, child;
			zend_string *name;
			const char *visibility = "public";
			const char *marker = "";
			if (shown >= d->max_items || d->budget <= 0) {
				break;
			}
			ZVAL_DEREF(item);
			name = key ? zend_string_copy(key) : zend_long_to_str((zend_long) index);
			if (ZSTR_LEN(name) > 0 && ZSTR_VAL(name)[0] == '\0') {
				/* "\0*\0name" is protected, "\0Class\0name" private. */
				const char *second = memchr(ZSTR_VAL(name) + 1, '\0', ZSTR_LEN(name) - 1);
				int is_protected = ZSTR_LEN(name) > 1 && ZSTR_VAL(name)[1] == '*'
					&& (ZSTR_LEN(name) == 2 || ZSTR_VAL(name)[2] == '\0');
				visibility = is_protected ? "protected" : "private";
				marker = is_protected ? "#" : "-";
				if (second) {
					zend_string *plain = zend_string_init(second + 1, ZSTR_LEN(name) - (size_t) (second + 1 - ZSTR_VAL(name)), 0);
					zend_string_release(name);
					name = plain;
				}
			}
			if (json) {
				if (shown) {
					smart_str_appendc(json, ',');
				}
				ZENK_JSON_KEY(json, "{\"k\":");
				ZENK_DUMP_JSON_STR(d, ZSTR_VAL(name), ZSTR_LEN(name));
				ZENK_JSON_KEY(json, ",\"vis\":\"");
				smart_str_appends(json, visibility);
				ZENK_JSON_KEY(json, "\",\"v\":");
			} else {
				array_init(&entry);
				add_assoc_str_ex(&entry, "k", 1, zend_string_copy(name));
				add_assoc_string_ex(&entry, "vis", 3, visibility);
			}
			smart_str_appendc(text, '\n');
			zenk_indent(text, indent);
			smart_str_appendl(text, "  ", 2);
			smart_str_appends(text, marker);
			smart_str_append(text, name);
			smart_str_appends(text, " => ");
			zend_string_release(name);
			zenk_dump_value(d, item, depth + 1, indent + 1, &child, text);
			if (json) {
				smart_str_appendc(json, '}');
			} else {
				add_assoc_zval_ex(&entry, "v", 1, &child);
				add_next_index_zval(&list, &entry);
			}
			shown++;
		} ZEND_HASH_FOREACH_END();
		zenk_array_release(props);
	}
	zend_hash_index_del(&d->path, path_key);
	zenk_dump_children_close(json, node, "props", sizeof("props") - 1, &list, text, indent, count - shown);
}

static void zenk_dump_value(zenk_dumper *d, zval *value, zend_long depth, int indent, zval *node, smart_str *text)
{
	smart_str *json = d->json;

	d->budget--;
	ZVAL_DEREF(value);
	switch (Z_TYPE_P(value)) {
		case IS_NULL:
		case IS_UNDEF:
			if (json) {
				ZENK_JSON_KEY(json, "{\"t\":\"null\"}");
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "null");
			}
			smart_str_appendl(text, "null", 4);
			return;
		case IS_FALSE:
		case IS_TRUE:
			if (json) {
				if (Z_TYPE_P(value) == IS_TRUE) {
					ZENK_JSON_KEY(json, "{\"t\":\"bool\",\"v\":true}");
				} else {
					ZENK_JSON_KEY(json, "{\"t\":\"bool\",\"v\":false}");
				}
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "bool");
				add_assoc_bool_ex(node, "v", 1, Z_TYPE_P(value) == IS_TRUE);
			}
			smart_str_appends(text, Z_TYPE_P(value) == IS_TRUE ? "true" : "false");
			return;
		case IS_LONG:
			if (json) {
				ZENK_JSON_KEY(json, "{\"t\":\"int\",\"v\":");
				smart_str_append_long(json, Z_LVAL_P(value));
				smart_str_appendc(json, '}');
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "int");
				add_assoc_long_ex(node, "v", 1, Z_LVAL_P(value));
			}
			smart_str_append_long(text, Z_LVAL_P(value));
			return;
		case IS_DOUBLE: {
			/* As text: NAN, INF and every digit survive the JSON on the way. */
			zend_string *shown;
			if (zend_finite(Z_DVAL_P(value))) {
				smart_str exported = {0};
				php_var_export_ex(value, 1, &exported);
				smart_str_0(&exported);
				shown = exported.s;
			} else {
				shown = zval_get_string(value);
			}
			smart_str_append(text, shown);
			if (json) {
				ZENK_JSON_KEY(json, "{\"t\":\"float\",\"v\":");
				ZENK_DUMP_JSON_STR(d, ZSTR_VAL(shown), ZSTR_LEN(shown));
				smart_str_appendc(json, '}');
				zend_string_release(shown);
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "float");
				add_assoc_str_ex(node, "v", 1, shown);
			}
			return;
		}
		case IS_STRING:
			zenk_dump_string(d, Z_STR_P(value), node, text);
			return;
		case IS_ARRAY:
			zenk_dump_array(d, value, depth, indent, node, text);
			return;
		case IS_OBJECT:
			zenk_dump_object(d, value, depth, indent, node, text);
			return;
		case IS_RESOURCE: {
			const char *type = zend_rsrc_list_get_rsrc_type(Z_RES_P(value));
			if (!type) {
				type = "Unknown";
			}
			if (json) {
				ZENK_JSON_KEY(json, "{\"t\":\"resource\",\"type\":");
				ZENK_DUMP_JSON_STR(d, type, strlen(type));
				ZENK_JSON_KEY(json, ",\"id\":");
				smart_str_append_long(json, Z_RES_HANDLE_P(value));
				smart_str_appendc(json, '}');
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "resource");
				add_assoc_string_ex(node, "type", 4, type);
				add_assoc_long_ex(node, "id", 2, Z_RES_HANDLE_P(value));
			}
			smart_str_appends(text, "resource(");
			smart_str_appends(text, type);
			smart_str_appends(text, ") #");
			smart_str_append_long(text, Z_RES_HANDLE_P(value));
			return;
		}
		default: {
			const char *type = zend_zval_type_name(value);
			if (json) {
				ZENK_JSON_KEY(json, "{\"t\":\"string\",\"v\":");
				ZENK_DUMP_JSON_STR(d, type, strlen(type));
				smart_str_appendc(json, '}');
			} else {
				array_init(node);
				ZENK_NODE_LIT(node, "t", "string");
				add_assoc_string_ex(node, "v", 1, (char *) type);
			}
			smart_str_appends(text, "\"");
			smart_str_appends(text, type);
			smart_str_appends(text, "\"");
			return;
		}
	}
}

/* A dumped value's tree and text, with the loader's limits (clamped as the
 * loader clamps them). With `json`, the tree is written there as JSON instead
 * of built into `node`. */
static void zenk_dump_build(zval *value, zend_long max_depth, zend_long max_items, zend_long max_string, zval *node,
	smart_str *json, smart_str *text)
{
	zenk_dumper d;

	d.max_depth = max_depth < 1 ? 1 : max_depth;
	d.max_items = max_items < 1 ? 1 : max_items;
	d.max_string = max_string < 16 ? 16 : max_string;
	d.budget = 5000;
	d.json = json;
	zend_hash_init(&d.path, 8, NULL, NULL, 0);
	zend_hash_init(&d.seen, 8, NULL, NULL, 0);
	zenk_dump_value(&d, value, 0, 0, node, text);
	zend_hash_destroy(&d.path);
	zend_hash_destroy(&d.seen);
	smart_str_0(text);
}

/* {{{ zenk_dump_node(mixed $value, int $maxDepth, int $maxItems, int $maxString): array
 * [the value's tree, its plain text]. */
PHP_FUNCTION(zenk_dump_node)
{
	zval *value, node;
	zend_long max_depth, max_items, max_string;
	smart_str text = {0};

	ZEND_PARSE_PARAMETERS_START(4, 4)
		Z_PARAM_ZVAL(value)
		Z_PARAM_LONG(max_depth)
		Z_PARAM_LONG(max_items)
		Z_PARAM_LONG(max_string)
	ZEND_PARSE_PARAMETERS_END();

	zenk_dump_build(value, max_depth, max_items, max_string, &node, NULL, &text);

	array_init_size(return_value, 2);
	add_next_index_zval(return_value, &node);
	if (text.s) {
		add_next_index_str(return_value, text.s);
	} else {
		add_next_index_stringl(return_value, "", 0);
	}
}
/* }}} */


/* ---- the loader's batches ------------------------------------------------
 *
 * zenk_send_batch() writes what the dump loader's send() writes when a unit
 * (a request, a command, a job) reports: the envelope describing it, the
 * payloads gathered, and for a page its Request table, as one post to
 * "/payloads". The JSON is PHP's own encoder with the loader's flags, so the
 * body is byte for byte the one the loader's PHP would build; only the PHP
 * that would assemble it per request is saved. */
/* The payloads' time stamp ("2026-01-02T03:04:05Z"), formatted once per second. */
static void zenk_append_date_at(smart_str *out, time_t now)
{
	static time_t second = (time_t) -1;
	static char text[32];
	static size_t length = 0;

	if (now != second) {
		struct tm parts;
		gmtime_r(&now, &parts);
		length = strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
		second = now;
	}
	smart_str_appendl(out, text, length);
}

/* The current second as PHP's time() and date() read it. time(NULL) reads the coarse
 * clock, which can still show the last second a few milliseconds after PHP's clock
 * turned: a dump made then would carry another date than the loader's PHP gives it. */
static time_t zenk_now(void)
{
	struct timespec now;
	if (clock_gettime(CLOCK_REALTIME, &now) != 0) {
		return time(NULL);
	}
	return now.tv_sec;
}

static void zenk_append_date(smart_str *out)
{
	zenk_append_date_at(out, zenk_now());
}

/* The JSON of one value exactly as json_encode() writes it with the loader's
 * flags. Common values (plain ASCII text, integers, two-decimal durations)
 * are written directly; everything else goes through PHP's encoder. */
static void zenk_json_zval(smart_str *out, zval *value, int flags)
{
	smart_str json = {0};
	php_json_encode(&json, value, flags);
	if (json.s) {
		smart_str_append(out, json.s);
	}
	smart_str_free(&json);
}

/* 1 for a byte the encoder writes as it is: ASCII from the space on, but for
 * the quote and the backslash. */
static const unsigned char zenk_json_plain_byte[256] = {
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
	0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
};

static void zenk_json_string(smart_str *out, const char *s, size_t len, int flags)
{
	static const char hex[] = "0123456789abcdef";
	size_t i = 0, start;
	char *to;
	zval text;

	/* ASCII is escaped here as the encoder escapes it (quotes, backslashes,
	 * control characters; "/" stays with JSON_UNESCAPED_SLASHES); a byte past
	 * ASCII takes back what was written and sends the whole string through
	 * the encoder, which knows UTF-8. Runs of plain bytes are copied in one
	 * pass: sixteen at a time while that many are left, then byte by byte
	 * against a table; only the byte that ends a run is looked at apart. */
	smart_str_alloc(out, len * 6 + 2, 0);
	start = ZSTR_LEN(out->s);
	to = ZSTR_VAL(out->s) + start;
	*to++ = '"';
	while (i < len) {
		unsigned char c;
#ifdef __SSE2__
		/* Below 0x20 or past ASCII (both below 0x20 as signed bytes), a quote,
		 * a backslash. The whole block is stored, and what is past the run is
		 * written over by what follows it: the room taken above (six bytes for
		 * each byte of the string) leaves at least sixteen past `to` while
		 * sixteen bytes of the string are left. */
		while (i + 16 <= len) {
			__m128i block = _mm_loadu_si128((const __m128i *) (s + i));
			__m128i special = _mm_or_si128(_mm_cmplt_epi8(block, _mm_set1_epi8(0x20)),
				_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')), _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
			unsigned mask = (unsigned) _mm_movemask_epi8(special);
			_mm_storeu_si128((__m128i *) to, block);
			if (mask) {
				unsigned clean = (unsigned) __builtin_ctz(mask);
				to += clean;
				i += clean;
				break;
			}
			to += 16;
			i += 16;
		}
#endif
		while (i < len && zenk_json_plain_byte[(unsigned char) s[i]]) {
			*to++ = s[i++];
		}
		if (i >= len) {
			break;
		}
		c = (unsigned char) s[i++];
		if (c >= 0x80) {
			ZSTR_LEN(out->s) = start;
			ZVAL_STRINGL(&text, s, len);
			zenk_json_zval(out, &text, flags);
			zval_ptr_dtor(&text);
			return;
		}
		*to++ = '\\';
		switch (c) {
		case '"': *to++ = '"'; break;
		case '\\': *to++ = '\\'; break;
		case '\b': *to++ = 'b'; break;
		case '\f': *to++ = 'f'; break;
		case '\n': *to++ = 'n'; break;
		case '\r': *to++ = 'r'; break;
		case '\t': *to++ = 't'; break;
		default:
			*to++ = 'u';
			*to++ = '0';
			*to++ = '0';
			*to++ = hex[c >> 4];
			*to++ = hex[c & 15];
		}
	}
	*to++ = '"';
	ZSTR_LEN(out->s) = (size_t) (to - ZSTR_VAL(out->s));
}

/* A map's key that needs no escaping written as "key": with one look at each
 * byte; 0, with nothing written, for a key that needs escaping. */
static int zenk_json_plain_key(smart_str *out, const char *key, size_t len)
{
	size_t i;
	char *to;

	smart_str_alloc(out, len + 3, 0);
	to = ZSTR_VAL(out->s) + ZSTR_LEN(out->s);
	for (i = 0; i < len; i++) {
		if (!zenk_json_plain_byte[(unsigned char) key[i]]) {
			return 0;
		}
		to[i + 1] = key[i];
	}
	to[0] = '"';
	to[len + 1] = '"';
	to[len + 2] = ':';
	ZSTR_LEN(out->s) += len + 3;
	return 1;
}

/* A double: round(x, 3) and round(x, 2) results (statement times, page
 * durations), positive and well below the range where their shortest form
 * could need fewer digits, are written as their decimal digits (the shortest
 * form that reads back as the same double); others as the encoder writes
 * them. */
#if defined(__SIZEOF_INT128__)
/* The shortest decimal that reads back as `value` (the encoder's digits with
 * serialize_precision -1), for a value from 0.001 up to 1e9 that is not a
 * power of two, written in plain notation as the encoder writes it there; 0
 * when the value is outside that range or lands on a tie or on the edge of its
 * rounding interval, which the encoder alone decides.
 *
 * value = m / 2^shift exactly. Its neighbours are 1 / 2^shift away on either
 * side, so a decimal c / 10^k reads back as value when it is nearer than half
 * of that: |c * 2^shift - m * 10^k| * 2 < 10^k. For the fewest decimal places
 * k for which the nearest c qualifies, c has the fewest digits and is the
 * nearest of them. All of it fits in 128 bits: m < 2^53, 10^k <= 10^19,
 * shift <= 63. */
static int zenk_json_double_shortest(smart_str *out, double value, int flags)
{
	uint64_t bits, m, digits;
	int exponent, shift, k, n, i;
	unsigned __int128 pow10 = 1, one;
	char text[24];

	if (!(value >= 0.001 && value < 1.0e9)) {
		return 0;
	}
	memcpy(&bits, &value, sizeof(bits));
	exponent = (int) ((bits >> 52) & 0x7ff);
	m = bits & ((UINT64_C(1) << 52) - 1);
	if (m == 0) {
		return 0; /* a power of two: its lower neighbour is nearer than its upper one */
	}
	m |= UINT64_C(1) << 52;
	shift = 1075 - exponent;
	if (shift < 1 || shift > 63) {
		return 0;
	}
	one = (unsigned __int128) 1 << shift;
	for (k = 0; k <= 19; k++, pow10 *= 10) {
		unsigned __int128 scaled = (unsigned __int128) m * pow10;
		unsigned __int128 c = scaled >> shift;
		unsigned __int128 rest = scaled & (one - 1), distance;
		if (rest * 2 > one) {
			c++;
			distance = one - rest;
		} else if (rest * 2 == one) {
			/* Halfway between two candidates: both read back as value when
			 * they are that near, and the encoder's digits (shortest, then
			 * nearest, then the even last digit on a tie) end in the even
			 * one; else neither does and more places are needed. A duration
			 * of two clock readings lands here often: a difference of two
			 * microtime() values is a binary fraction of few bits. */
			if (one < pow10) {
				if (c & 1) {
					c++;
				}
				distance = rest;
			} else {
				continue;
			}
		} else {
			distance = rest;
		}
		if (distance * 2 == pow10) {
			return 0; /* on the edge of the rounding interval */
		}
		if (distance * 2 > pow10) {
			continue;
		}
		if (c > UINT64_MAX) {
			return 0;
		}
		digits = (uint64_t) c;
		n = 0;
		do {
			text[n++] = (char) ('0' + digits % 10);
			digits /= 10;
		} while (digits);
		/* text holds the digits backwards */
		if (k == 0) {
			for (i = n - 1; i >= 0; i--) {
				smart_str_appendc(out, text[i]);
			}
			if (flags & PHP_JSON_PRESERVE_ZERO_FRACTION) {
				smart_str_appendl(out, ".0", 2);
			}
			return 1;
		}
		if (n > k) {
			for (i = n - 1; i >= k; i--) {
				smart_str_appendc(out, text[i]);
			}
		} else {
			smart_str_appendc(out, '0');
		}
		smart_str_appendc(out, '.');
		for (i = k - 1; i >= n; i--) {
			smart_str_appendc(out, '0');
		}
		for (i = (n > k ? k : n) - 1; i >= 0; i--) {
			smart_str_appendc(out, text[i]);
		}
		return 1;
	}
	return 0;
}
#endif

static void zenk_json_double(smart_str *out, double value, int flags)
{
	zval number;

	if (PG(serialize_precision) == -1 && value > 0.0 && value < 1.0e9) {
		/* A value that reads back from its thousandths (a duration rounded to
		 * three places, or to two) is written as them, trailing zeros left
		 * out: no decimal with fewer places reads back as the same value, or
		 * the nearest thousandths would be that decimal's.
		 * The nearest thousandths are only a candidate (a sum rounded up
		 * may miss them): the check that they read back decides. The text
		 * is put together backwards on the stack and appended at once. */
		long long thousandths = (long long) (value * 1000.0 + 0.5);
		if ((double) thousandths / 1000.0 == value) {
			unsigned long long whole = (unsigned long long) thousandths / 1000;
			int fraction = (int) (thousandths % 1000);
			char text[32], *end = text + sizeof(text), *at = end;
			if (fraction) {
				int digits = 3;
				while (fraction % 10 == 0) {
					fraction /= 10;
					digits--;
				}
				while (digits--) {
					*--at = (char) ('0' + fraction % 10);
					fraction /= 10;
				}
				*--at = '.';
			} else if (flags & PHP_JSON_PRESERVE_ZERO_FRACTION) {
				*--at = '0';
				*--at = '.';
			}
			do {
				*--at = (char) ('0' + whole % 10);
				whole /= 10;
			} while (whole);
			smart_str_appendl(out, at, (size_t) (end - at));
			return;
		}
	}
#if defined(__SIZEOF_INT128__)
	if (PG(serialize_precision) == -1 && zenk_json_double_shortest(out, value, flags)) {
		return;
	}
#endif
	ZVAL_DOUBLE(&number, value);
	zenk_json_zval(out, &number, flags);
}

#if PHP_VERSION_ID >= 80100
/* A dump's tree as JSON, as the encoder writes it: lists and maps of strings,
 * integers, booleans and nulls are written here; any other value (and every
 * string with a byte past ASCII) goes through the encoder. */
static void zenk_json_tree_at(smart_str *out, zval *value, int flags, int depth)
{
	ZVAL_DEREF(value);
	switch (Z_TYPE_P(value)) {
	case IS_NULL:
		ZENK_JSON_KEY(out, "null");
		return;
	case IS_FALSE:
		ZENK_JSON_KEY(out, "false");
		return;
	case IS_TRUE:
		ZENK_JSON_KEY(out, "true");
		return;
	case IS_LONG:
		smart_str_append_long(out, Z_LVAL_P(value));
		return;
	case IS_DOUBLE:
		zenk_json_double(out, Z_DVAL_P(value), flags);
		return;
	case IS_STRING:
		zenk_json_string(out, Z_STRVAL_P(value), Z_STRLEN_P(value), flags);
		return;
	case IS_ARRAY: {
		HashTable *ht = Z_ARRVAL_P(value);
		zend_string *key;
		zend_ulong index;
		zval *item;
		int first = 1;

		if (depth >= 128) {
			break; /* deeper than any dump's tree: the encoder, which guards against recursion */
		}
		if (zend_hash_num_elements(ht) == 0) {
			ZENK_JSON_KEY(out, "[]");
			return;
		}
		if (zend_array_is_list(ht)) {
			smart_str_appendc(out, '[');
			ZEND_HASH_FOREACH_VAL(ht, item) {
				if (!first) {
					smart_str_appendc(out, ',');
				}
				first = 0;
				zenk_json_tree_at(out, item, flags, depth + 1);
			} ZEND_HASH_FOREACH_END();
			smart_str_appendc(out, ']');
			return;
		}
		smart_str_appendc(out, '{');
		ZEND_HASH_FOREACH_KEY_VAL(ht, index, key, item) {
			if (!first) {
				smart_str_appendc(out, ',');
			}
			first = 0;
			if (!key) {
				smart_str_appendc(out, '"');
				smart_str_append_long(out, (zend_long) index);
				ZENK_JSON_KEY(out, "\":");
			} else if (!zenk_json_plain_key(out, ZSTR_VAL(key), ZSTR_LEN(key))) {
				zenk_json_string(out, ZSTR_VAL(key), ZSTR_LEN(key), flags);
				smart_str_appendc(out, ':');
			}
			zenk_json_tree_at(out, item, flags, depth + 1);
		} ZEND_HASH_FOREACH_END();
		smart_str_appendc(out, '}');
		return;
	}
	default:
		break;
	}
	zenk_json_zval(out, value, flags);
}

static void zenk_json_tree(smart_str *out, zval *value, int flags)
{
	zenk_json_tree_at(out, value, flags, 0);
}
#else
#define zenk_json_tree zenk_json_zval
#endif


/* A server value of a FastCGI request as the loader's getenv() reads it: the
 * request's parameters first, then the process's environment. */
/* Whether getenv()'s input filter leaves a request's parameters as they are:
 * settled when the request starts (the filter settings cannot change during
 * it). */
static int zenk_params_unfiltered = 0;

static void zenk_settle_params_filter(void)
{
	const char *filter = INI_STR("filter.default");
	const char *flags = INI_STR("filter.default_flags");
	zenk_params_unfiltered = sapi_module.getenv && (!filter || strcmp(filter, "unsafe_raw") == 0)
		&& (!flags || !*flags || strcmp(flags, "0") == 0);
}

static void zenk_server_value(zval *out, const char *name, size_t len, const char *fallback)
{
	char *value;

	if (zenk_params_unfiltered) {
		/* What getenv() would make of the parameter, read in place: the input
		 * filter it passes through leaves it as it is with these settings. */
		const char *raw = sapi_module.getenv(name, len);
		if (raw) {
			ZVAL_STRING(out, raw);
			return;
		}
	} else {
		value = sapi_getenv(name, len);
		if (value) {
			ZVAL_STRING(out, value);
			efree(value);
			return;
		}
	}
	value = getenv(name);
	ZVAL_STRING(out, value ? value : fallback);
}

/* The loader's encode() for a payload's JSON text: a literal "+" would be read
 * as a blank by the intake, so inside strings it becomes \u002b and outside
 * (only in an exponent) it goes. */
static void zenk_strip_plus(smart_str *out, const char *s, size_t len)
{
	size_t i;
	int in_string = 0;

	for (i = 0; i < len; i++) {
		char c = s[i];
		if (in_string) {
			if (c == '\\' && i + 1 < len) {
				smart_str_appendc(out, c);
				smart_str_appendc(out, s[++i]);
				continue;
			}
			if (c == '"') {
				in_string = 0;
			} else if (c == '+') {
				smart_str_appendl(out, "\\u002b", 6);
				continue;
			}
		} else if (c == '"') {
			in_string = 1;
		} else if (c == '+') {
			continue;
		}
		smart_str_appendc(out, c);
	}
}

/* A payload text as a JSON string: it is valid JSON already (valid UTF-8, no
 * raw control character), so only its quotes and backslashes need escaping. */
static void zenk_append_quoted(smart_str *out, const char *s, size_t len)
{
	size_t i = 0;
	char *to;

	smart_str_alloc(out, len * 2 + 2, 0);
	to = ZSTR_VAL(out->s) + ZSTR_LEN(out->s);
	*to++ = '"';
#ifdef __SSE2__
	/* Sixteen bytes at a time. A block without a quote or a backslash is copied
	 * whole; in one with some, each run between them is copied with one
	 * sixteen-byte load and store from where it starts, so that a payload dense
	 * with quotes takes one pass over its blocks, not one per quote. Those loads
	 * reach up to 31 bytes past the block's start: this loop stops while 32 are
	 * left, and the one after it takes the rest. What is stored past a run is
	 * written over by what follows it, within the room taken above (twice the
	 * text). */
	while (i + 32 <= len) {
		__m128i block = _mm_loadu_si128((const __m128i *) (s + i));
		unsigned mask = (unsigned) _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
			_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
		size_t from = 0;
		while (mask) {
			size_t at = (size_t) __builtin_ctz(mask);
			_mm_storeu_si128((__m128i *) to, _mm_loadu_si128((const __m128i *) (s + i + from)));
			to += at - from;
			*to++ = '\\';
			*to++ = s[i + at];
			from = at + 1;
			mask &= mask - 1;
		}
		_mm_storeu_si128((__m128i *) to, _mm_loadu_si128((const __m128i *) (s + i + from)));
		to += 16 - from;
		i += 16;
	}
	/* The last blocks: the run before the first quote or backslash is copied
	 * whole. */
	while (i + 16 <= len) {
		__m128i block = _mm_loadu_si128((const __m128i *) (s + i));
		int mask = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
			_mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
		_mm_storeu_si128((__m128i *) to, block);
		if (!mask) {
			to += 16;
			i += 16;
			continue;
		}
		{
			int clean = __builtin_ctz((unsigned) mask);
			to += clean;
			*to++ = '\\';
			*to++ = s[i + clean];
			i += (size_t) clean + 1;
		}
	}
#endif
	/* Eight bytes at a time while none of them is a quote or a backslash. */
	while (i + 8 <= len) {
		uint64_t word, quotes, slashes;
		memcpy(&word, s + i, 8);
		quotes = word ^ UINT64_C(0x2222222222222222);
		slashes = word ^ UINT64_C(0x5c5c5c5c5c5c5c5c);
		if (((quotes - UINT64_C(0x0101010101010101)) & ~quotes & UINT64_C(0x8080808080808080))
			| ((slashes - UINT64_C(0x0101010101010101)) & ~slashes & UINT64_C(0x8080808080808080))) {
			int k;
			for (k = 0; k < 8; k++) {
				char c = s[i + k];
				if (c == '"' || c == '\\') {
					*to++ = '\\';
				}
				*to++ = c;
			}
		} else {
			memcpy(to, &word, 8);
			to += 8;
		}
		i += 8;
	}
	for (; i < len; i++) {
		char c = s[i];
		if (c == '"' || c == '\\') {
			*to++ = '\\';
		}
		*to++ = c;
	}
	*to++ = '"';
	ZSTR_LEN(out->s) = (size_t) (to - ZSTR_VAL(out->s));
}

/* The loader's bytes(): memory_limit in bytes, -1 for none. */
static zend_long zenk_ini_bytes(const char *text)
{
	size_t len;
	zval number;
	zend_long value;

	if (!text) {
		text = "";
	}
	/* trim(): blanks, tabs, line ends and vertical tabs at both ends */
	while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\v') {
		text++;
	}
	len = strlen(text);
	while (len > 0 && (text[len - 1] == ' ' || text[len - 1] == '\t' || text[len - 1] == '\n'
		|| text[len - 1] == '\r' || text[len - 1] == '\v')) {
		len--;
	}
	if (len == 0 || (len == 2 && text[0] == '-' && text[1] == '1')) {
		return -1;
	}
	ZVAL_STRINGL(&number, text, len);
	value = zval_get_long(&number);
	zval_ptr_dtor(&number);
	switch (text[len - 1]) {
	case 'g': case 'G': return value * 1073741824;
	case 'm': case 'M': return value * 1048576;
	case 'k': case 'K': return value * 1024;
	default: return value;
	}
}

/* The bytes a secret is made of: 0-9 and a-f. */
static const unsigned char zenk_secret_byte[256] = {
	['0'] = 1, ['1'] = 1, ['2'] = 1, ['3'] = 1, ['4'] = 1, ['5'] = 1, ['6'] = 1, ['7'] = 1, ['8'] = 1, ['9'] = 1,
	['a'] = 1, ['b'] = 1, ['c'] = 1, ['d'] = 1, ['e'] = 1, ['f'] = 1,
};

/* Every page checks the secret twice (at the start and in the batch): one
 * table look-up per byte, without a branch per byte. */
static int zenk_is_secret(const zend_string *secret)
{
	const unsigned char *p = (const unsigned char *) ZSTR_VAL(secret);
	unsigned int all = 1;
	size_t i;
	if (ZSTR_LEN(secret) != 64) {
		return 0;
	}
	for (i = 0; i < 64; i++) {
		all &= zenk_secret_byte[p[i]];
	}
	return (int) all;
}

/* The page's answer status as http_response_code() reports it (200 before any). */
static zend_long zenk_status(void)
{
	return SG(sapi_headers).http_response_code ? SG(sapi_headers).http_response_code : 200;
}

static zend_string *zenk_pending_payload(HashTable *entry);

/* The records of "/payload-records": a letter, the length of what follows in
 * decimal, a colon and that many bytes. A batch opens with its request id
 * ('B'), then its payloads' JSON texts ('P') and its envelope ('E'), in any
 * order; the batches of several pages follow each other in one body. */
#define ZENK_RECORDS_TYPE "application/x-zenk-records"
/* The longest head a record has: a letter, at most 20 digits, the colon. */
#define ZENK_RECORD_HEAD_ROOM 22

static size_t zenk_record_head_text(char *out, char kind, size_t length)
{
	char digits[20];
	size_t n = 0, at = 0;

	do {
		digits[n++] = (char) ('0' + length % 10);
		length /= 10;
	} while (length);
	out[at++] = kind;
	while (n) {
		out[at++] = digits[--n];
	}
	out[at++] = ':';
	return at;
}

/* A whole record: its head and `length` bytes of `text`, with one look at the
 * room left. */
static void zenk_record(smart_str *out, char kind, const char *text, size_t length)
{
	char *to;
	smart_str_alloc(out, ZENK_RECORD_HEAD_ROOM + length, 0);
	to = ZSTR_VAL(out->s) + ZSTR_LEN(out->s);
	to += zenk_record_head_text(to, kind, length);
	memcpy(to, text, length);
	ZSTR_LEN(out->s) = (size_t) (to + length - ZSTR_VAL(out->s));
}

/* The bytes of a record of `length` bytes of text, its head included. */
static size_t zenk_record_length(size_t length)
{
	size_t digits = 1, rest = length;
	while (rest >= 10) {
		rest /= 10;
		digits++;
	}
	return 2 + digits + length;
}

/* A batch of records written in place, as the post that goes out: the head
 * up to its Content-Length value, the length, the batch's request id, the
 * payloads' texts and `end` (the Request table and the envelope, written
 * already). Written into the memory the sending thread takes as it is (or,
 * for a command, sent from here): the body is not copied once more. */
static int zenk_records_post(zend_long port, zend_string *head, zend_string *request_id, zend_string **texts,
	size_t count, size_t texts_length, zend_string *end, int await_answer)
{
	size_t body_length = zenk_record_length(ZSTR_LEN(request_id)) + texts_length + ZSTR_LEN(end);
	char digits[24];
	char *number = zend_print_ulong_to_buf(digits + sizeof(digits) - 1, (zend_ulong) body_length);
	size_t digit_count = (size_t) (digits + sizeof(digits) - 1 - number);
	size_t body_at = ZSTR_LEN(head) + digit_count + 4, i;
	int threaded = zenk_post_threaded(await_answer), sent;
	zenk_post *post = NULL;
	char *request, *to;

	if (threaded) {
		post = zenk_sender_post(body_at + body_length);
		if (!post) {
			return 0;
		}
		request = post->data;
	} else {
		request = emalloc(body_at + body_length);
	}
	to = request;
	memcpy(to, ZSTR_VAL(head), ZSTR_LEN(head));
	to += ZSTR_LEN(head);
	memcpy(to, number, digit_count);
	to += digit_count;
	memcpy(to, "\r\n\r\n", 4);
	to += 4;
	to += zenk_record_head_text(to, 'B', ZSTR_LEN(request_id));
	memcpy(to, ZSTR_VAL(request_id), ZSTR_LEN(request_id));
	to += ZSTR_LEN(request_id);
	for (i = 0; i < count; i++) {
		to += zenk_record_head_text(to, 'P', ZSTR_LEN(texts[i]));
		memcpy(to, ZSTR_VAL(texts[i]), ZSTR_LEN(texts[i]));
		to += ZSTR_LEN(texts[i]);
	}
	memcpy(to, ZSTR_VAL(end), ZSTR_LEN(end));
	if (post) {
		post->port = port;
		post->head_length = ZSTR_LEN(head);
		post->body_at = body_at;
		post->records = 1;
		return zenk_sender_enqueue(post);
	}
	sent = zenk_api_send(port, request, body_at + body_length, 250, await_answer);
	efree(request);
	return sent;
}

/* A payload of a batch as its text: a string as it is, a dump kept for now
 * written when the visitor has the page; NULL for a kept dump with nothing to
 * send. */
static zend_string *zenk_batch_payload_text(zval *payload)
{
	ZVAL_DEREF(payload);
	if (Z_TYPE_P(payload) == IS_ARRAY) {
		return zenk_pending_payload(Z_ARRVAL_P(payload));
	}
	return zval_get_string(payload);
}

/* Ends the envelope's record written at `at` (its head's room, then the
 * text): the head goes right before the text, which moves up to it. */
static void zenk_record_close(smart_str *out, size_t at)
{
	char head[ZENK_RECORD_HEAD_ROOM];
	size_t text_at = at + ZENK_RECORD_HEAD_ROOM;
	size_t length = ZSTR_LEN(out->s) - text_at;
	size_t n = zenk_record_head_text(head, 'E', length);
	char *base = ZSTR_VAL(out->s);

	memcpy(base + at, head, n);
	memmove(base + at + n, base + text_at, length);
	ZSTR_LEN(out->s) = at + n + length;
}

/* The most room a batch's body is given before it is written. */
#define ZENK_BATCH_ROOM (64 * 1024)

/* {{{ zenk_send_batch(int $port, string $secret, string $requestId, array $payloads, string $kind,
 *     bool $final, int $chunk, string $sitePath, float $started, float $end, ?array $route,
 *     ?float $handledMs, ?string $command, ?array $job, bool $requestTable, bool $awaitAnswer,
 *     bool $records = false): bool
 * One batch to the API: the payloads (JSON texts), the Request table of a page
 * when asked, and the envelope. With $records the batch goes to the API's
 * "/payload-records" as length-prefixed records (see zenk_record_head) rather
 * than to "/payloads" as JSON: each payload's text goes out as it is, not
 * quoted, and the API finds it without reading it. A page's method, URI, host and status are its
 * own (FastCGI parameters, then the environment). A command's batch is written
 * at once and true tells that all of it went out; a page's batch is handed to
 * the worker's sending thread and true tells that it was queued. */
PHP_FUNCTION(zenk_send_batch)
{
	zend_long port, chunk;
	zend_string *secret, *request_id, *kind, *site_path, *command = NULL;
	HashTable *payloads, *route = NULL, *job = NULL;
	double started, end, handled_ms = 0.0;
	zend_bool handled_null = 1, final, request_table, await_answer, records = 0;
	int web;
	zval method, uri;
	smart_str body = {0}, head = {0};
	zval *payload;
	size_t count = 0;
	int sent;
	size_t head_length, head_room, body_at, envelope_at = 0;
	/* Records: the payloads' texts, and the bytes of their records. */
	zend_string **texts = NULL;
	size_t texts_length = 0;

	ZEND_PARSE_PARAMETERS_START(16, 17)
		Z_PARAM_LONG(port)
		Z_PARAM_STR(secret)
		Z_PARAM_STR(request_id)
		Z_PARAM_ARRAY_HT(payloads)
		Z_PARAM_STR(kind)
		Z_PARAM_BOOL(final)
		Z_PARAM_LONG(chunk)
		Z_PARAM_STR(site_path)
		Z_PARAM_DOUBLE(started)
		Z_PARAM_DOUBLE(end)
		Z_PARAM_ARRAY_HT_EX(route, 1, 0)
		Z_PARAM_DOUBLE_EX(handled_ms, handled_null, 1, 0)
		Z_PARAM_STR_EX(command, 1, 0)
		Z_PARAM_ARRAY_HT_EX(job, 1, 0)
		Z_PARAM_BOOL(request_table)
		Z_PARAM_BOOL(await_answer)
		Z_PARAM_OPTIONAL
		Z_PARAM_BOOL(records)
	ZEND_PARSE_PARAMETERS_END();

	if (port <= 0 || port > 65535) {
		zenk_value_error(1, "must be a port number (1 to 65535)");
		return;
	}
	/* Without the secret the API refuses the post, and only what can be a
	 * secret goes into a header line. */
	if (!zenk_is_secret(secret)) {
		RETURN_FALSE;
	}
	web = zend_string_equals_literal(kind, "web");
	if (web) {
		zenk_server_value(&method, "REQUEST_METHOD", sizeof("REQUEST_METHOD") - 1, "GET");
		zenk_server_value(&uri, "REQUEST_URI", sizeof("REQUEST_URI") - 1, "/");
	} else {
		ZVAL_UNDEF(&method);
		ZVAL_UNDEF(&uri);
	}

	/* The request's head up to its Content-Length value. Its room is taken at
	 * the start of the body, and the whole head is written there once the
	 * body's length is known: the request is one piece as written, copied
	 * once only (into the post the sending thread writes). */
	if (records) {
		ZENK_JSON_KEY(&head, "POST /payload-records HTTP/1.1\r\nHost: 127.0.0.1:");
	} else {
		ZENK_JSON_KEY(&head, "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1:");
	}
	smart_str_append_long(&head, port);
	smart_str_appendl(&head, "\r\nX-Zenk-Secret: ", sizeof("\r\nX-Zenk-Secret: ") - 1);
	smart_str_append(&head, secret);
	if (records) {
		ZENK_JSON_KEY(&head, "\r\nContent-Type: " ZENK_RECORDS_TYPE "\r\nContent-Length: ");
	} else {
		ZENK_JSON_KEY(&head, "\r\nContent-Type: application/json\r\nContent-Length: ");
	}
	head_length = ZSTR_LEN(head.s);
	/* The head, the longest length (20 digits) and the blank line. */
	head_room = head_length + 20 + 4;

	if (records) {
		/* The payloads' texts, looked at for their lengths: the post is
		 * written in place once the Request table and the envelope are
		 * (zenk_records_post). */
		texts = safe_emalloc(zend_hash_num_elements(payloads), sizeof(zend_string *), 0);
		ZEND_HASH_FOREACH_VAL(payloads, payload) {
			zend_string *text = zenk_batch_payload_text(payload);
			if (!text) {
				continue;
			}
			texts[count++] = text;
			texts_length += zenk_record_length(ZSTR_LEN(text));
		} ZEND_HASH_FOREACH_END();
		smart_str_alloc(&body, 1024, 0);
	} else {
		/* The body's room at once for a page's usual batch: each payload quoted at
		 * worst doubles, a kept dump is written here, and the envelope and Request
		 * table are small. A larger batch grows as it is written, never asking for
		 * twice its size up front. */
		{
			size_t room = 2048;
			ZEND_HASH_FOREACH_VAL(payloads, payload) {
				zval *plain = payload;
				ZVAL_DEREF(plain);
				room += Z_TYPE_P(plain) == IS_STRING ? Z_STRLEN_P(plain) * 2 + 3 : 2048;
				if (room > ZENK_BATCH_ROOM) {
					room = ZENK_BATCH_ROOM;
					break;
				}
			} ZEND_HASH_FOREACH_END();
			smart_str_alloc(&body, head_room + room, 0);
			ZSTR_LEN(body.s) = head_room;
		}
		smart_str_appendl(&body, "{\"version\":1,\"request_id\":\"", sizeof("{\"version\":1,\"request_id\":\"") - 1);
		smart_str_append(&body, request_id);
		smart_str_appendl(&body, "\",\"payloads\":[", sizeof("\",\"payloads\":[") - 1);
		ZEND_HASH_FOREACH_VAL(payloads, payload) {
			zend_string *text = zenk_batch_payload_text(payload);
			if (!text) {
				continue;
			}
			if (count++) {
				smart_str_appendc(&body, ',');
			}
			zenk_append_quoted(&body, ZSTR_VAL(text), ZSTR_LEN(text));
			zend_string_release(text);
		} ZEND_HASH_FOREACH_END();
	}

	if (request_table && web) {
		smart_str text = {0};

		ZENK_JSON_KEY(&text, "{\"payload_type\":\"table\",\"payload_name\":\"Request\",\"data\":{\"Method\":");
		zenk_json_string(&text, Z_STRVAL(method), Z_STRLEN(method), ZENK_PAYLOAD_FLAGS);
		ZENK_JSON_KEY(&text, ",\"URI\":");
		zenk_json_string(&text, Z_STRVAL(uri), Z_STRLEN(uri), ZENK_PAYLOAD_FLAGS);
		ZENK_JSON_KEY(&text, ",\"Status\":");
		smart_str_append_long(&text, zenk_status());
		ZENK_JSON_KEY(&text, ",\"Duration\":");
		zenk_json_double(&text, _php_math_round((end - started) * 1000.0, 2, PHP_ROUND_HALF_UP), ZENK_PAYLOAD_FLAGS);
		smart_str_appendc(&text, '}');
		zenk_payload_write_tail(&text, site_path, request_id);
		ZENK_JSON_KEY(&text, "\"\",\"date\":\"");
		zenk_append_date(&text);
		ZENK_JSON_KEY(&text, "\"}");
		smart_str_0(&text);
		if (memchr(ZSTR_VAL(text.s), '+', ZSTR_LEN(text.s))) {
			smart_str plain = {0};
			zenk_strip_plus(&plain, ZSTR_VAL(text.s), ZSTR_LEN(text.s));
			smart_str_free(&text);
			text = plain;
			smart_str_0(&text);
		}
		if (records) {
			zenk_record(&body, 'P', ZSTR_VAL(text.s), ZSTR_LEN(text.s));
		} else {
			if (count++) {
				smart_str_appendc(&body, ',');
			}
			zenk_append_quoted(&body, ZSTR_VAL(text.s), ZSTR_LEN(text.s));
		}
		smart_str_free(&text);
	}
	if (records) {
		/* The envelope's record: its length is known once it is written, so
		 * its head's room is taken now (the longest head) and the head
		 * written into it afterwards, moved up to the envelope. */
		envelope_at = ZSTR_LEN(body.s);
		smart_str_alloc(&body, ZENK_RECORD_HEAD_ROOM, 0);
		ZSTR_LEN(body.s) += ZENK_RECORD_HEAD_ROOM;
		smart_str_appendc(&body, '{');
	} else {
		smart_str_appendc(&body, ']');
		ZENK_JSON_KEY(&body, ",\"request\":{");
	}

	/* The envelope, as the loader's json_encode() of it writes it. */
	ZENK_JSON_KEY(&body, "\"sapi\":");
	zenk_json_string(&body, sapi_module.name, strlen(sapi_module.name), ZENK_JSON_FLAGS);
	ZENK_JSON_KEY(&body, ",\"kind\":");
	if (job) {
		ZENK_JSON_KEY(&body, "\"job\"");
	} else {
		zenk_json_string(&body, ZSTR_VAL(kind), ZSTR_LEN(kind), ZENK_JSON_FLAGS);
	}
	if (final) {
		ZENK_JSON_KEY(&body, ",\"final\":true,\"chunk\":");
	} else {
		ZENK_JSON_KEY(&body, ",\"final\":false,\"chunk\":");
	}
	smart_str_append_long(&body, chunk);
	ZENK_JSON_KEY(&body, ",\"pid\":");
	smart_str_append_long(&body, (zend_long) zenk_getpid());
	ZENK_JSON_KEY(&body, ",\"site_path\":");
	zenk_json_string(&body, ZSTR_VAL(site_path), ZSTR_LEN(site_path), ZENK_JSON_FLAGS);
	ZENK_JSON_KEY(&body, ",\"memory_peak\":");
	smart_str_append_long(&body, (zend_long) zend_memory_peak_usage(1));
	ZENK_JSON_KEY(&body, ",\"memory_limit\":");
	smart_str_append_long(&body, zenk_ini_bytes(INI_STR("memory_limit")));
	{
		int debugging = 0;
		zend_function *active = zend_hash_str_find_ptr(CG(function_table), "xdebug_is_debugger_active",
			sizeof("xdebug_is_debugger_active") - 1);
		if (active) {
			zval name, result;
			ZVAL_STRING(&name, "xdebug_is_debugger_active");
			if (call_user_function(NULL, NULL, &name, &result, 0, NULL) == SUCCESS) {
				debugging = zend_is_true(&result);
				zval_ptr_dtor(&result);
			}
			zval_ptr_dtor(&name);
		}
		if (debugging) {
			ZENK_JSON_KEY(&body, ",\"xdebug\":true,\"duration_ms\":");
		} else {
			ZENK_JSON_KEY(&body, ",\"xdebug\":false,\"duration_ms\":");
		}
	}
	if (job) {
		zval *job_started = zend_hash_str_find(job, "started", sizeof("started") - 1);
		zval copy;
		zenk_json_double(&body, (end - (job_started ? zval_get_double(job_started) : 0.0)) * 1000.0, ZENK_JSON_FLAGS);
		ZVAL_ARR(&copy, zend_array_dup(job));
		zend_hash_str_del(Z_ARRVAL(copy), "started", sizeof("started") - 1);
		zend_hash_str_del(Z_ARRVAL(copy), "previousId", sizeof("previousId") - 1);
		ZENK_JSON_KEY(&body, ",\"job\":");
		zenk_json_zval(&body, &copy, ZENK_JSON_FLAGS);
		zval_ptr_dtor(&copy);
	} else {
		zenk_json_double(&body, (end - started) * 1000.0, ZENK_JSON_FLAGS);
	}
	if (web) {
		zval host;
		ZENK_JSON_KEY(&body, ",\"method\":");
		zenk_json_string(&body, Z_STRVAL(method), Z_STRLEN(method), ZENK_JSON_FLAGS);
		ZENK_JSON_KEY(&body, ",\"uri\":");
		zenk_json_string(&body, Z_STRVAL(uri), Z_STRLEN(uri), ZENK_JSON_FLAGS);
		ZENK_JSON_KEY(&body, ",\"host\":");
		zenk_server_value(&host, "HTTP_HOST", sizeof("HTTP_HOST") - 1, "");
		zenk_json_string(&body, Z_STRVAL(host), Z_STRLEN(host), ZENK_JSON_FLAGS);
		zval_ptr_dtor(&host);
		ZENK_JSON_KEY(&body, ",\"status\":");
		smart_str_append_long(&body, zenk_status());
		if (!handled_null) {
			ZENK_JSON_KEY(&body, ",\"handled_ms\":");
			zenk_json_double(&body, handled_ms, ZENK_JSON_FLAGS);
		}
		zval_ptr_dtor(&method);
		zval_ptr_dtor(&uri);
	} else if (command) {
		ZENK_JSON_KEY(&body, ",\"command\":");
		zenk_json_string(&body, ZSTR_VAL(command), ZSTR_LEN(command), ZENK_JSON_FLAGS);
	}
	if (route) {
		zend_string *key;
		zend_ulong index;
		zval *item, kept;
		array_init(&kept);
		ZEND_HASH_FOREACH_KEY_VAL(route, index, key, item) {
			zval *plain = item;
			ZVAL_DEREF(plain);
			if (Z_TYPE_P(plain) == IS_NULL || (Z_TYPE_P(plain) == IS_STRING && Z_STRLEN_P(plain) == 0)) {
				continue;
			}
			Z_TRY_ADDREF_P(plain);
			if (key) {
				zend_hash_update(Z_ARRVAL(kept), key, plain);
			} else {
				zend_hash_index_update(Z_ARRVAL(kept), index, plain);
			}
		} ZEND_HASH_FOREACH_END();
		ZENK_JSON_KEY(&body, ",\"route\":");
		zenk_json_zval(&body, &kept, ZENK_JSON_FLAGS);
		zval_ptr_dtor(&kept);
	}
	smart_str_appendc(&body, '}');
	if (records) {
		zenk_record_close(&body, envelope_at);
	} else {
		smart_str_appendc(&body, '}');
	}
	smart_str_0(&body);

	if (records) {
		size_t i;
		smart_str_0(&head);
		sent = zenk_records_post(port, head.s, request_id, texts, count, texts_length, body.s, await_answer);
		for (i = 0; i < count; i++) {
			zend_string_release(texts[i]);
		}
		efree(texts);
	} else {
		/* The whole head right before the body, in the room taken for it. */
		{
			char length_digits[24];
			size_t body_length = ZSTR_LEN(body.s) - head_room;
			char *end = length_digits + sizeof(length_digits);
			char *digits = zend_print_ulong_to_buf(end - 1, (zend_ulong) body_length);
			size_t digit_count = (size_t) (end - 1 - digits);
			char *request;

			body_at = head_length + digit_count + 4;
			request = ZSTR_VAL(body.s) + head_room - body_at;
			memcpy(request, ZSTR_VAL(head.s), head_length);
			memcpy(request + head_length, digits, digit_count);
			memcpy(request + head_length + digit_count, "\r\n\r\n", 4);
			sent = zenk_post_request(port, request, body_at + body_length, head_length, body_at, records, 250, await_answer);
		}
	}
	smart_str_free(&body);
	smart_str_free(&head);
	RETURN_BOOL(sent);
}
/* }}} */

/* Dumps at most this deep have their tree's JSON written directly: three
 * levels of JSON per level of the value stay far inside the encoder's limit. */
#define ZENK_DIRECT_JSON_DEPTH 100

/* A dump's payload as the loader's add() encodes it (its "+" taken out),
 * dated `when`; the value's plain text goes to *text. */
static zend_string *zenk_dump_payload_json(zval *value, zend_bool dd, zend_string *location, zend_string *site_path,
	zend_string *request_id, zend_long max_depth, zend_long max_items, zend_long max_string, time_t when, smart_str *text)
{
	zval node;
	smart_str json = {0};

	/* Room for a small dump's whole payload at once, rather than growing it a
	 * little at a time. */
	smart_str_alloc(&json, 1024, 0);
	ZENK_JSON_KEY(&json, "{\"payload_type\":\"dump\",\"payload_name\":\"dump\",\"data\":{\"dump\":");
	if (max_depth <= ZENK_DIRECT_JSON_DEPTH) {
		/* The tree's JSON written as the value is walked: no arrays to build,
		 * encode and free. */
		zenk_dump_build(value, max_depth, max_items, max_string, NULL, &json, text);
	} else {
		/* A tree that deep could pass the encoder's depth limit, which the
		 * encoder alone knows how to answer. */
		zenk_dump_build(value, max_depth, max_items, max_string, &node, NULL, text);
		zenk_json_tree(&json, &node, ZENK_PAYLOAD_FLAGS);
		zval_ptr_dtor(&node);
	}
	ZENK_JSON_KEY(&json, ",\"cli_content\":");
	if (text->s) {
		zenk_json_string(&json, ZSTR_VAL(text->s), ZSTR_LEN(text->s), ZENK_PAYLOAD_FLAGS);
	} else {
		ZENK_JSON_KEY(&json, "\"\"");
	}
	if (dd) {
		ZENK_JSON_KEY(&json, ",\"dd\":true");
	}
	smart_str_appendc(&json, '}');
	zenk_payload_write_tail(&json, site_path, request_id);
	zenk_json_string(&json, ZSTR_VAL(location), ZSTR_LEN(location), ZENK_PAYLOAD_FLAGS);
	ZENK_JSON_KEY(&json, ",\"date\":\"");
	zenk_append_date_at(&json, when);
	ZENK_JSON_KEY(&json, "\"}");
	smart_str_0(&json);

	if (memchr(ZSTR_VAL(json.s), '+', ZSTR_LEN(json.s))) {
		smart_str plain = {0};
		zenk_strip_plus(&plain, ZSTR_VAL(json.s), ZSTR_LEN(json.s));
		smart_str_0(&plain);
		smart_str_free(&json);
		return plain.s;
	}
	return json.s;
}

/* Whether a value reads the same at the end of the request as now: nulls,
 * booleans, numbers, strings and arrays of them (an array kept here is
 * copied before the page changes it). Objects, references and resources can
 * change meanwhile, and a value past `*budget` elements is not looked
 * through. */
static int zenk_value_is_fixed(zval *value, int depth, zend_long *budget)
{
	zval *item;

	switch (Z_TYPE_P(value)) {
	case IS_NULL:
	case IS_FALSE:
	case IS_TRUE:
	case IS_LONG:
	case IS_DOUBLE:
	case IS_STRING:
		return 1;
	case IS_ARRAY:
		if (depth >= 32) {
			return 0;
		}
		*budget -= zend_hash_num_elements(Z_ARRVAL_P(value));
		if (*budget < 0) {
			return 0;
		}
		ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(value), item) {
			if (!zenk_value_is_fixed(item, depth + 1, budget)) {
				return 0;
			}
		} ZEND_HASH_FOREACH_END();
		return 1;
	default:
		return 0;
	}
}

/* The payload of a dump kept for later (see zenk_dump_payload's $later), or
 * NULL when the entry is not one. */
static zend_string *zenk_pending_payload(HashTable *entry)
{
	zval *at[9];
	uint32_t i;
	smart_str text = {0};
	zend_string *json;

	if (zend_hash_num_elements(entry) != 9) {
		return NULL;
	}
	for (i = 0; i < 9; i++) {
		at[i] = zend_hash_index_find(entry, i);
		if (!at[i]) {
			return NULL;
		}
	}
	if (Z_TYPE_P(at[2]) != IS_STRING || Z_TYPE_P(at[3]) != IS_STRING || Z_TYPE_P(at[4]) != IS_STRING
		|| Z_TYPE_P(at[5]) != IS_LONG || Z_TYPE_P(at[6]) != IS_LONG || Z_TYPE_P(at[7]) != IS_LONG
		|| Z_TYPE_P(at[8]) != IS_LONG) {
		return NULL;
	}
	json = zenk_dump_payload_json(at[0], zend_is_true(at[1]), Z_STR_P(at[2]), Z_STR_P(at[3]), Z_STR_P(at[4]),
		Z_LVAL_P(at[5]), Z_LVAL_P(at[6]), Z_LVAL_P(at[7]), (time_t) Z_LVAL_P(at[8]), &text);
	smart_str_free(&text);
	return json;
}

/* {{{ zenk_dump_payload(mixed $value, bool $dd, string $location, string $sitePath, string $requestId,
 *     int $maxDepth, int $maxItems, int $maxString, ?int $time = null, bool $later = false): array|string
 * [the dump's payload as the loader's add() encodes it, the value's plain
 * text]: the tree and text of zenk_dump_node() written straight into the
 * payload's JSON, without the arrays the loader would build around them.
 * $time dates the payload (Unix seconds; now when null).
 *
 * With $later, only the payload is wanted, and it is written when the batch
 * goes out (after the visitor has the page) if the value reads the same then
 * as now: the call gives back its own arguments, dated now, for
 * zenk_send_batch() or zenk_dump_payload(...$entry) to write; a value that
 * could change meanwhile has its payload written at once and returned as a
 * string. */
PHP_FUNCTION(zenk_dump_payload)
{
	zval *value;
	zend_bool dd, later = 0, time_null = 1;
	zend_string *location, *site_path, *request_id, *json;
	zend_long max_depth, max_items, max_string, when = 0;
	smart_str text = {0};

	ZEND_PARSE_PARAMETERS_START(8, 10)
		Z_PARAM_ZVAL(value)
		Z_PARAM_BOOL(dd)
		Z_PARAM_STR(location)
		Z_PARAM_STR(site_path)
		Z_PARAM_STR(request_id)
		Z_PARAM_LONG(max_depth)
		Z_PARAM_LONG(max_items)
		Z_PARAM_LONG(max_string)
		Z_PARAM_OPTIONAL
		Z_PARAM_LONG_EX(when, time_null, 1, 0)
		Z_PARAM_BOOL(later)
	ZEND_PARSE_PARAMETERS_END();

	if (time_null) {
		when = (zend_long) zenk_now();
	}
	if (later) {
		zend_long budget = 4096;
		if (zenk_value_is_fixed(value, 0, &budget)) {
			/* The nine arguments written straight into a list of nine: a page
			 * keeps one of these per dump, and adding them one by one was most
			 * of the call's cost. */
			zval item;
			array_init_size(return_value, 9);
			zend_hash_real_init_packed(Z_ARRVAL_P(return_value));
			ZEND_HASH_FILL_PACKED(Z_ARRVAL_P(return_value)) {
				Z_TRY_ADDREF_P(value);
				ZEND_HASH_FILL_ADD(value);
				ZVAL_BOOL(&item, dd);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, location);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, site_path);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, request_id);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, max_depth);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, max_items);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, max_string);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, when);
				ZEND_HASH_FILL_ADD(&item);
			} ZEND_HASH_FILL_END();
			return;
		}
		json = zenk_dump_payload_json(value, dd, location, site_path, request_id, max_depth, max_items, max_string,
			(time_t) when, &text);
		smart_str_free(&text);
		RETURN_STR(json);
	}

	json = zenk_dump_payload_json(value, dd, location, site_path, request_id, max_depth, max_items, max_string,
		(time_t) when, &text);
	array_init_size(return_value, 2);
	add_next_index_str(return_value, json);
	if (text.s) {
		add_next_index_str(return_value, text.s);
	} else {
		add_next_index_stringl(return_value, "", 0);
	}
}
/* }}} */

/* "file:line", put together without the formatter. */
zend_string *zenk_caller_text(zend_string *file, uint32_t line)
{
	char digits[10];
	size_t count = 0, length = ZSTR_LEN(file);
	zend_string *location;
	do {
		digits[count++] = (char) ('0' + line % 10);
		line /= 10;
	} while (line);
	location = zend_string_alloc(length + 1 + count, 0);
	memcpy(ZSTR_VAL(location), ZSTR_VAL(file), length);
	ZSTR_VAL(location)[length++] = ':';
	while (count) {
		ZSTR_VAL(location)[length++] = digits[--count];
	}
	ZSTR_VAL(location)[length] = '\0';
	return location;
}

/* Where the frame of `call` was called from, as debug_backtrace() reads it:
 * the calling user code's file and line (through internal frames and
 * trampolines); no file when there is none. `prev` is the frame's caller. */
static void zenk_frame_place(zend_execute_data *prev, zend_string **file, uint32_t *line)
{
	*file = NULL;
	*line = 0;
	if (prev && prev->func && ZEND_USER_CODE(prev->func->common.type)) {
		*file = prev->func->op_array.filename;
		if (prev->opline->opcode == ZEND_HANDLE_EXCEPTION) {
			*line = EG(opline_before_exception) ? EG(opline_before_exception)->lineno : prev->func->op_array.line_end;
		} else {
			*line = prev->opline->lineno;
		}
		return;
	}
	while (prev) {
		zend_execute_data *before;
		if (prev->func && !ZEND_USER_CODE(prev->func->common.type)
			&& !(prev->func->common.fn_flags & ZEND_ACC_CALL_VIA_TRAMPOLINE)) {
			return;
		}
		before = prev->prev_execute_data;
		if (before && before->func && ZEND_USER_CODE(before->func->common.type)) {
			*file = before->func->op_array.filename;
			*line = before->opline->lineno;
			return;
		}
		prev = before;
	}
}

/* The frame before `call`, NULL at the stack's end. */
static zend_execute_data *zenk_frame_caller(zend_execute_data *call, int *end)
{
	zend_execute_data *prev = call->prev_execute_data;
	*end = 0;
	if (!prev) {
		*end = (ZEND_CALL_INFO(call) & ZEND_CALL_TOP_FUNCTION) == 0;
	} else if (ZEND_CALL_INFO(call) & ZEND_CALL_GENERATOR) {
		prev = zend_generator_check_placeholder_frame(prev);
	}
	return prev;
}

/* Whether a function called from C by an include or eval shows a second,
 * pseudo frame before its caller's. */
static int zenk_frame_repeats(zend_execute_data *call, zend_execute_data *prev, int fake_frame)
{
	return ZEND_CALL_KIND(call) == ZEND_CALL_TOP_FUNCTION && !fake_frame && prev && prev->func
		&& ZEND_USER_CODE(prev->func->common.type) && prev->opline->opcode == ZEND_INCLUDE_OR_EVAL;
}

/* Whether `file` holds one of the folders (strings) of `folders`. */
/* What zenk_in_folders() answered for a file and a list of folders that
 * cannot change while the request runs: an interned file name (a script's
 * own name, which every frame of its code shares) and an immutable list (a
 * constant of the loader). Entries of an earlier request are not read: a
 * name interned for a request alone can be freed and its memory given to
 * another name. */
#define ZENK_FOLDER_MEMO 64
static struct {
	const zend_string *file;
	const HashTable *folders;
	uint32_t request;
	int inside;
} zenk_folder_memo[ZENK_FOLDER_MEMO];
static uint32_t zenk_folder_memo_request;

static int zenk_in_folders(zend_string *file, HashTable *folders)
{
	zval *folder;
	int inside = 0, memo = ZSTR_IS_INTERNED(file) && (GC_FLAGS(folders) & IS_ARRAY_IMMUTABLE);
	size_t at = ((uintptr_t) file >> 4) % ZENK_FOLDER_MEMO;

	if (memo && zenk_folder_memo[at].file == file && zenk_folder_memo[at].folders == folders
		&& zenk_folder_memo[at].request == zenk_folder_memo_request) {
		return zenk_folder_memo[at].inside;
	}
	ZEND_HASH_FOREACH_VAL(folders, folder) {
		if (Z_TYPE_P(folder) == IS_STRING && Z_STRLEN_P(folder) > 0
			&& zend_memnstr(ZSTR_VAL(file), Z_STRVAL_P(folder), Z_STRLEN_P(folder), ZSTR_VAL(file) + ZSTR_LEN(file))) {
			inside = 1;
			break;
		}
	} ZEND_HASH_FOREACH_END();
	if (memo) {
		zenk_folder_memo[at].file = file;
		zenk_folder_memo[at].folders = folders;
		zenk_folder_memo[at].request = zenk_folder_memo_request;
		zenk_folder_memo[at].inside = inside;
	}
	return inside;
}

/* "file:line" of the first frame of a backtrace taken inside `call` (as
 * debug_backtrace() would list it, at most `limit` frames) whose file is not
 * `skip_file` and holds none of `skip_folders`; NULL when there is none. With
 * `or_first`, the first frame with a file stands in when every frame is
 * skipped. The frames' files and lines are read where debug_backtrace() reads
 * them, without building its arrays. */
int zenk_first_caller_place(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, zend_long limit,
	int or_first, zend_string **place_file, uint32_t *place_line)
{
	zend_long frames = 0;
	int fake_frame = 0, end;
	zend_string *first_file = NULL;
	uint32_t first_line = 0;

	while (call && frames < limit) {
		zend_execute_data *prev = zenk_frame_caller(call, &end);
		zend_string *file;
		uint32_t line;

		if (end) {
			break;
		}
		frames++;
		zenk_frame_place(prev, &file, &line);
		if (file && ZSTR_LEN(file) > 0 && !zend_string_equals(file, skip_file)) {
			if (!zenk_in_folders(file, skip_folders)) {
				*place_file = file;
				*place_line = line;
				return 1;
			}
			if (!first_file) {
				first_file = file;
				first_line = line;
			}
		}
		if (zenk_frame_repeats(call, prev, fake_frame)) {
			fake_frame = 1;
		} else {
			fake_frame = 0;
			call = prev;
		}
	}
	if (or_first && first_file) {
		*place_file = first_file;
		*place_line = first_line;
		return 1;
	}
	return 0;
}

zend_string *zenk_first_caller(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, zend_long limit,
	int or_first)
{
	zend_string *file;
	uint32_t line;

	return zenk_first_caller_place(call, skip_file, skip_folders, limit, or_first, &file, &line)
		? zenk_caller_text(file, line) : NULL;
}

/* Frames a statement's origin looks through, as the loader's debug_backtrace() does. */
#define ZENK_ORIGIN_FRAMES 60

typedef struct {
	zend_string *file;    /* NULL: none */
	uint32_t line;
	zend_string *class;   /* the class debug_backtrace() names, NULL: none */
	zend_string *function;
	zend_object *object;  /* the called method's $this */
} zenk_origin_frame;

/* The loader's placeOf() over frames[from, count): the index of the first
 * frame outside `skip_file` and `skip_folders`, else of the first with a file,
 * else `count`. */
static int zenk_origin_place(const zenk_origin_frame *frames, int from, int count, zend_string *skip_file,
	HashTable *skip_folders)
{
	int i, first = -1;
	for (i = from; i < count; i++) {
		zend_string *file = frames[i].file;
		if (!file || ZSTR_LEN(file) == 0 || zend_string_equals(file, skip_file)) {
			continue;
		}
		if (first < 0) {
			first = i;
		}
		if (!zenk_in_folders(file, skip_folders)) {
			return i;
		}
	}
	return first >= 0 ? first : count;
}

/* What the component lookup of zenk_query_origin() answered for a class and
 * a map of prefixes that cannot change while the request runs: an interned
 * class name and an immutable map (a constant of the loader), kept as the
 * folder checks' answers are, for the request only. */
#define ZENK_VIA_MEMO 64
static struct {
	const zend_string *class;
	const HashTable *via;
	uint32_t request;
	zend_string *name; /* the map's own value; NULL: no prefix matches */
} zenk_via_memo[ZENK_VIA_MEMO];

/* The name `via` gives a class (the value of the first prefix the class name
 * starts with), or NULL. */
static zend_string *zenk_via_name(zend_string *class, HashTable *via)
{
	zend_string *prefix, *found = NULL;
	zval *name;
	int memo = ZSTR_IS_INTERNED(class) && (GC_FLAGS(via) & IS_ARRAY_IMMUTABLE);
	size_t at = ((uintptr_t) class >> 4) % ZENK_VIA_MEMO;

	if (memo && zenk_via_memo[at].class == class && zenk_via_memo[at].via == via
		&& zenk_via_memo[at].request == zenk_folder_memo_request) {
		return zenk_via_memo[at].name;
	}
	ZEND_HASH_FOREACH_STR_KEY_VAL(via, prefix, name) {
		if (prefix && Z_TYPE_P(name) == IS_STRING && ZSTR_LEN(class) >= ZSTR_LEN(prefix)
			&& memcmp(ZSTR_VAL(class), ZSTR_VAL(prefix), ZSTR_LEN(prefix)) == 0) {
			found = Z_STR_P(name);
			break;
		}
	} ZEND_HASH_FOREACH_END();
	if (memo) {
		zenk_via_memo[at].class = class;
		zenk_via_memo[at].via = via;
		zenk_via_memo[at].request = zenk_folder_memo_request;
		zenk_via_memo[at].name = found;
	}
	return found;
}

/* Where a framework's statement comes from, as the loader's queryOrigin()
 * reads it off debug_backtrace(): the place in the application's code (the
 * first frame outside `skip_file` and `skip_folders`), the component it ran
 * through (the name `via` gives the first class of the frames up to that
 * place that starts with one of its prefixes) and, when a frame of
 * `lazy_function` (a relation read as a property) is on the stack, the class
 * of that frame's object, the place then being the first one past that
 * frame. The frames are read where they are, nothing is built: their files,
 * classes and objects are only looked at. */
/* The compiler cannot tell that only the entries read in are looked at. */
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
void zenk_query_origin(zend_execute_data *call, zend_string *skip_file, HashTable *skip_folders, HashTable *via,
	zend_string *lazy_function, zend_string **file, uint32_t *line, zend_string **via_name, zend_string **lazy_class)
{
	/* Only the frames read are looked at (those below `count`), and reading
	 * one sets every field of its entry: the array is not cleared first, a
	 * cost paid on every statement of a page for entries never read. */
	zenk_origin_frame frames[ZENK_ORIGIN_FRAMES];
	int count = 0, until, i, fake_frame = 0, end;

	*file = NULL;
	*line = 0;
	*via_name = NULL;
	*lazy_class = NULL;
	while (call && count < ZENK_ORIGIN_FRAMES) {
		zend_execute_data *prev = zenk_frame_caller(call, &end);
		zenk_origin_frame *f = &frames[count];
		zend_function *func = call->func;

		if (end) {
			break;
		}
		zenk_frame_place(prev, &f->file, &f->line);
		f->class = NULL;
		f->function = NULL;
		f->object = NULL;
		if (!fake_frame && func && func->common.function_name) {
			f->function = func->common.function_name;
			if (Z_TYPE(call->This) == IS_OBJECT) {
				f->object = Z_OBJ(call->This);
				f->class = func->common.scope ? func->common.scope->name : f->object->ce->name;
			} else if (func->common.scope) {
				f->class = func->common.scope->name;
			}
		}
		count++;
		if (zenk_frame_repeats(call, prev, fake_frame)) {
			fake_frame = 1;
		} else {
			fake_frame = 0;
			call = prev;
		}
	}

	until = zenk_origin_place(frames, 0, count, skip_file, skip_folders);
	for (i = 0; i < count; i++) {
		if (frames[i].object && frames[i].function && zend_string_equals(frames[i].function, lazy_function)) {
			/* A relation read as a property: the model's relation method (the
			 * application's code) runs the statement, and the place is where
			 * the property was read. */
			*lazy_class = zend_string_copy(frames[i].object->ce->name);
			until = zenk_origin_place(frames, i + 1, count, skip_file, skip_folders);
			break;
		}
	}
	if (until < count && frames[until].file) {
		*file = frames[until].file;
		*line = frames[until].line;
	}
	for (i = 0; i <= until && i < count; i++) {
		zend_string *name;
		if (!frames[i].class) {
			continue;
		}
		name = zenk_via_name(frames[i].class, via);
		if (name) {
			*via_name = zend_string_copy(name);
			return;
		}
	}
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

/* A payload's JSON text from its parts, as the loader's encode() writes the
 * payload array it builds of them: json_encode() with the payload flags, its
 * "+" taken out. Written as the parts are walked, with no array to build and
 * hand to the encoder; values the tree writer does not know go through the
 * encoder all the same. The text is written in three steps: the start up to
 * the data, the data's JSON (zenk_payload_write_value, or the caller's own
 * writing of a map), and the rest, `at` being the payload's Unix second or 0
 * for now. */
void zenk_payload_write_start(smart_str *json, zval *type, zval *name)
{
	smart_str_alloc(json, 512, 0);
	ZENK_JSON_KEY(json, "{\"payload_type\":");
	zenk_json_tree(json, type, ZENK_PAYLOAD_FLAGS);
	ZENK_JSON_KEY(json, ",\"payload_name\":");
	zenk_json_tree(json, name, ZENK_PAYLOAD_FLAGS);
	ZENK_JSON_KEY(json, ",\"data\":");
}

void zenk_payload_write_value(smart_str *json, zval *value)
{
	zenk_json_tree(json, value, ZENK_PAYLOAD_FLAGS);
}

void zenk_payload_write_key(smart_str *json, const char *key, size_t len)
{
	if (!zenk_json_plain_key(json, key, len)) {
		zenk_json_string(json, key, len, ZENK_PAYLOAD_FLAGS);
		smart_str_appendc(json, ':');
	}
}

/* The tail written last and the site and request it was written for (their
 * bytes, kept for the process in one block that grows when it must: a tail is
 * the same text for every payload of a request, and a page writes one for
 * each of them). */
static struct {
	char *block; /* the site's bytes, the request's, then the tail's text */
	size_t capacity, site_path_len, request_id_len, len;
} zenk_tail_memo;

/* The part of a payload after its data that is the same for all payloads of a
 * request: its site and request, up to the location's value. */
void zenk_payload_write_tail(smart_str *json, zend_string *site_path, zend_string *request_id)
{
	size_t at, len, need;
	char *block = zenk_tail_memo.block;

	if (block && zenk_tail_memo.request_id_len == ZSTR_LEN(request_id)
		&& zenk_tail_memo.site_path_len == ZSTR_LEN(site_path)
		&& memcmp(block + ZSTR_LEN(site_path), ZSTR_VAL(request_id), ZSTR_LEN(request_id)) == 0
		&& memcmp(block, ZSTR_VAL(site_path), ZSTR_LEN(site_path)) == 0) {
		smart_str_appendl(json, block + ZSTR_LEN(site_path) + ZSTR_LEN(request_id), zenk_tail_memo.len);
		return;
	}
	smart_str_alloc(json, 0, 0);
	at = ZSTR_LEN(json->s);
	ZENK_JSON_KEY(json, ",\"site_path\":");
	zenk_json_string(json, ZSTR_VAL(site_path), ZSTR_LEN(site_path), ZENK_PAYLOAD_FLAGS);
	ZENK_JSON_KEY(json, ",\"request_id\":");
	zenk_json_string(json, ZSTR_VAL(request_id), ZSTR_LEN(request_id), ZENK_PAYLOAD_FLAGS);
	ZENK_JSON_KEY(json, ",\"location\":");
	len = ZSTR_LEN(json->s) - at;
	need = ZSTR_LEN(site_path) + ZSTR_LEN(request_id) + len;
	if (need > zenk_tail_memo.capacity) {
		/* Kept only when there is room for all of it: else nothing is kept
		 * and the next tail is written anew. */
		block = realloc(zenk_tail_memo.block, need);
		if (!block) {
			free(zenk_tail_memo.block);
			memset(&zenk_tail_memo, 0, sizeof(zenk_tail_memo));
			return;
		}
		zenk_tail_memo.block = block;
		zenk_tail_memo.capacity = need;
	}
	memcpy(block, ZSTR_VAL(site_path), ZSTR_LEN(site_path));
	memcpy(block + ZSTR_LEN(site_path), ZSTR_VAL(request_id), ZSTR_LEN(request_id));
	memcpy(block + ZSTR_LEN(site_path) + ZSTR_LEN(request_id), ZSTR_VAL(json->s) + at, len);
	zenk_tail_memo.site_path_len = ZSTR_LEN(site_path);
	zenk_tail_memo.request_id_len = ZSTR_LEN(request_id);
	zenk_tail_memo.len = len;
}

zend_string *zenk_payload_write_end(smart_str *json, zend_string *site_path, zend_string *request_id, zval *location,
	zend_long at)
{
	zenk_payload_write_tail(json, site_path, request_id);
	return zenk_payload_write_located(json, location, at);
}

/* The rest of a payload after its tail: the location, the date, and the text
 * the loader's encode() makes of it. */
static zend_string *zenk_payload_write_dated(smart_str *json, zend_long at);

zend_string *zenk_payload_write_located(smart_str *json, zval *location, zend_long at)
{
	zenk_json_tree(json, location, ZENK_PAYLOAD_FLAGS);
	return zenk_payload_write_dated(json, at);
}

/* The same with the location given as a file and a line: the text of
 * "file:line" is put together on the stack for the writer, with no string
 * made for it (none for a file without a name). */
zend_string *zenk_payload_write_placed(smart_str *json, zend_string *file, uint32_t line, zend_long at)
{
	char small[512], *text = small, digits[10];
	size_t length, count = 0;

	if (!file) {
		ZENK_JSON_KEY(json, "\"\"");
		return zenk_payload_write_dated(json, at);
	}
	do {
		digits[count++] = (char) ('0' + line % 10);
		line /= 10;
	} while (line);
	length = ZSTR_LEN(file);
	if (length + 1 + count > sizeof(small)) {
		text = emalloc(length + 1 + count);
	}
	memcpy(text, ZSTR_VAL(file), length);
	text[length++] = ':';
	while (count) {
		text[length++] = digits[--count];
	}
	zenk_json_string(json, text, length, ZENK_PAYLOAD_FLAGS);
	if (text != small) {
		efree(text);
	}
	return zenk_payload_write_dated(json, at);
}

static zend_string *zenk_payload_write_dated(smart_str *json, zend_long at)
{
	ZENK_JSON_KEY(json, ",\"date\":\"");
	zenk_append_date_at(json, at ? (time_t) at : zenk_now());
	ZENK_JSON_KEY(json, "\"}");
	smart_str_0(json);

	if (memchr(ZSTR_VAL(json->s), '+', ZSTR_LEN(json->s))) {
		smart_str plain = {0};
		zenk_strip_plus(&plain, ZSTR_VAL(json->s), ZSTR_LEN(json->s));
		smart_str_0(&plain);
		smart_str_free(json);
		return plain.s ? plain.s : ZSTR_EMPTY_ALLOC();
	}
	return json->s;
}

zend_string *zenk_payload_parts_json(zval *type, zval *name, zval *data, zend_string *site_path,
	zend_string *request_id, zval *location, zend_long at)
{
	smart_str json = {0};

	zenk_payload_write_start(&json, type, name);
	zenk_payload_write_value(&json, data);
	return zenk_payload_write_end(&json, site_path, request_id, location, at);
}

/* {{{ zenk_caller_location(string $skipFile, array $skipFolders, int $limit): string
 * "file:line" of the first frame of the calling code's backtrace (as
 * debug_backtrace() would list it, at most $limit frames) whose file is not
 * $skipFile and holds none of $skipFolders; "" when there is none. */
PHP_FUNCTION(zenk_caller_location)
{
	zend_string *skip_file, *location;
	HashTable *skip_folders;
	zend_long limit;
	zend_execute_data *call;

	ZEND_PARSE_PARAMETERS_START(3, 3)
		Z_PARAM_STR(skip_file)
		Z_PARAM_ARRAY_HT(skip_folders)
		Z_PARAM_LONG(limit)
	ZEND_PARSE_PARAMETERS_END();

	call = EG(current_execute_data);
	if (call) {
		call = call->prev_execute_data; /* this function's own frame */
	}
	location = zenk_first_caller(call, skip_file, skip_folders, limit, 0);
	if (location) {
		RETURN_NEW_STR(location);
	}
	RETURN_EMPTY_STRING();
}
/* }}} */

/* ---- the loader's start ---------------------------------------------------
 *
 * zenk_loader_boot() does the dump loader's boot() work for a command or a
 * FastCGI page: a request id, the start time, the API port, the settings of
 * config/zenk.json, the API secret, the site's folder and which frameworks it
 * holds. What is the same for every request of a process (where the
 * configuration folders are) is worked out once; the files are read again
 * only when a stat shows they changed, and zenk.json is decoded only then. */
#define ZENK_MAX_FOLDERS 8

static struct {
	pid_t pid; /* the process the folders and random bytes belong to */
	zend_string *folders[ZENK_MAX_FOLDERS]; /* persistent, each ending in '/' */
	int folder_count;
	/* What zenk.json said, for the entry and read it came from. */
	const zenk_cached_file_entry *config_entry;
	zend_ulong config_version;
	int has_port;
	zend_long config_port;
	int dumps;
	int show_in_page;
	int watch_cli;
	unsigned char random[512];
	size_t random_left;
	/* The request whose start read the settings (zenk_folder_memo_request),
	 * 0 for none: a page asks twice at its start (deferrable, then boot), and
	 * the second asks the file cache again for nothing. */
	uint32_t settings_request;
} zenk_loader = {0};

static void zenk_loader_forget(void)
{
	int i;
	for (i = 0; i < zenk_loader.folder_count; i++) {
		zend_string_release(zenk_loader.folders[i]);
	}
	zenk_loader.folder_count = 0;
	zenk_loader.config_entry = NULL;
	zenk_loader.random_left = 0;
	zenk_loader.settings_request = 0;
	zenk_loader.pid = 0;
}

/* What trim() takes off both ends. */
static int zenk_is_blank(char c)
{
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\0';
}

/* The text an internal function without arguments returns, or "". */
static void zenk_call_text(const char *function, smart_str *out)
{
	zval name, result;
	ZVAL_STRING(&name, function);
	if (call_user_function(NULL, NULL, &name, &result, 0, NULL) == SUCCESS) {
		if (Z_TYPE(result) == IS_STRING) {
			smart_str_append(out, Z_STR(result));
		}
		zval_ptr_dtor(&result);
	}
	zval_ptr_dtor(&name);
}

static void zenk_add_folder(const char *path, size_t len)
{
	if (zenk_loader.folder_count < ZENK_MAX_FOLDERS) {
		zend_string *folder = zend_string_alloc(len + 1, 1);
		memcpy(ZSTR_VAL(folder), path, len);
		ZSTR_VAL(folder)[len] = '/';
		ZSTR_VAL(folder)[len + 1] = '\0';
		zenk_loader.folders[zenk_loader.folder_count++] = folder;
	}
}

/* The loader's configFiles() folders: beside a php.ini Zenk wrote
 * ({base}/config/php/NN/php.ini), then the user's data folder. */
static void zenk_find_folders(void)
{
	smart_str inis = {0};
	const char *data, *home;

	zenk_call_text("php_ini_loaded_file", &inis);
	smart_str_appendc(&inis, ',');
	zenk_call_text("php_ini_scanned_files", &inis);
	smart_str_0(&inis);
	if (zend_memnstr(ZSTR_VAL(inis.s), "/php/", 5, ZSTR_VAL(inis.s) + ZSTR_LEN(inis.s))) {
		char *cursor = ZSTR_VAL(inis.s);
		for (;;) {
			char *comma = strchr(cursor, ',');
			size_t len = comma ? (size_t) (comma - cursor) : strlen(cursor);
			char *start = cursor;
			/* trim() */
			while (len > 0 && zenk_is_blank(*start)) {
				start++;
				len--;
			}
			while (len > 0 && zenk_is_blank(start[len - 1])) {
				len--;
			}
			if (len > 0 && zend_memnstr(start, "/php/", 5, start + len)) {
				char path[MAXPATHLEN];
				size_t up;
				zend_string *base;
				if (len < sizeof(path)) {
					memcpy(path, start, len);
					path[len] = '\0';
					up = zend_dirname(path, len);
					up = zend_dirname(path, up);
					base = php_basename(path, up, NULL, 0);
					if (zend_string_equals_literal(base, "php")) {
						up = zend_dirname(path, up);
						zenk_add_folder(path, up);
					}
					zend_string_release(base);
				}
			}
			if (!comma) {
				break;
			}
			cursor = comma + 1;
		}
	}
	smart_str_free(&inis);
	data = getenv("XDG_DATA_HOME");
	if (data && *data) {
		smart_str folder = {0};
		smart_str_appends(&folder, data);
		smart_str_appends(&folder, "/Zenk/config");
		smart_str_0(&folder);
		zenk_add_folder(ZSTR_VAL(folder.s), ZSTR_LEN(folder.s));
		smart_str_free(&folder);
	} else {
		smart_str folder = {0};
		home = getenv("HOME");
		smart_str_appends(&folder, home ? home : "");
		smart_str_appends(&folder, "/.local/share/Zenk/config");
		smart_str_0(&folder);
		zenk_add_folder(ZSTR_VAL(folder.s), ZSTR_LEN(folder.s));
		smart_str_free(&folder);
	}
}

/* A file in `folder` as zenk_cache_get() gives it, without its stat while the
 * folder's watch has reported nothing since the file was proven (the loader's
 * files are read on every request; a change shows on the next one all the same).
 * A file that is a link is proven by its stat every time. */
static zenk_cached_file_entry *zenk_cache_get_in(const char *folder, size_t folder_len, const char *path, size_t path_len,
	zend_long max_bytes)
{
	zenk_cached_file_entry *entry = zenk_file_cache_ready ? zend_hash_str_find_ptr(&zenk_file_cache, path, path_len) : NULL;
	zend_ulong watched;
	struct stat st;

	zenk_watch_refresh();
	if (entry && entry->limit == max_bytes && zenk_watch_proven(entry->watched)) {
		return entry;
	}
	watched = zenk_watch_prove(folder, folder_len, 1);
	entry = zenk_cache_get(path, path_len, max_bytes);
	entry->watched = watched && (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) ? watched : 0;
	return entry;
}

/* The first of the configuration folders' `name` files that can be read. */
static zenk_cached_file_entry *zenk_config_file(const char *name, zend_long max_bytes)
{
	int i;
	for (i = 0; i < zenk_loader.folder_count; i++) {
		char path[MAXPATHLEN];
		zenk_cached_file_entry *entry;
		size_t folder = ZSTR_LEN(zenk_loader.folders[i]), file = strlen(name);
		if (folder + file >= sizeof(path)) {
			continue;
		}
		memcpy(path, ZSTR_VAL(zenk_loader.folders[i]), folder);
		memcpy(path + folder, name, file + 1);
		/* The folders end with their "/". */
		entry = zenk_cache_get_in(ZSTR_VAL(zenk_loader.folders[i]), folder - 1, path, folder + file, max_bytes);
		if (entry->content) {
			return entry;
		}
	}
	return NULL;
}

/* The loader's readConfig() and what boot() takes from it. */
static void zenk_read_settings(void)
{
	zenk_cached_file_entry *entry;
	zval config, *item;

	if (zenk_loader.settings_request != 0 && zenk_loader.settings_request == zenk_folder_memo_request) {
		return;
	}
	zenk_loader.settings_request = zenk_folder_memo_request;
	entry = zenk_config_file("zenk.json", 1048576);

	if (entry && entry == zenk_loader.config_entry && entry->version == zenk_loader.config_version) {
		return;
	}
	zenk_loader.config_entry = entry;
	zenk_loader.config_version = entry ? entry->version : 0;
	zenk_loader.has_port = 0;
	zenk_loader.config_port = 0;
	zenk_loader.dumps = 0;
	zenk_loader.show_in_page = 0;
	zenk_loader.watch_cli = 0;
	if (!entry) {
		return;
	}
	ZVAL_UNDEF(&config);
	if (php_json_decode_ex(&config, ZSTR_VAL(entry->content), ZSTR_LEN(entry->content), PHP_JSON_OBJECT_AS_ARRAY, 512) == FAILURE
		|| Z_TYPE(config) != IS_ARRAY) {
		zval_ptr_dtor(&config);
		return;
	}
	item = zend_hash_str_find(Z_ARRVAL(config), "apiPort", sizeof("apiPort") - 1);
	if (item && Z_TYPE_P(item) != IS_NULL) {
		zenk_loader.has_port = 1;
		zenk_loader.config_port = zval_get_long(item);
	}
	/* Capture is on only when the file says true, as the application reads it. */
	item = zend_hash_str_find(Z_ARRVAL(config), "dumps", sizeof("dumps") - 1);
	zenk_loader.dumps = item && Z_TYPE_P(item) == IS_TRUE;
	item = zend_hash_str_find(Z_ARRVAL(config), "showDumpsInPage", sizeof("showDumpsInPage") - 1);
	zenk_loader.show_in_page = item && Z_TYPE_P(item) == IS_TRUE;
	item = zend_hash_str_find(Z_ARRVAL(config), "watchViaCLI", sizeof("watchViaCLI") - 1);
	zenk_loader.watch_cli = item && Z_TYPE_P(item) == IS_TRUE;
	zval_ptr_dtor(&config);
}

/* PHP's idea of a true string: neither "" nor "0". */
static int zenk_truthy(const char *text)
{
	return text && *text && !(text[0] == '0' && text[1] == '\0');
}

static int zenk_cfg_truthy(const char *name, size_t len, zval **value)
{
	*value = cfg_get_entry(name, len);
	return *value && zend_is_true(*value);
}

/* 16 hexadecimal digits from the system's random source, read a page ahead. */
static int zenk_request_id(char *out)
{
	static const char hex[] = "0123456789abcdef";
	int i;

	if (zenk_loader.random_left < 8) {
		size_t have = 0;
		while (have < sizeof(zenk_loader.random)) {
			ssize_t n = getrandom(zenk_loader.random + have, sizeof(zenk_loader.random) - have, 0);
			if (n < 0 && errno == EINTR) {
				continue;
			}
			if (n <= 0) {
				return 0;
			}
			have += (size_t) n;
		}
		zenk_loader.random_left = sizeof(zenk_loader.random);
	}
	for (i = 0; i < 8; i++) {
		unsigned char byte = zenk_loader.random[sizeof(zenk_loader.random) - zenk_loader.random_left + i];
		out[2 * i] = hex[byte >> 4];
		out[2 * i + 1] = hex[byte & 15];
	}
	/* Each byte is used once. */
	memset(zenk_loader.random + sizeof(zenk_loader.random) - zenk_loader.random_left, 0, 8);
	zenk_loader.random_left -= 8;
	out[16] = '\0';
	return 1;
}

/* Which framework a site's folder shows, kept per site while the watches of
 * the site's folder and of its public/ report nothing. */
typedef struct {
	zend_ulong watched;
	zend_bool torvane;
	zend_bool wordpress;
} zenk_site_kind;

static HashTable zenk_site_kinds;
static int zenk_site_kinds_ready = 0;
#define ZENK_MAX_SITE_KINDS 256

static void zenk_site_kind_dtor(zval *zv)
{
	pefree(Z_PTR_P(zv), 1);
}

/* A marker file is there; `*link` is set when it, or what leads to it inside the
 * site, is a link (its target's changes are not reported). */
static int zenk_marker(const char *site, size_t len, const char *name, int regular, int *link)
{
	char path[MAXPATHLEN];
	struct stat st;
	size_t name_len = strlen(name);

	if (len + name_len >= sizeof(path)) {
		*link = 1;
		return 0;
	}
	memcpy(path, site, len);
	memcpy(path + len, name, name_len + 1);
	if (lstat(path, &st) != 0) {
		return 0;
	}
	if (S_ISLNK(st.st_mode)) {
		*link = 1;
		if (stat(path, &st) != 0) {
			return 0;
		}
	}
	return regular ? S_ISREG(st.st_mode) : 1;
}

static void zenk_site_markers(const char *site, size_t len, int *torvane, int *wordpress)
{
	zenk_site_kind *kind;
	zend_ulong watched;
	int link = 0;

	if (!zenk_site_kinds_ready) {
		zend_hash_init(&zenk_site_kinds, 8, NULL, zenk_site_kind_dtor, 1);
		zenk_site_kinds_ready = 1;
	}
	zenk_watch_refresh();
	kind = zend_hash_str_find_ptr(&zenk_site_kinds, site, len);
	if (kind && zenk_watch_proven(kind->watched)) {
		*torvane = kind->torvane;
		*wordpress = kind->wordpress;
		return;
	}
	/* The watches go in before the stats they stand for. public/ is watched
	 * when it is a folder; when it is missing, its creation is reported in the
	 * site's folder. */
	watched = zenk_watch_prove(site, len, 0);
	if (watched) {
		char public_path[MAXPATHLEN];
		struct stat st;
		if (len + sizeof("/public") > sizeof(public_path)) {
			watched = 0;
		} else {
			memcpy(public_path, site, len);
			memcpy(public_path + len, "/public", sizeof("/public"));
			if (lstat(public_path, &st) == 0) {
				watched = S_ISDIR(st.st_mode) ? zenk_watch_prove(public_path, len + sizeof("/public") - 1, 0) : 0;
			}
		}
	}
	*torvane = zenk_marker(site, len, "/public/index.php", 1, &link) && zenk_marker(site, len, "/ostrel", 0, &link);
	*wordpress = zenk_marker(site, len, "/wp-config.php", 1, &link) || zenk_marker(site, len, "/wp-config-sample.php", 1, &link);
	if (!kind) {
		if (zend_hash_num_elements(&zenk_site_kinds) >= ZENK_MAX_SITE_KINDS) {
			zend_hash_clean(&zenk_site_kinds);
		}
		kind = pemalloc(sizeof(*kind), 1);
		zend_hash_str_add_new_ptr(&zenk_site_kinds, site, len, kind);
	}
	kind->watched = link ? 0 : watched;
	kind->torvane = (zend_bool) *torvane;
	kind->wordpress = (zend_bool) *wordpress;
}

/* The folders and random bytes belong to the process that found them. */
static void zenk_loader_for_this_process(void)
{
	if (zenk_loader.pid != zenk_getpid()) {
		/* A forked child draws its own random bytes. */
		zenk_loader_forget();
		zenk_loader.pid = zenk_getpid();
		zenk_find_folders();
	}
}

/* {{{ zenk_loader_deferrable(): bool
 * Whether the dump loader can leave everything until a dump asks for it: a FastCGI
 * page whose settings say capture is off, i.e. the opposite of what
 * zenk_loader_boot() gives as "capturing" there, without the rest of its work.
 * Commands never defer. */
PHP_FUNCTION(zenk_loader_deferrable)
{
	const char *sapi = sapi_module.name;

	ZEND_PARSE_PARAMETERS_NONE();

	if (strcmp(sapi, "fpm-fcgi") != 0 && strcmp(sapi, "cgi-fcgi") != 0) {
		RETURN_FALSE;
	}
	zenk_loader_for_this_process();
	zenk_read_settings();
	RETURN_BOOL(!zenk_loader.dumps);
}
/* }}} */

/* {{{ zenk_loader_boot(string $frontController): ?array
 * [requestId, started, web, port, showInPage, capturing, sitePath, torvane,
 *  wordpress, secret] for a command or a FastCGI page; null for other
 * servers, whose server values only $_SERVER holds. */
static void zenk_boot_values(zend_string *front_controller, zval *return_value);

PHP_FUNCTION(zenk_loader_boot)
{
	zend_string *front_controller;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_STR(front_controller)
	ZEND_PARSE_PARAMETERS_END();

	zenk_boot_values(front_controller, return_value);
}
/* }}} */

static void zenk_boot_values(zend_string *front_controller, zval *return_value)
{
	const char *sapi = sapi_module.name;
	int web, fastcgi, cli = 0, capturing;
	zend_long port;
	char id[17];
	struct timeval now;
	const char *env;
	zval *cfg;
	zval site;
	int torvane = 0, wordpress = 0;
	zenk_cached_file_entry *secret_file;

	web = strcmp(sapi, "cli") != 0 && strcmp(sapi, "phpdbg") != 0;
	fastcgi = strcmp(sapi, "fpm-fcgi") == 0 || strcmp(sapi, "cgi-fcgi") == 0;
	if (web && !fastcgi) {
		RETURN_NULL();
	}
	gettimeofday(&now, NULL);
	zenk_loader_for_this_process();
	if (!zenk_request_id(id)) {
		RETURN_NULL();
	}
	zenk_read_settings();

	/* getenv('ZENK_API_PORT') ?: get_cfg_var('zenk_api_port') ?: (apiPort ?? 2304) */
	env = getenv("ZENK_API_PORT");
	if (zenk_truthy(env)) {
		zval text;
		ZVAL_STRING(&text, env);
		port = zval_get_long(&text);
		zval_ptr_dtor(&text);
	} else if (zenk_cfg_truthy("zenk_api_port", sizeof("zenk_api_port") - 1, &cfg)) {
		port = zval_get_long(cfg);
	} else {
		port = zenk_loader.has_port ? zenk_loader.config_port : 2304;
	}
	env = getenv("ZENK_CAPTURE_CLI");
	cli = zenk_loader.watch_cli || (env && strcmp(env, "1") == 0)
		|| zenk_cfg_truthy("zenk_capture_cli", sizeof("zenk_capture_cli") - 1, &cfg);
	capturing = zenk_loader.dumps && (web || cli);

	/* The site: none yet for Zenk's front controller (it tells later), the
	 * served folder (above a public/) for other pages, the working folder
	 * for commands. */
	ZVAL_EMPTY_STRING(&site);
	if (web) {
		zval script, root;
		zenk_server_value(&script, "SCRIPT_FILENAME", sizeof("SCRIPT_FILENAME") - 1, "");
		if (!zend_string_equals(Z_STR(script), front_controller)) {
			zenk_server_value(&root, "DOCUMENT_ROOT", sizeof("DOCUMENT_ROOT") - 1, "");
			if (Z_STRLEN(root) == 0) {
				char cwd[MAXPATHLEN];
				if (VCWD_GETCWD(cwd, sizeof(cwd))) {
					ZVAL_STRING(&site, cwd);
				}
			} else {
				size_t len = Z_STRLEN(root);
				zend_string *base;
				while (len > 0 && Z_STRVAL(root)[len - 1] == '/') {
					len--;
				}
				base = php_basename(Z_STRVAL(root), len, NULL, 0);
				if (zend_string_equals_literal(base, "public")) {
					zend_string *up = zend_string_init(Z_STRVAL(root), len, 0);
					ZSTR_LEN(up) = zend_dirname(ZSTR_VAL(up), len);
					ZSTR_VAL(up)[ZSTR_LEN(up)] = '\0';
					ZVAL_STR(&site, up);
				} else {
					ZVAL_STRINGL(&site, Z_STRVAL(root), len);
				}
				zend_string_release(base);
			}
			zval_ptr_dtor(&root);
		}
		zval_ptr_dtor(&script);
	} else {
		char cwd[MAXPATHLEN];
		if (VCWD_GETCWD(cwd, sizeof(cwd))) {
			ZVAL_STRING(&site, cwd);
		}
	}
	if (capturing && Z_STRLEN(site) > 0) {
		zenk_site_markers(Z_STRVAL(site), Z_STRLEN(site), &torvane, &wordpress);
	}

	array_init_size(return_value, 10);
	add_next_index_stringl(return_value, id, 16);
	add_next_index_double(return_value, (double) (now.tv_sec + now.tv_usec / 1000000.00));
	add_next_index_bool(return_value, web);
	add_next_index_long(return_value, port);
	add_next_index_bool(return_value, zenk_loader.show_in_page);
	add_next_index_bool(return_value, capturing);
	add_next_index_zval(return_value, &site);
	add_next_index_bool(return_value, torvane);
	add_next_index_bool(return_value, wordpress);
	/* The secret: 64 hexadecimal characters in config/api-secret, or "". */
	secret_file = zenk_config_file("api-secret", 128);
	if (secret_file) {
		const char *text = ZSTR_VAL(secret_file->content);
		size_t len = ZSTR_LEN(secret_file->content);
		zend_string *candidate;
		while (len > 0 && zenk_is_blank(*text)) {
			text++;
			len--;
		}
		while (len > 0 && zenk_is_blank(text[len - 1])) {
			len--;
		}
		candidate = zend_string_init(text, len, 0);
		if (zenk_is_secret(candidate)) {
			add_next_index_str(return_value, candidate);
		} else {
			zend_string_release(candidate);
			add_next_index_stringl(return_value, "", 0);
		}
	} else {
		add_next_index_stringl(return_value, "", 0);
	}
}

/* ---- a page's capture run from here --------------------------------------
 *
 * For a plain FastCGI page (a site's own script, no framework the loader
 * attaches to, dumps shown in Zenk only) the extension runs the whole of the
 * loader's work for the request itself, its state kept here rather than in
 * the loader's static properties: the start (zenk_loader_start), dump()'s
 * values (zenk_loader_dump), PHP's warnings (zenk_loader_error), the
 * statements the extension records and the last batch after the visitor has
 * the page (zenk_loader_finish). The loader's classes are then not declared
 * at all; when the page needs them (dd(), say) zenk_loader_handover() gives
 * them the request's state and the loader carries on in PHP from there. The
 * payloads, their order and the batches are the ones the loader's PHP writes
 * with the extension. */
#if PHP_VERSION_ID >= 80000
#define ZENK_NATIVE_LOADER 1
#define ZENK_CHUNK_SIZE 500

static struct {
	int active;             /* this request's capture is run from here */
	int finished;           /* its last batch went out */
	zend_string *request_id, *site_path, *secret, *skip_file;
	double started;
	zend_long port, chunk;
	zval payloads;          /* a reference to the list, as zenk_observed_take() takes it */
	zval folders;           /* where a dump's caller is not looked for */
	zend_long max_depth, max_items, max_string;
} zenk_native = {0};

static void zenk_native_reset(void)
{
	if (zenk_native.request_id) {
		zend_string_release(zenk_native.request_id);
		zend_string_release(zenk_native.site_path);
		zend_string_release(zenk_native.secret);
		zend_string_release(zenk_native.skip_file);
		zval_ptr_dtor(&zenk_native.payloads);
		zval_ptr_dtor(&zenk_native.folders);
	}
	memset(&zenk_native, 0, sizeof(zenk_native));
}

/* An internal function by its name, looked up once per process in `*slot`
 * (internal functions stay where they are for the life of the process). */
static zend_function *zenk_native_function(const char *name, size_t len, zend_function **slot)
{
	if (!*slot) {
		zend_function *fn = zend_hash_str_find_ptr(CG(function_table), name, len);
		if (!fn || fn->type != ZEND_INTERNAL_FUNCTION) {
			return fn;
		}
		*slot = fn;
	}
	return *slot;
}

/* Calls a function by its name; false when there is none. An exception it
 * throws is dropped: what goes wrong in the capture never reaches the page. */
static int zenk_native_call(const char *name, size_t len, zend_function **slot, zval *retval, uint32_t count, zval *params)
{
	zend_function *fn = zenk_native_function(name, len, slot);
	ZVAL_UNDEF(retval);
	if (!fn) {
		return 0;
	}
	zend_call_known_function(fn, NULL, NULL, retval, count, params, NULL);
	if (EG(exception)) {
		zend_clear_exception();
	}
	return 1;
}
#define ZENK_CALL(name, retval, count, params) do { \
		static zend_function *zenk_function_slot = NULL; \
		zenk_native_call(name, sizeof(name) - 1, &zenk_function_slot, retval, count, params); \
	} while (0)

/* register_shutdown_function() with one of this extension's functions, without
 * the checks a callable from a script needs. */
static void zenk_native_on_shutdown(const char *name, size_t len, zend_function **slot)
{
#if PHP_VERSION_ID >= 80100
	php_shutdown_function_entry entry;
	zend_function *fn = zenk_native_function(name, len, slot);
	if (!fn || fn->type != ZEND_INTERNAL_FUNCTION) {
		return;
	}
	memset(&entry, 0, sizeof(entry));
	entry.fci.size = sizeof(entry.fci);
	ZVAL_STRINGL(&entry.fci.function_name, name, len);
	entry.fci_cache.function_handler = fn;
	append_user_shutdown_function(&entry);
#else
	zval function, retval;
	(void) slot;
	ZVAL_STRINGL(&function, name, len);
	ZENK_CALL("register_shutdown_function", &retval, 1, &function);
	zval_ptr_dtor(&retval);
	zval_ptr_dtor(&function);
#endif
}

static HashTable *zenk_native_list(void)
{
	return Z_ARRVAL_P(Z_REFVAL(zenk_native.payloads));
}

/* What the extension recorded since it was last asked, as payloads. */
static void zenk_native_take_observed(void)
{
	zval params[3], retval;
	ZVAL_COPY_VALUE(&params[0], &zenk_native.payloads);
	ZVAL_STR(&params[1], zenk_native.site_path);
	ZVAL_STR(&params[2], zenk_native.request_id);
	ZENK_CALL("zenk_observed_take", &retval, 3, params);
	zval_ptr_dtor(&retval);
}

static double zenk_native_now(void)
{
	struct timeval now;
	gettimeofday(&now, NULL);
	return (double) (now.tv_sec + now.tv_usec / 1000000.00);
}

/* One batch to the API: the payloads gathered so far, the envelope and, when
 * asked, the page's Request table. With `records` it goes as records, else as
 * JSON to "/payloads". */
static void zenk_native_send(int final, double end, int request_table, int records)
{
	zval params[17], retval;
	zval list;

	zenk_native_take_observed();
	zenk_native.chunk++;
	ZVAL_COPY(&list, Z_REFVAL(zenk_native.payloads));
	zval_ptr_dtor(Z_REFVAL(zenk_native.payloads));
	array_init(Z_REFVAL(zenk_native.payloads));
	if (ZSTR_LEN(zenk_native.secret) == 0) {
		zval_ptr_dtor(&list);
		return;
	}
	ZVAL_LONG(&params[0], zenk_native.port);
	ZVAL_STR(&params[1], zenk_native.secret);
	ZVAL_STR(&params[2], zenk_native.request_id);
	ZVAL_COPY_VALUE(&params[3], &list);
	ZVAL_STRINGL(&params[4], "web", 3);
	ZVAL_BOOL(&params[5], final);
	ZVAL_LONG(&params[6], zenk_native.chunk);
	ZVAL_STR(&params[7], zenk_native.site_path);
	ZVAL_DOUBLE(&params[8], zenk_native.started);
	ZVAL_DOUBLE(&params[9], end);
	ZVAL_NULL(&params[10]);
	ZVAL_NULL(&params[11]);
	ZVAL_NULL(&params[12]);
	ZVAL_NULL(&params[13]);
	ZVAL_BOOL(&params[14], request_table);
	ZVAL_FALSE(&params[15]);
	ZVAL_BOOL(&params[16], records);
	ZENK_CALL("zenk_send_batch", &retval, 17, params);
	zval_ptr_dtor(&retval);
	zval_ptr_dtor(&params[4]);
	zval_ptr_dtor(&list);
}

static void zenk_native_added(void)
{
	if (zend_hash_num_elements(zenk_native_list()) >= ZENK_CHUNK_SIZE) {
		zenk_native_send(0, zenk_native_now(), 0, 1);
	}
}

/* The loader's add(): a payload after the statements recorded before it. */
static void zenk_native_add(const char *type, const char *name, zval *data, zval *location)
{
	zval type_value, name_value, payload;

	if (!zenk_native.active || zenk_native.finished) {
		return;
	}
	zenk_native_take_observed();
	ZVAL_STRING(&type_value, type);
	ZVAL_STRING(&name_value, name);
	ZVAL_STR(&payload, zenk_payload_parts_json(&type_value, &name_value, data, zenk_native.site_path,
		zenk_native.request_id, location, 0));
	zval_ptr_dtor(&type_value);
	zval_ptr_dtor(&name_value);
	zend_hash_next_index_insert_new(zenk_native_list(), &payload);
	zenk_native_added();
}

/* ZenkDumper::limits(): a php.ini value of digits above 0, else the fallback. */
static zend_long zenk_dump_limit(const char *name, size_t len, zend_long fallback)
{
	zval *value = cfg_get_entry(name, len);
	const char *c;
	zend_long number;

	if (!value || Z_TYPE_P(value) != IS_STRING || Z_STRLEN_P(value) == 0) {
		return fallback;
	}
	for (c = Z_STRVAL_P(value); *c; c++) {
		if (*c < '0' || *c > '9') {
			return fallback;
		}
	}
	if ((size_t) (c - Z_STRVAL_P(value)) != Z_STRLEN_P(value)) {
		return fallback;
	}
	number = ZEND_STRTOL(Z_STRVAL_P(value), NULL, 10);
	return number > 0 ? number : fallback;
}

/* {{{ zenk_loader_start(string $skipFile, string $frontController, array $packageFolders, array $frameworkFolders): array|bool|null
 * true when the extension runs this page's capture itself (see above); false
 * when the loader can wait for a dump (see zenk_loader_deferrable); otherwise
 * what zenk_loader_boot() gives, for the loader to start with. */
PHP_FUNCTION(zenk_loader_start)
{
	zend_string *skip_file, *front_controller;
	zval *package_folders, *framework_folders, *item;
	zval params[2], retval;
	HashTable *boot;
	static zend_function *observed_take = NULL;
	/* php.ini's values, the same for the life of the process. */
	static zend_long limits[3];
	static pid_t limits_pid = 0;

	ZEND_PARSE_PARAMETERS_START(4, 4)
		Z_PARAM_STR(skip_file)
		Z_PARAM_STR(front_controller)
		Z_PARAM_ARRAY(package_folders)
		Z_PARAM_ARRAY(framework_folders)
	ZEND_PARSE_PARAMETERS_END();

	if (strcmp(sapi_module.name, "fpm-fcgi") == 0 || strcmp(sapi_module.name, "cgi-fcgi") == 0) {
		zenk_loader_for_this_process();
		zenk_read_settings();
		if (!zenk_loader.dumps) {
			RETURN_FALSE;
		}
	}
	zenk_boot_values(front_controller, return_value);
	if (Z_TYPE_P(return_value) != IS_ARRAY || zenk_native.active) {
		return;
	}
	boot = Z_ARRVAL_P(return_value);
	/* [requestId, started, web, port, showInPage, capturing, sitePath, torvane, wordpress, secret]:
	 * a page (FastCGI here) that captures, shows its dumps in Zenk only, is not
	 * Zenk's front controller (the site is known) and runs no framework the
	 * loader attaches to. With another error handler already set the loader's
	 * own wraps it, which is left to the loader. */
	if (!zend_is_true(zend_hash_index_find(boot, 2)) || zend_is_true(zend_hash_index_find(boot, 4))
		|| !zend_is_true(zend_hash_index_find(boot, 5)) || Z_STRLEN_P(zend_hash_index_find(boot, 6)) == 0
		|| zend_is_true(zend_hash_index_find(boot, 7)) || zend_is_true(zend_hash_index_find(boot, 8))
		|| Z_TYPE(EG(user_error_handler)) != IS_UNDEF
		|| !zenk_native_function("zenk_observed_take", sizeof("zenk_observed_take") - 1, &observed_take)) {
		return;
	}
	/* The statements and outgoing calls of the page, as the loader asks for them. */
	ZVAL_STR(&params[0], skip_file);
	ZVAL_COPY_VALUE(&params[1], package_folders);
	{
		zval args[3];
		ZVAL_COPY_VALUE(&args[0], &params[0]);
		ZVAL_COPY_VALUE(&args[1], &params[1]);
		ZVAL_STRINGL(&args[2], "zenk_loader_observed_full", sizeof("zenk_loader_observed_full") - 1);
		ZENK_CALL("zenk_observe", &retval, 3, args);
		zval_ptr_dtor(&args[2]);
	}
	if (Z_TYPE(retval) != IS_TRUE) {
		/* The loader tells where the request's insights are read that the
		 * statements cannot be listed. */
		zval_ptr_dtor(&retval);
		return;
	}

	zenk_native_reset();
	item = zend_hash_index_find(boot, 0);
	zenk_native.request_id = zend_string_copy(Z_STR_P(item));
	zenk_native.started = zval_get_double(zend_hash_index_find(boot, 1));
	zenk_native.port = zval_get_long(zend_hash_index_find(boot, 3));
	zenk_native.site_path = zend_string_copy(Z_STR_P(zend_hash_index_find(boot, 6)));
	zenk_native.secret = zend_string_copy(Z_STR_P(zend_hash_index_find(boot, 9)));
	zenk_native.skip_file = zend_string_copy(skip_file);
	ZVAL_COPY(&zenk_native.folders, framework_folders);
	{
		zval list;
		array_init(&list);
		ZVAL_NEW_REF(&zenk_native.payloads, &list);
	}
	if (limits_pid != zenk_getpid()) {
		limits[0] = zenk_dump_limit("zenk_dump_max_depth", sizeof("zenk_dump_max_depth") - 1, 10);
		limits[1] = zenk_dump_limit("zenk_dump_max_items", sizeof("zenk_dump_max_items") - 1, 250);
		limits[2] = zenk_dump_limit("zenk_dump_max_string", sizeof("zenk_dump_max_string") - 1, 10000);
		limits_pid = zenk_getpid();
	}
	zenk_native.max_depth = limits[0];
	zenk_native.max_items = limits[1];
	zenk_native.max_string = limits[2];
	zenk_native.active = 1;

	/* PHP's warnings and errors; the last batch from a shutdown function that
	 * registers it, so that it runs after the page's own shutdown functions. */
	/* set_error_handler('zenk_loader_error') where no handler was set before. */
	zend_stack_push(&EG(user_error_handlers_error_reporting), &EG(user_error_handler_error_reporting));
	zend_stack_push(&EG(user_error_handlers), &EG(user_error_handler));
	ZVAL_STRINGL(&EG(user_error_handler), "zenk_loader_error", sizeof("zenk_loader_error") - 1);
	EG(user_error_handler_error_reporting) = E_ALL;
	{
		static zend_function *shutdown = NULL;
		zenk_native_on_shutdown("zenk_loader_shutdown", sizeof("zenk_loader_shutdown") - 1, &shutdown);
	}

	zval_ptr_dtor(return_value);
	RETURN_TRUE;
}
/* }}} */

/* {{{ zenk_loader_dump(array $values): bool
 * dump()'s values while the extension runs the capture: each one's payload,
 * placed where the page's own code called dump(); false when the loader is to
 * take them. */
PHP_FUNCTION(zenk_loader_dump)
{
	HashTable *values;
	zval *value;
	zend_string *location;
	zend_execute_data *call;

	ZEND_PARSE_PARAMETERS_START(1, 1)
		Z_PARAM_ARRAY_HT(values)
	ZEND_PARSE_PARAMETERS_END();

	if (!zenk_native.active) {
		RETURN_FALSE;
	}
	if (zenk_native.finished) {
		/* The loader writes nothing once its last batch went out. */
		RETURN_TRUE;
	}
	/* From dump()'s own frame, one frame nearer than the loader looks from:
	 * the same frames within the loader's limit. */
	call = EG(current_execute_data) ? EG(current_execute_data)->prev_execute_data : NULL;
	location = zenk_first_caller(call, zenk_native.skip_file, Z_ARRVAL(zenk_native.folders), 59, 0);
	if (!location) {
		location = ZSTR_EMPTY_ALLOC();
	}
	ZEND_HASH_FOREACH_VAL(values, value) {
		zval payload;
		zend_long budget = 4096;
		time_t when = zenk_now();
		ZVAL_DEREF(value);
		if (zenk_value_is_fixed(value, 0, &budget)) {
			/* Written when the batch goes out, after the visitor has the page
			 * (see zenk_dump_payload's $later). */
			zval item;
			array_init_size(&payload, 9);
			zend_hash_real_init_packed(Z_ARRVAL(payload));
			ZEND_HASH_FILL_PACKED(Z_ARRVAL(payload)) {
				Z_TRY_ADDREF_P(value);
				ZEND_HASH_FILL_ADD(value);
				ZVAL_FALSE(&item);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, location);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, zenk_native.site_path);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_STR_COPY(&item, zenk_native.request_id);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, zenk_native.max_depth);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, zenk_native.max_items);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, zenk_native.max_string);
				ZEND_HASH_FILL_ADD(&item);
				ZVAL_LONG(&item, (zend_long) when);
				ZEND_HASH_FILL_ADD(&item);
			} ZEND_HASH_FILL_END();
		} else {
			smart_str text = {0};
			ZVAL_STR(&payload, zenk_dump_payload_json(value, 0, location, zenk_native.site_path,
				zenk_native.request_id, zenk_native.max_depth, zenk_native.max_items, zenk_native.max_string, when, &text));
			smart_str_free(&text);
		}
		zend_hash_next_index_insert_new(zenk_native_list(), &payload);
		zenk_native_added();
		if (!zenk_native.active) {
			break;
		}
	} ZEND_HASH_FOREACH_END();
	zend_string_release(location);
	RETURN_TRUE;
}
/* }}} */

static const char *zenk_level_name(zend_long level)
{
	switch (level) {
	case E_WARNING: case E_USER_WARNING: case E_CORE_WARNING: case E_COMPILE_WARNING:
		return "warning";
	case E_NOTICE: case E_USER_NOTICE:
		return "notice";
	case E_DEPRECATED: case E_USER_DEPRECATED:
		return "deprecated";
	default:
		return "error";
	}
}

/* "file:line" as the loader's PHP puts it together. */
static void zenk_native_place(zval *out, zval *file, zval *line)
{
	zend_string *f = zval_get_string(file), *l = zval_get_string(line);
	ZVAL_STR(out, zend_string_concat3(ZSTR_VAL(f), ZSTR_LEN(f), ":", 1, ZSTR_VAL(l), ZSTR_LEN(l)));
	zend_string_release(f);
	zend_string_release(l);
}

/* {{{ zenk_loader_error(int $level, string $message, string $file = '', int $line = 0): bool
 * The capture's error handler: the warning or error as a "log" payload, and
 * PHP's own handling after it. */
PHP_FUNCTION(zenk_loader_error)
{
	zval *level, *message, *file = NULL, *line = NULL;
	zval empty, zero;

	ZEND_PARSE_PARAMETERS_START(2, 4)
		Z_PARAM_ZVAL(level)
		Z_PARAM_ZVAL(message)
		Z_PARAM_OPTIONAL
		Z_PARAM_ZVAL(file)
		Z_PARAM_ZVAL(line)
	ZEND_PARSE_PARAMETERS_END();

	ZVAL_EMPTY_STRING(&empty);
	ZVAL_LONG(&zero, 0);
	if (zenk_native.active && (EG(error_reporting) & zval_get_long(level))) {
		zval data, location;
		array_init_size(&data, 2);
		add_assoc_string(&data, "level", (char *) zenk_level_name(zval_get_long(level)));
		add_assoc_str(&data, "message", zval_get_string(message));
		zenk_native_place(&location, file ? file : &empty, line ? line : &zero);
		zenk_native_add("log", "log", &data, &location);
		zval_ptr_dtor(&data);
		zval_ptr_dtor(&location);
	}
	RETURN_FALSE;
}
/* }}} */

/* {{{ zenk_loader_observed_full(): void
 * Called by the extension when many recorded statements wait. */
PHP_FUNCTION(zenk_loader_observed_full)
{
	ZEND_PARSE_PARAMETERS_NONE();

	if (!zenk_native.active) {
		return;
	}
	if (zenk_native.finished) {
		zval retval;
		ZENK_CALL("zenk_observed", &retval, 0, NULL);
		zval_ptr_dtor(&retval);
		return;
	}
	zenk_native_take_observed();
	zenk_native_added();
}
/* }}} */

/* {{{ zenk_loader_shutdown(): void */
PHP_FUNCTION(zenk_loader_shutdown)
{
	ZEND_PARSE_PARAMETERS_NONE();

	if (zenk_native.active) {
		static zend_function *finish = NULL;
		zenk_native_on_shutdown("zenk_loader_finish", sizeof("zenk_loader_finish") - 1, &finish);
	}
}
/* }}} */

/* The name of the exception an uncaught-exception error names ("Uncaught X"), or NULL. */
static zend_string *zenk_uncaught_class(zend_string *message)
{
	const char *s = ZSTR_VAL(message), *start;
	size_t len = ZSTR_LEN(message);
	const char *end = s + len;

	if (len < sizeof("Uncaught ") - 1 || memcmp(s, "Uncaught ", sizeof("Uncaught ") - 1) != 0) {
		return NULL;
	}
	start = s + sizeof("Uncaught ") - 1;
	for (s = start; s < end && (isalnum((unsigned char) *s) || *s == '_' || *s == '\\'); s++) {
	}
	return s > start ? zend_string_init(start, (size_t) (s - start), 0) : NULL;
}

/* {{{ zenk_loader_finish(): void
 * The page's end: a fatal error as a "critical" log, the visitor given the
 * page, then the last batch with the Request table and the envelope. */
PHP_FUNCTION(zenk_loader_finish)
{
	double end;
	zval retval;

	ZEND_PARSE_PARAMETERS_NONE();

	if (!zenk_native.active || zenk_native.finished) {
		return;
	}
	if (PG(last_error_message) && (PG(last_error_type) & (E_ERROR | E_PARSE | E_CORE_ERROR | E_COMPILE_ERROR | E_USER_ERROR))
		&& (PG(last_error_type) == E_ERROR || PG(last_error_type) == E_PARSE || PG(last_error_type) == E_CORE_ERROR
			|| PG(last_error_type) == E_COMPILE_ERROR || PG(last_error_type) == E_USER_ERROR)) {
		zval data, context, location, file, line;
		zend_string *class = zenk_uncaught_class(PG(last_error_message));
		array_init(&context);
		if (class) {
			zval exception;
			array_init_size(&exception, 1);
			add_assoc_str(&exception, "class", class);
			add_assoc_zval(&context, "exception", &exception);
		}
		array_init_size(&data, 3);
		add_assoc_string(&data, "level", "critical");
		add_assoc_str(&data, "message", zend_string_copy(PG(last_error_message)));
		add_assoc_zval(&data, "context", &context);
		if (PG(last_error_file)) {
			ZVAL_STR_COPY(&file, PG(last_error_file));
		} else {
			ZVAL_EMPTY_STRING(&file);
		}
		ZVAL_LONG(&line, PG(last_error_lineno));
		zenk_native_place(&location, &file, &line);
		zenk_native_add("log", "log", &data, &location);
		zval_ptr_dtor(&data);
		zval_ptr_dtor(&location);
		zval_ptr_dtor(&file);
	}
	end = zenk_native_now();
	/* The visitor gets the page before the request is described and the
	 * payloads go out. */
	ZENK_CALL("fastcgi_finish_request", &retval, 0, NULL);
	zval_ptr_dtor(&retval);
	if (zend_hash_num_elements(zenk_native_list()) < ZENK_CHUNK_SIZE - 1) {
		zenk_native.finished = 1;
		zenk_native_send(1, end, 1, 1);
		return;
	}
	/* A Request table that fills the chunk goes the long way, which posts the
	 * full chunk first, and the envelope after it as JSON. */
	{
		zval data, method, uri, location;
		zenk_server_value(&method, "REQUEST_METHOD", sizeof("REQUEST_METHOD") - 1, "GET");
		zenk_server_value(&uri, "REQUEST_URI", sizeof("REQUEST_URI") - 1, "/");
		array_init_size(&data, 4);
		add_assoc_zval(&data, "Method", &method);
		add_assoc_zval(&data, "URI", &uri);
		add_assoc_long(&data, "Status", zenk_status());
		add_assoc_double(&data, "Duration", _php_math_round((end - zenk_native.started) * 1000.0, 2, PHP_ROUND_HALF_UP));
		ZVAL_EMPTY_STRING(&location);
		zenk_native_add("table", "Request", &data, &location);
		zval_ptr_dtor(&data);
		zval_ptr_dtor(&location);
	}
	zenk_native.finished = 1;
	zenk_native_send(1, end, 0, 0);
}
/* }}} */

/* {{{ zenk_loader_handover(): ?array
 * The request's state for the loader's PHP, which carries on from here:
 * zenk_loader_boot()'s values, then the payloads gathered, the chunks sent
 * and whether the last batch went out; null when the extension does not run
 * this request's capture. */
PHP_FUNCTION(zenk_loader_handover)
{
	zval *handler;

	ZEND_PARSE_PARAMETERS_NONE();

	if (!zenk_native.active) {
		RETURN_NULL();
	}
	zenk_native.active = 0;
	/* The loader sets its own handler: ours goes, so that nothing is reported twice. */
	handler = &EG(user_error_handler);
	if (Z_TYPE_P(handler) == IS_STRING && zend_string_equals_literal(Z_STR_P(handler), "zenk_loader_error")) {
		zval retval;
		ZENK_CALL("restore_error_handler", &retval, 0, NULL);
		zval_ptr_dtor(&retval);
	}
	array_init_size(return_value, 13);
	add_next_index_str(return_value, zend_string_copy(zenk_native.request_id));
	add_next_index_double(return_value, zenk_native.started);
	add_next_index_bool(return_value, 1);
	add_next_index_long(return_value, zenk_native.port);
	add_next_index_bool(return_value, 0);
	add_next_index_bool(return_value, 1);
	add_next_index_str(return_value, zend_string_copy(zenk_native.site_path));
	add_next_index_bool(return_value, 0);
	add_next_index_bool(return_value, 0);
	add_next_index_str(return_value, zend_string_copy(zenk_native.secret));
	Z_ADDREF_P(Z_REFVAL(zenk_native.payloads));
	add_next_index_zval(return_value, Z_REFVAL(zenk_native.payloads));
	add_next_index_long(return_value, zenk_native.chunk);
	add_next_index_bool(return_value, zenk_native.finished);
}
/* }}} */
#else
static void zenk_native_reset(void)
{
}
#endif

/* {{{ PHP_MINIT_FUNCTION */
PHP_MINIT_FUNCTION(zenk)
{
	zenk_previous_ast_process = zend_ast_process;
	zend_ast_process = imjectcb_ast_process;
	/* A child of fork() has another id; the handler goes with the module
	 * when it is unloaded. */
	pthread_atfork(NULL, NULL, zenk_forget_pid);
	zenk_front_minit();
	zenk_observe_minit();
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_MSHUTDOWN_FUNCTION */
PHP_MSHUTDOWN_FUNCTION(zenk)
{
	if (zenk_file_cache_ready) {
		zend_hash_destroy(&zenk_file_cache);
		zenk_file_cache_ready = 0;
	}
	if (zenk_site_kinds_ready) {
		zend_hash_destroy(&zenk_site_kinds);
		zenk_site_kinds_ready = 0;
	}
	zenk_observe_mshutdown();
	free(zenk_tail_memo.block);
	memset(&zenk_tail_memo, 0, sizeof(zenk_tail_memo));
	zenk_sender_stop();
	zenk_api_close();
	zenk_loader_forget();
	zenk_front_mshutdown();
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
	zenk_settle_params_filter();

	ALLOC_HASHTABLE(php_zenk_globals.asts_to_clean);
	zend_hash_init(php_zenk_globals.asts_to_clean, 8, NULL, ast_to_clean_dtor, 0);
	ALLOC_HASHTABLE(php_zenk_globals.matched_files);
	zend_hash_init(php_zenk_globals.matched_files, 8, NULL, NULL, 0);
	zenk_watch_request_begin();
	zenk_front_rinit();
	zenk_observe_rinit();
	zenk_folder_memo_request++;
	return SUCCESS;
}
/* }}} */

/* {{{ PHP_RSHUTDOWN_FUNCTION */
PHP_RSHUTDOWN_FUNCTION(zenk)
{
	/* A registration belongs to its request: a later request in the same
	 * worker that compiles the file without registering gets it unchanged. */
	zenk_clear_target();
	zenk_native_reset();
	zenk_front_rshutdown();
	zenk_observe_rshutdown();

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

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_api_post, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, port, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, request, IS_STRING, 0)
#if PHP_VERSION_ID >= 80000
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, timeout, IS_DOUBLE, 0, "0.25")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, awaitAnswer, _IS_BOOL, 0, "false")
#else
	ZEND_ARG_TYPE_INFO(0, timeout, IS_DOUBLE, 0)
	ZEND_ARG_TYPE_INFO(0, awaitAnswer, _IS_BOOL, 0)
#endif
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_cached_file, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, path, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, maxBytes, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_dump_node, 0, 4, IS_ARRAY, 0)
	ZEND_ARG_INFO(0, value)
	ZEND_ARG_TYPE_INFO(0, maxDepth, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, maxItems, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, maxString, IS_LONG, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_send_batch, 0, 16, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, port, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, secret, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, requestId, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, payloads, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, kind, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, final, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, chunk, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, sitePath, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, started, IS_DOUBLE, 0)
	ZEND_ARG_TYPE_INFO(0, end, IS_DOUBLE, 0)
	ZEND_ARG_TYPE_INFO(0, route, IS_ARRAY, 1)
	ZEND_ARG_TYPE_INFO(0, handledMs, IS_DOUBLE, 1)
	ZEND_ARG_TYPE_INFO(0, command, IS_STRING, 1)
	ZEND_ARG_TYPE_INFO(0, job, IS_ARRAY, 1)
	ZEND_ARG_TYPE_INFO(0, requestTable, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, awaitAnswer, _IS_BOOL, 0)
#if PHP_VERSION_ID >= 80000
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, records, _IS_BOOL, 0, "false")
#else
	ZEND_ARG_TYPE_INFO(0, records, _IS_BOOL, 0)
#endif
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_loader_boot, 0, 0, 1)
	ZEND_ARG_TYPE_INFO(0, frontController, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_loader_deferrable, 0, 0, _IS_BOOL, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_loader_start, 0, 0, 4)
	ZEND_ARG_TYPE_INFO(0, skipFile, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, frontController, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, packageFolders, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, frameworkFolders, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_loader_dump, 0, 1, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, values, IS_ARRAY, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_loader_error, 0, 2, _IS_BOOL, 0)
	ZEND_ARG_INFO(0, level)
	ZEND_ARG_INFO(0, message)
	ZEND_ARG_INFO(0, file)
	ZEND_ARG_INFO(0, line)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_loader_void, 0, 0, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_loader_handover, 0, 0, 0)
ZEND_END_ARG_INFO()

#if PHP_VERSION_ID >= 80000
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_MASK_EX(arginfo_zenk_dump_payload, 0, 8, MAY_BE_ARRAY | MAY_BE_STRING)
#else
ZEND_BEGIN_ARG_INFO_EX(arginfo_zenk_dump_payload, 0, 0, 8)
#endif
	ZEND_ARG_INFO(0, value)
	ZEND_ARG_TYPE_INFO(0, dd, _IS_BOOL, 0)
	ZEND_ARG_TYPE_INFO(0, location, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, sitePath, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, requestId, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, maxDepth, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, maxItems, IS_LONG, 0)
	ZEND_ARG_TYPE_INFO(0, maxString, IS_LONG, 0)
#if PHP_VERSION_ID >= 80000
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, time, IS_LONG, 1, "null")
	ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, later, _IS_BOOL, 0, "false")
#else
	ZEND_ARG_TYPE_INFO(0, time, IS_LONG, 1)
	ZEND_ARG_TYPE_INFO(0, later, _IS_BOOL, 0)
#endif
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_caller_location, 0, 3, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, skipFile, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, skipFolders, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, limit, IS_LONG, 0)
ZEND_END_ARG_INFO()

static const zend_function_entry zenk_functions[] = {
	PHP_FE(zenk_inject_cb, arginfo_zenk_inject_cb)
	PHP_FE(zenk_api_post, arginfo_zenk_api_post)
	PHP_FE(zenk_cached_file, arginfo_zenk_cached_file)
	PHP_FE(zenk_dump_node, arginfo_zenk_dump_node)
	PHP_FE(zenk_send_batch, arginfo_zenk_send_batch)
	PHP_FE(zenk_loader_boot, arginfo_zenk_loader_boot)
	PHP_FE(zenk_loader_deferrable, arginfo_zenk_loader_deferrable)
#ifdef ZENK_NATIVE_LOADER
	PHP_FE(zenk_loader_start, arginfo_zenk_loader_start)
	PHP_FE(zenk_loader_dump, arginfo_zenk_loader_dump)
	PHP_FE(zenk_loader_error, arginfo_zenk_loader_error)
	PHP_FE(zenk_loader_observed_full, arginfo_zenk_loader_void)
	PHP_FE(zenk_loader_shutdown, arginfo_zenk_loader_void)
	PHP_FE(zenk_loader_finish, arginfo_zenk_loader_void)
	PHP_FE(zenk_loader_handover, arginfo_zenk_loader_handover)
#endif
	PHP_FE(zenk_dump_payload, arginfo_zenk_dump_payload)
	PHP_FE(zenk_caller_location, arginfo_zenk_caller_location)
	PHP_FE(zenk_front_lookup, arginfo_zenk_front_lookup)
	PHP_FE(zenk_observe, arginfo_zenk_observe)
	PHP_FE(zenk_observed, arginfo_zenk_observed)
	PHP_FE(zenk_observed_claim, arginfo_zenk_observed_claim)
	PHP_FE(zenk_observed_take, arginfo_zenk_observed_take)
	PHP_FE(zenk_query_take, arginfo_zenk_query_take)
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
