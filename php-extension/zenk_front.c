/*
 * Zenk's front controller (kestro/server.php) finds the site folder of a request's
 * host and then the file that answers its path. This file does the same lookup in
 * C, with the same outcomes in the same order:
 *   - zenk_front_lookup() gives server.php its answer without running the PHP;
 *   - in a PHP-FPM worker whose environment names the front controller
 *     (ZENK_FRONT_CONTROLLER), a request for the front controller whose answer is
 *     a site's script runs that script as the request's own script: one script
 *     instead of two, and $_SERVER (and getenv()) hold what server.php would have
 *     set. Every other answer (a static file, a redirect, a 404) is left to
 *     server.php, which runs as before.
 *
 * A worker keeps the listing of each folder it looked into and uses it only while
 * one stat of the folder shows it unchanged (the same inode, modification and
 * change times): adding, removing, renaming or relinking an entry changes the
 * folder's times, so a kept listing never hides such a change. A listing read
 * within a second of its folder's last change is used for that request only
 * (the file system's clock may not have moved on between the change and the
 * read). Links are always followed with a stat of their own, since their target
 * can change without touching the folder.
 *
 * Where it can, a worker also watches the folders it keeps (and each folder on
 * their way from the root) with one inotify descriptor. A folder proven current
 * while its watch was in place stays current until the descriptor reports
 * something: one read that finds nothing pending replaces the stats of every
 * watched folder and of config.json. Any report sends every kept listing back to
 * its stat; a folder that moved, went away or whose watch was dropped (and a
 * queue that overflowed) starts the watches again. A path that passes through a
 * link is never watched: the link can change without any watched folder hearing.
 * An answer read only from watched folders (and a watched config.json) is kept
 * for its address until the descriptor next reports something.
 */
#include "php.h"
#include "SAPI.h"
#include "php_variables.h"
#include "ext/json/php_json.h"
#include "ext/standard/basic_functions.h"
#include "ext/standard/url.h"
#include "zend_smart_str.h"
#include "zend_virtual_cwd.h"

#include "zenk_front.h"

#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#define ZENK_CONFIG_MAX_BYTES 16777216

#if PHP_VERSION_ID < 80000
/* Engines before 8.0 have no zend_string_concat2/3(). */
static zend_string *zend_string_concat2(const char *a, size_t a_len, const char *b, size_t b_len)
{
	zend_string *s = zend_string_alloc(a_len + b_len, 0);
	memcpy(ZSTR_VAL(s), a, a_len);
	memcpy(ZSTR_VAL(s) + a_len, b, b_len);
	ZSTR_VAL(s)[a_len + b_len] = '\0';
	return s;
}

static zend_string *zend_string_concat3(const char *a, size_t a_len, const char *b, size_t b_len, const char *c, size_t c_len)
{
	zend_string *s = zend_string_alloc(a_len + b_len + c_len, 0);
	memcpy(ZSTR_VAL(s), a, a_len);
	memcpy(ZSTR_VAL(s) + a_len, b, b_len);
	memcpy(ZSTR_VAL(s) + a_len + b_len, c, c_len);
	ZSTR_VAL(s)[a_len + b_len + c_len] = '\0';
	return s;
}
#endif

/* ---- folder listings ------------------------------------------------------ */

enum { ZENK_MISSING = 0, ZENK_DIR, ZENK_FILE, ZENK_OTHER };

typedef struct {
	zend_string *name; /* persistent */
	unsigned char type; /* d_type */
} zenk_entry;

typedef struct {
	dev_t dev;
	ino_t ino;
	struct timespec mtime;
	struct timespec ctime;
	int settled;      /* read a second or more after the folder's last change */
	int searchable;   /* its entries can be stat'ed */
	int readable;     /* it could be listed */
	zend_ulong checked; /* the lookup that last proved it current */
	zend_ulong watched; /* the watch generation it was proven under, 0: none */
	size_t count;
	zenk_entry *entries; /* sorted by name, as scandir() sorts */
} zenk_listing;

static HashTable zenk_listings;
static int zenk_listings_ready = 0;
/* Counts lookups: a folder is stat'ed at most once per lookup. */
static zend_ulong zenk_lookup_serial = 0;
/* Set when the lookup under way relied on something no watch covers (a stat, a
 * folder proven by its times, a relative path): its answer is then not kept. */
static int zenk_lookup_unproven = 0;
/* At most this many folders are kept; past it the kept listings start again. */
#define ZENK_MAX_LISTINGS 4096

static int zenk_has_nul(const char *s, size_t len);

/* ---- folder watches ---------------------------------------------------------- */

/* What a path's watch covers: its own moves and removal, changes of its entries,
 * writes to its files (the configuration's folder). */
#define ZENK_WATCH_SELF 1
#define ZENK_WATCH_ENTRIES 2
#define ZENK_WATCH_CONTENT 4
#define ZENK_WATCH_FAILED 8
/* Watches one worker adds at most; past it, folders are proven with a stat. */
#define ZENK_MAX_WATCHES 128

static struct {
	int fd;               /* -1: none */
	int atfork;           /* the child-side reset is registered */
	zend_ulong generation; /* moves on whenever the descriptor reports something */
	zend_ulong retry_at;  /* lookup serial after which a failed descriptor is tried again */
	size_t count;
	int ready;
	HashTable paths;      /* path -> ZENK_WATCH_* bits held for it */
	zend_ulong request;   /* counts the requests this process began */
	zend_ulong drained;   /* the request during which the descriptor was last read */
} zenk_watch = { .fd = -1, .generation = 1 };

/* A forked child shares the descriptor's queue with its parent: reading it would
 * take reports meant for the other. It lets go of it and starts its own. */
static void zenk_watch_atfork_child(void)
{
	if (zenk_watch.fd >= 0) {
		close(zenk_watch.fd);
		zenk_watch.fd = -1;
	}
	zenk_watch.generation++;
}

static void zenk_watch_reset(void)
{
	if (zenk_watch.fd >= 0) {
		close(zenk_watch.fd);
		zenk_watch.fd = -1;
	}
	if (zenk_watch.ready) {
		zend_hash_clean(&zenk_watch.paths);
	}
	zenk_watch.count = 0;
	zenk_watch.generation++;
}

static int zenk_watch_open(void)
{
	if (zenk_watch.fd >= 0) {
		return 1;
	}
	if (zenk_lookup_serial < zenk_watch.retry_at) {
		return 0;
	}
	if (!zenk_watch.ready) {
		zend_hash_init(&zenk_watch.paths, 16, NULL, NULL, 1);
		zenk_watch.ready = 1;
	}
	zend_hash_clean(&zenk_watch.paths);
	zenk_watch.count = 0;
	zenk_watch.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (zenk_watch.fd < 0) {
		/* Out of descriptors or instances: stats serve for a while. */
		zenk_watch.retry_at = zenk_lookup_serial + 4096;
		return 0;
	}
	if (!zenk_watch.atfork) {
		pthread_atfork(NULL, NULL, zenk_watch_atfork_child);
		zenk_watch.atfork = 1;
	}
	zenk_watch.generation++;
	return 1;
}

/* Reads what the descriptor reported since the last lookup. Nothing pending: every
 * folder proven under the current generation is still as it was. */
static void zenk_watch_drain(void)
{
	union {
		struct inotify_event event;
		char bytes[4096];
	} buffer;
	ssize_t got;
	int restart = 0, reported = 0;

	zenk_watch.drained = zenk_watch.request;
	if (zenk_watch.fd < 0) {
		return;
	}
	while ((got = read(zenk_watch.fd, buffer.bytes, sizeof(buffer.bytes))) > 0) {
		ssize_t at = 0;
		reported = 1;
		while (at + (ssize_t) sizeof(struct inotify_event) <= got) {
			const struct inotify_event *event = (const struct inotify_event *) (buffer.bytes + at);
			if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
				restart = 1;
			}
			at += (ssize_t) sizeof(struct inotify_event) + event->len;
		}
	}
	if (got < 0 && errno != EAGAIN && errno != EINTR) {
		restart = 1;
	}
	if (restart) {
		zenk_watch_reset();
	} else if (reported) {
		zenk_watch.generation++;
	}
}

/* Watches one folder for `bits`, unless it is watched for them already. */
static int zenk_watch_one(const char *path, size_t len, int bits)
{
	zval *held = zend_hash_str_find(&zenk_watch.paths, path, len);
	zend_long have = held ? Z_LVAL_P(held) : 0;
	uint32_t mask = IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD | IN_DELETE_SELF | IN_MOVE_SELF;
	zval value;

	if (have & ZENK_WATCH_FAILED) {
		return 0;
	}
	if ((have & bits) == bits) {
		return 1;
	}
	if (!held && zenk_watch.count >= ZENK_MAX_WATCHES) {
		return 0;
	}
	if (bits & ZENK_WATCH_ENTRIES) {
		mask |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB;
	}
	if (bits & ZENK_WATCH_CONTENT) {
		mask |= IN_MODIFY | IN_CLOSE_WRITE;
	}
	/* A link, a file or a folder one may not read is never watched: what it
	 * leads to is proven with a stat. */
	if (inotify_add_watch(zenk_watch.fd, path, mask) < 0) {
		have = ZENK_WATCH_FAILED;
	} else {
		have |= bits;
	}
	if (!held) {
		zenk_watch.count++;
	}
	ZVAL_LONG(&value, have);
	zend_hash_str_update(&zenk_watch.paths, path, len, &value);
	return !(have & ZENK_WATCH_FAILED);
}

/* Watches a folder named by a plain absolute path (no "//", ".", ".." or final
 * slash), and every folder above it for moves and removal, before its stat is
 * taken: whatever changes after that stat is then reported. 0 when it cannot. */
static int zenk_watch_folder(const char *path, size_t len, int bits)
{
	char prefix[MAXPATHLEN];
	size_t i, segment = 1;
	zval *held;

	if (len < 2 || len >= sizeof(prefix) || path[0] != '/' || zenk_has_nul(path, len) || !zenk_watch_open()) {
		return 0;
	}
	held = zend_hash_str_find(&zenk_watch.paths, path, len);
	if (held && (Z_LVAL_P(held) & (bits | ZENK_WATCH_FAILED)) == bits) {
		/* Watched for these whole, with what is above it. */
		return 1;
	}
	for (i = 1; i <= len; i++) {
		if (i < len && path[i] != '/') {
			continue;
		}
		/* path[segment, i) is one name. */
		if (i == segment || (i - segment == 1 && path[segment] == '.')
			|| (i - segment == 2 && path[segment] == '.' && path[segment + 1] == '.')) {
			return 0;
		}
		memcpy(prefix, path, i);
		prefix[i] = '\0';
		if (!zenk_watch_one(prefix, i, i == len ? bits | ZENK_WATCH_SELF : ZENK_WATCH_SELF)) {
			return 0;
		}
		segment = i + 1;
	}
	return 1;
}

/* Whether what was proven under `generation` still holds without a stat. */
static int zenk_watch_holds(zend_ulong generation)
{
	return zenk_watch.fd >= 0 && generation == zenk_watch.generation;
}

void zenk_watch_request_begin(void)
{
	zenk_watch.request++;
}

void zenk_watch_refresh(void)
{
	if (zenk_watch.drained != zenk_watch.request) {
		zenk_watch_drain();
	}
}

zend_ulong zenk_watch_prove(const char *folder, size_t len, int content)
{
	/* Only a worker that serves request after request gains from watches; a
	 * command would take an inotify instance for one look. */
	if (strcmp(sapi_module.name, "fpm-fcgi") != 0) {
		return 0;
	}
	if (!zenk_watch_folder(folder, len, ZENK_WATCH_ENTRIES | (content ? ZENK_WATCH_CONTENT : 0))) {
		return 0;
	}
	return zenk_watch.generation;
}

int zenk_watch_proven(zend_ulong generation)
{
	return generation != 0 && zenk_watch_holds(generation);
}

static void zenk_listing_free(zenk_listing *listing)
{
	size_t i;
	for (i = 0; i < listing->count; i++) {
		zend_string_release(listing->entries[i].name);
	}
	if (listing->entries) {
		pefree(listing->entries, 1);
	}
	pefree(listing, 1);
}

static void zenk_listing_dtor(zval *zv)
{
	zenk_listing_free(Z_PTR_P(zv));
}

static int zenk_entry_compare(const void *a, const void *b)
{
	return strcmp(ZSTR_VAL(((const zenk_entry *) a)->name), ZSTR_VAL(((const zenk_entry *) b)->name));
}

static int zenk_same_time(const struct timespec *a, const struct timespec *b)
{
	return a->tv_sec == b->tv_sec && a->tv_nsec == b->tv_nsec;
}

static long long zenk_ns(const struct timespec *t)
{
	return (long long) t->tv_sec * 1000000000LL + t->tv_nsec;
}

static int zenk_has_nul(const char *s, size_t len)
{
	return memchr(s, '\0', len) != NULL;
}

/* The kind of what a path names, links followed: is_dir() / is_file(). */
static int zenk_stat_kind(const char *path, size_t len)
{
	struct stat st;
	zenk_lookup_unproven = 1;
	if (len == 0 || zenk_has_nul(path, len) || stat(path, &st) != 0) {
		return ZENK_MISSING;
	}
	return S_ISDIR(st.st_mode) ? ZENK_DIR : S_ISREG(st.st_mode) ? ZENK_FILE : ZENK_OTHER;
}

/* Reads a folder's entries into `listing` (its stat already taken). */
static void zenk_listing_read(zenk_listing *listing, const char *dir)
{
	DIR *handle;
	struct dirent *entry;
	size_t capacity = 0;
	struct timespec now;
	char probe[MAXPATHLEN];
	struct stat st;
	size_t len = strlen(dir);

	listing->count = 0;
	listing->entries = NULL;
	/* "dir/." can be stat'ed only when the folder's entries can. */
	listing->searchable = len + 2 < sizeof(probe);
	if (listing->searchable) {
		memcpy(probe, dir, len);
		memcpy(probe + len, "/.", 3);
		listing->searchable = stat(probe, &st) == 0;
	}
	handle = opendir(dir);
	listing->readable = handle != NULL;
	if (handle) {
		while ((entry = readdir(handle)) != NULL) {
			if (listing->count == capacity) {
				capacity = capacity ? capacity * 2 : 16;
				listing->entries = perealloc(listing->entries, capacity * sizeof(zenk_entry), 1);
			}
			listing->entries[listing->count].name = zend_string_init(entry->d_name, strlen(entry->d_name), 1);
			listing->entries[listing->count].type = entry->d_type;
			listing->count++;
		}
		closedir(handle);
		if (listing->count > 1) {
			qsort(listing->entries, listing->count, sizeof(zenk_entry), zenk_entry_compare);
		}
	}
	/* Any later change gets a time at or after `now`: when the folder's times are
	 * well before it, they will differ from what was kept. */
	clock_gettime(CLOCK_REALTIME_COARSE, &now);
	listing->settled = zenk_ns(&now) - zenk_ns(&listing->mtime) > 1000000000LL
		&& zenk_ns(&now) - zenk_ns(&listing->ctime) > 1000000000LL;
}

static void zenk_listings_init(void)
{
	if (!zenk_listings_ready) {
		zend_hash_init(&zenk_listings, 16, NULL, zenk_listing_dtor, 1);
		zenk_listings_ready = 1;
	}
}

/* The listing of a folder that `st` (a stat of `path`, taken just now) proves
 * current, read again when it is not; NULL when `path` is not a folder. `watched`:
 * the folder's watch was in place before the stat. */
static zenk_listing *zenk_listing_with_stat(const char *path, size_t len, const struct stat *st, int watched)
{
	zenk_listing *listing;

	zenk_listings_init();
	listing = zend_hash_str_find_ptr(&zenk_listings, path, len);
	if (!S_ISDIR(st->st_mode)) {
		if (listing) {
			zend_hash_str_del(&zenk_listings, path, len);
		}
		return NULL;
	}
	if (listing && listing->settled && listing->dev == st->st_dev && listing->ino == st->st_ino
		&& zenk_same_time(&listing->mtime, &st->st_mtim) && zenk_same_time(&listing->ctime, &st->st_ctim)) {
		listing->checked = zenk_lookup_serial;
		listing->watched = watched ? zenk_watch.generation : 0;
		return listing;
	}
	if (listing) {
		zend_hash_str_del(&zenk_listings, path, len);
	} else if (zend_hash_num_elements(&zenk_listings) >= ZENK_MAX_LISTINGS) {
		zend_hash_clean(&zenk_listings);
	}
	listing = pemalloc(sizeof(*listing), 1);
	memset(listing, 0, sizeof(*listing));
	listing->dev = st->st_dev;
	listing->ino = st->st_ino;
	listing->mtime = st->st_mtim;
	listing->ctime = st->st_ctim;
	zenk_listing_read(listing, path);
	listing->checked = zenk_lookup_serial;
	/* Read after the watch was in place: any change since is reported, so even a
	 * listing read in the second of a change is current until then. */
	listing->watched = watched ? zenk_watch.generation : 0;
	zend_hash_str_add_new_ptr(&zenk_listings, path, len, listing);
	return listing;
}

/* The current listing of a folder, or NULL when it is not a folder one can reach. */
static zenk_listing *zenk_listing_of(const char *dir, size_t len)
{
	zenk_listing *listing;
	struct stat st;
	char path[MAXPATHLEN];
	int watched;

	if (len == 0 || zenk_has_nul(dir, len) || len >= MAXPATHLEN) {
		return NULL;
	}
	zenk_listings_init();
	listing = zend_hash_str_find_ptr(&zenk_listings, dir, len);
	if (listing && (listing->checked == zenk_lookup_serial || zenk_watch_holds(listing->watched))) {
		listing->checked = zenk_lookup_serial;
		if (!zenk_watch_holds(listing->watched)) {
			zenk_lookup_unproven = 1;
		}
		return listing;
	}
	memcpy(path, dir, len);
	path[len] = '\0';
	watched = zenk_watch_folder(path, len, ZENK_WATCH_ENTRIES);
	if (stat(path, &st) != 0) {
		/* No watch reports a folder that is not there yet. */
		zenk_lookup_unproven = 1;
		if (listing) {
			zend_hash_str_del(&zenk_listings, dir, len);
		}
		return NULL;
	}
	listing = zenk_listing_with_stat(path, len, &st, watched);
	if (!listing || !zenk_watch_holds(listing->watched)) {
		zenk_lookup_unproven = 1;
	}
	return listing;
}

static const zenk_entry *zenk_listing_find(const zenk_listing *listing, const char *name, size_t len)
{
	size_t low = 0, high = listing->count;
	while (low < high) {
		size_t middle = (low + high) / 2;
		const zend_string *candidate = listing->entries[middle].name;
		int order = strncmp(ZSTR_VAL(candidate), name, len);
		if (order == 0) {
			order = ZSTR_LEN(candidate) == len ? 0 : 1;
		}
		if (order == 0) {
			return &listing->entries[middle];
		}
		if (order < 0) {
			low = middle + 1;
		} else {
			high = middle;
		}
	}
	return NULL;
}

/* The kind of dir + "/" + name, answered from the folder's listing where it can be. */
static int zenk_kind_in(const char *dir, size_t dir_len, const char *name, size_t name_len)
{
	char path[MAXPATHLEN];
	zenk_listing *listing;
	const zenk_entry *entry = NULL;

	if (dir_len + 1 + name_len >= sizeof(path) || zenk_has_nul(name, name_len) || zenk_has_nul(dir, dir_len)) {
		return ZENK_MISSING;
	}
	memcpy(path, dir, dir_len);
	path[dir_len] = '/';
	memcpy(path + dir_len + 1, name, name_len);
	path[dir_len + 1 + name_len] = '\0';
	/* Only a plain entry of a folder named by an absolute path is in a listing. */
	if (dir_len == 0 || dir[0] != '/' || name_len == 0 || memchr(name, '/', name_len)
		|| (name_len <= 2 && name[0] == '.' && (name_len == 1 || name[1] == '.'))) {
		return zenk_stat_kind(path, dir_len + 1 + name_len);
	}
	listing = zenk_listing_of(dir, dir_len);
	if (!listing || !listing->searchable) {
		return ZENK_MISSING;
	}
	if (!listing->readable) {
		return zenk_stat_kind(path, dir_len + 1 + name_len);
	}
	entry = zenk_listing_find(listing, name, name_len);
	if (!entry) {
		return ZENK_MISSING;
	}
	if (entry->type == DT_DIR) {
		return ZENK_DIR;
	}
	if (entry->type == DT_REG) {
		return ZENK_FILE;
	}
	/* A link (whose target may change on its own), or a type the listing did not give. */
	return zenk_stat_kind(path, dir_len + 1 + name_len);
}

/* ---- the local-site configuration ------------------------------------------ */

/* What config.json says, kept for the text it was read from. */
static struct {
	const void *entry;
	zend_ulong version;
	int ready;
	zend_string *tld;       /* persistent, lower case */
	zend_string **parked;   /* persistent, each without its trailing slashes */
	size_t parked_count;
	zend_string *folder;    /* persistent: the folder config.json was read in */
	zend_ulong watched;     /* the watch generation the text was proven under, 0: none */
} zenk_config;

static void zenk_config_forget(void)
{
	size_t i;
	if (zenk_config.tld) {
		zend_string_release(zenk_config.tld);
	}
	for (i = 0; i < zenk_config.parked_count; i++) {
		zend_string_release(zenk_config.parked[i]);
	}
	if (zenk_config.parked) {
		pefree(zenk_config.parked, 1);
	}
	if (zenk_config.folder) {
		zend_string_release(zenk_config.folder);
	}
	memset(&zenk_config, 0, sizeof(zenk_config));
}

static void zenk_config_add_path(zend_string *path)
{
	size_t len = ZSTR_LEN(path);
	while (len > 0 && ZSTR_VAL(path)[len - 1] == '/') {
		len--;
	}
	zenk_config.parked = perealloc(zenk_config.parked, (zenk_config.parked_count + 1) * sizeof(zend_string *), 1);
	zenk_config.parked[zenk_config.parked_count++] = zend_string_init(ZSTR_VAL(path), len, 1);
}

/* server.php's reading of config.json: the top-level domain ("test" unless a
 * string says otherwise, dots trimmed, lower case) and the string paths. */
static void zenk_config_load(const char *kestro, size_t kestro_len)
{
	char path[MAXPATHLEN];
	const void *entry = NULL;
	zend_ulong version = 0;
	zend_string *text = NULL;
	zval config, *item;
	const char *tld = "test";
	size_t tld_len = 4;
	int watched = 0;

	/* rtrim($kestro, '/') . '/config.json' */
	while (kestro_len > 0 && kestro[kestro_len - 1] == '/') {
		kestro_len--;
	}
	/* Nothing reported in its folder since the text was proven: it is as read. */
	if (zenk_config.ready && zenk_watch_holds(zenk_config.watched) && zenk_config.folder
		&& ZSTR_LEN(zenk_config.folder) == kestro_len && memcmp(ZSTR_VAL(zenk_config.folder), kestro, kestro_len) == 0) {
		return;
	}
	if (kestro_len + sizeof("/config.json") <= sizeof(path) && !zenk_has_nul(kestro, kestro_len)) {
		memcpy(path, kestro, kestro_len);
		path[kestro_len] = '\0';
		watched = zenk_watch_folder(path, kestro_len, ZENK_WATCH_ENTRIES | ZENK_WATCH_CONTENT);
		memcpy(path + kestro_len, "/config.json", sizeof("/config.json"));
		text = zenk_cached_content(path, kestro_len + sizeof("/config.json") - 1, ZENK_CONFIG_MAX_BYTES, &entry, &version);
		/* Writes to a link's target are not reported in the folder. */
		if (watched) {
			struct stat st;
			watched = lstat(path, &st) != 0 || !S_ISLNK(st.st_mode);
		}
	}
	if (zenk_config.ready && entry != NULL && entry == zenk_config.entry && version == zenk_config.version) {
		zenk_config.watched = watched ? zenk_watch.generation : 0;
		return;
	}
	zenk_config_forget();
	zenk_config.entry = entry;
	zenk_config.version = version;
	zenk_config.ready = entry != NULL;
	zenk_config.folder = zend_string_init(kestro, kestro_len, 1);
	zenk_config.watched = watched ? zenk_watch.generation : 0;

	ZVAL_UNDEF(&config);
	if (text && ZSTR_LEN(text) > 0) {
		php_json_decode_ex(&config, ZSTR_VAL(text), ZSTR_LEN(text), PHP_JSON_OBJECT_AS_ARRAY, 512);
	}
	if (Z_TYPE(config) == IS_ARRAY) {
		item = zend_hash_str_find(Z_ARRVAL(config), "tld", sizeof("tld") - 1);
		if (item && Z_TYPE_P(item) == IS_STRING) {
			tld = Z_STRVAL_P(item);
			tld_len = Z_STRLEN_P(item);
		}
		item = zend_hash_str_find(Z_ARRVAL(config), "paths", sizeof("paths") - 1);
		/* array_filter((array) $paths, 'is_string') */
		if (item && Z_TYPE_P(item) == IS_STRING) {
			zenk_config_add_path(Z_STR_P(item));
		} else if (item && Z_TYPE_P(item) == IS_ARRAY) {
			zval *value;
			ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(item), value) {
				if (Z_TYPE_P(value) == IS_STRING) {
					zenk_config_add_path(Z_STR_P(value));
				}
			} ZEND_HASH_FOREACH_END();
		}
	}
	/* strtolower(trim($tld, '.')) */
	while (tld_len > 0 && tld[0] == '.') {
		tld++;
		tld_len--;
	}
	while (tld_len > 0 && tld[tld_len - 1] == '.') {
		tld_len--;
	}
	zenk_config.tld = zend_string_init(tld, tld_len, 1);
	zend_str_tolower(ZSTR_VAL(zenk_config.tld), tld_len);
	zval_ptr_dtor(&config);
}

/* ---- the lookup -------------------------------------------------------------- */

enum { ZENK_NOT_FOUND, ZENK_REDIRECT, ZENK_STATIC, ZENK_SCRIPT };

typedef struct {
	int kind;
	const char *message; /* ZENK_NOT_FOUND */
	zend_string *target; /* the location, the static file or the script */
	zend_string *root;   /* ZENK_SCRIPT: the served folder */
} zenk_outcome;

static const char zenk_no_site[] = "Zenk has no site for this address.";

static int zenk_is_label_char(char c)
{
	return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

/* Whether s[0..len) is one or more labels joined by single dots. */
static int zenk_label_chain(const char *s, size_t len)
{
	size_t i, run = 0;
	if (len == 0) {
		return 0;
	}
	for (i = 0; i < len; i++) {
		if (s[i] == '.') {
			if (run == 0) {
				return 0;
			}
			run = 0;
		} else if (zenk_is_label_char(s[i])) {
			run++;
		} else {
			return 0;
		}
	}
	return run > 0;
}

/* preg_match('/^label(\.label)*$/'): "$" also matches before a final newline. */
static int zenk_labels_match(const char *s, size_t len)
{
	return zenk_label_chain(s, len) || (len > 0 && s[len - 1] == '\n' && zenk_label_chain(s, len - 1));
}

/* preg_replace('/:\d+$/', '', $host): the port goes, before a final newline too. */
static size_t zenk_strip_port(char *host, size_t len)
{
	size_t end = len, i;
	int newline = 0;
	for (newline = 0; newline <= 1; newline++) {
		end = len;
		if (newline) {
			if (len == 0 || host[len - 1] != '\n') {
				break;
			}
			end = len - 1;
		}
		i = end;
		while (i > 0 && host[i - 1] >= '0' && host[i - 1] <= '9') {
			i--;
		}
		if (i < end && i > 0 && host[i - 1] == ':') {
			memmove(host + i - 1, host + end, len - end);
			return len - (end - i + 1);
		}
	}
	return len;
}

static int zenk_name_compare(const void *a, const void *b)
{
	return strcmp(ZSTR_VAL(*(zend_string * const *) a), ZSTR_VAL(*(zend_string * const *) b));
}

/* scandir() of a relative parked path (read from the working folder, never kept)
 * and its first entry that is `name` but for case and is a folder. */
static zend_string *zenk_scan_relative(const zend_string *path, const char *name, size_t len)
{
	DIR *handle = zenk_has_nul(ZSTR_VAL(path), ZSTR_LEN(path)) ? NULL : opendir(ZSTR_VAL(path));
	zend_string *found = NULL, **sorted = NULL;
	size_t have = 0, capacity = 0, i;
	struct dirent *entry;

	zenk_lookup_unproven = 1;
	if (!handle) {
		return NULL;
	}
	while ((entry = readdir(handle)) != NULL) {
		if (have == capacity) {
			capacity = capacity ? capacity * 2 : 16;
			sorted = erealloc(sorted, capacity * sizeof(zend_string *));
		}
		sorted[have++] = zend_string_init(entry->d_name, strlen(entry->d_name), 0);
	}
	closedir(handle);
	if (have > 1) {
		qsort(sorted, have, sizeof(zend_string *), zenk_name_compare);
	}
	for (i = 0; i < have; i++) {
		if (!found && ZSTR_LEN(sorted[i]) == len && zend_binary_strncasecmp(ZSTR_VAL(sorted[i]), len, name, len, len) == 0
			&& zenk_kind_in(ZSTR_VAL(path), ZSTR_LEN(path), ZSTR_VAL(sorted[i]), len) == ZENK_DIR) {
			found = zend_string_concat3(ZSTR_VAL(path), ZSTR_LEN(path), "/", 1, ZSTR_VAL(sorted[i]), len);
		}
		zend_string_release(sorted[i]);
	}
	if (sorted) {
		efree(sorted);
	}
	return found;
}

/* The folder `path`/`name` when a kept listing of `path` (current or not) names
 * it: one stat then says whether it is a folder, as is_dir() does, and proves the
 * site folder's own kept listing current, so that a found site costs one stat. */
static zend_string *zenk_find_exact_by_hint(const zend_string *path, const char *name, size_t len)
{
	char joined[MAXPATHLEN];
	size_t total = ZSTR_LEN(path) + 1 + len;
	const zenk_listing *kept;
	zenk_listing *site;
	struct stat st;
	int watched;

	if (!zenk_listings_ready || ZSTR_LEN(path) == 0 || ZSTR_VAL(path)[0] != '/' || total >= sizeof(joined)
		|| zenk_has_nul(ZSTR_VAL(path), ZSTR_LEN(path))) {
		return NULL;
	}
	kept = zend_hash_str_find_ptr(&zenk_listings, ZSTR_VAL(path), ZSTR_LEN(path));
	if (!kept || !kept->readable || !zenk_listing_find(kept, name, len)) {
		return NULL;
	}
	memcpy(joined, ZSTR_VAL(path), ZSTR_LEN(path));
	joined[ZSTR_LEN(path)] = '/';
	memcpy(joined + ZSTR_LEN(path) + 1, name, len);
	joined[total] = '\0';
	/* A site folder watched since it was last proven is still that folder: it
	 * cannot move, go or be replaced, nor can a folder above it, unreported. */
	site = zend_hash_str_find_ptr(&zenk_listings, joined, total);
	if (site && zenk_watch_holds(site->watched)) {
		site->checked = zenk_lookup_serial;
		return zend_string_init(joined, total, 0);
	}
	watched = zenk_watch_folder(joined, total, ZENK_WATCH_ENTRIES);
	if (stat(joined, &st) != 0 || !S_ISDIR(st.st_mode)) {
		zenk_lookup_unproven = 1;
		return NULL;
	}
	if (!watched) {
		zenk_lookup_unproven = 1;
	}
	zenk_listing_with_stat(joined, total, &st, watched);
	return zend_string_init(joined, total, 0);
}

/* The site folder of a host name (already checked), or NULL. */
static zend_string *zenk_find_folder(const char *host, size_t host_len)
{
	const char *names[2];
	size_t lengths[2], count = 1, n, p, e;
	const char *last = zend_memrchr(host, '.', host_len);

	names[0] = host;
	lengths[0] = host_len;
	if (last) {
		/* The whole name first, then its last label, so subdomains reach their site. */
		names[1] = last + 1;
		lengths[1] = host_len - (size_t) (last + 1 - host);
		count = 2;
	}
	for (n = 0; n < count; n++) {
		for (p = 0; p < zenk_config.parked_count; p++) {
			const zend_string *path = zenk_config.parked[p];
			zenk_listing *listing;
			zend_string *found = zenk_find_exact_by_hint(path, names[n], lengths[n]);
			if (found) {
				return found;
			}
			if (zenk_kind_in(ZSTR_VAL(path), ZSTR_LEN(path), names[n], lengths[n]) == ZENK_DIR) {
				return zend_string_concat3(ZSTR_VAL(path), ZSTR_LEN(path), "/", 1, names[n], lengths[n]);
			}
			/* A folder whose name differs only in case. */
			listing = ZSTR_LEN(path) > 0 && ZSTR_VAL(path)[0] == '/' ? zenk_listing_of(ZSTR_VAL(path), ZSTR_LEN(path)) : NULL;
			if (!listing && ZSTR_LEN(path) > 0 && ZSTR_VAL(path)[0] != '/') {
				zend_string *found = zenk_scan_relative(path, names[n], lengths[n]);
				if (found) {
					return found;
				}
				continue;
			}
			if (!listing || !listing->readable) {
				continue;
			}
			for (e = 0; e < listing->count; e++) {
				const zend_string *entry = listing->entries[e].name;
				if (ZSTR_LEN(entry) == lengths[n]
					&& zend_binary_strncasecmp(ZSTR_VAL(entry), ZSTR_LEN(entry), names[n], lengths[n], lengths[n]) == 0
					&& zenk_kind_in(ZSTR_VAL(path), ZSTR_LEN(path), ZSTR_VAL(entry), ZSTR_LEN(entry)) == ZENK_DIR) {
					return zend_string_concat3(ZSTR_VAL(path), ZSTR_LEN(path), "/", 1, ZSTR_VAL(entry), ZSTR_LEN(entry));
				}
			}
		}
	}
	return NULL;
}

/* The kind of a path given whole: its folder's listing for a plain entry. */
static int zenk_kind_of(const char *path, size_t len)
{
	const char *slash;
	if (len == 0 || path[len - 1] == '/') {
		return zenk_stat_kind(path, len);
	}
	slash = zend_memrchr(path, '/', len);
	if (!slash || slash == path) {
		return zenk_stat_kind(path, len);
	}
	return zenk_kind_in(path, (size_t) (slash - path), slash + 1, len - (size_t) (slash + 1 - path));
}

static int zenk_ends_with(const char *s, size_t len, const char *suffix, size_t suffix_len)
{
	return len >= suffix_len && memcmp(s + len - suffix_len, suffix, suffix_len) == 0;
}

/* preg_match('#(^|/)\.(?!well-known/)#', $path): a hidden segment or "..". */
static int zenk_has_hidden_segment(const char *path, size_t len)
{
	size_t i;
	static const char allowed[] = "well-known/";
	for (i = 0; i < len; i++) {
		if (path[i] == '.' && (i == 0 || path[i - 1] == '/')) {
			if (len - i - 1 < sizeof(allowed) - 1 || memcmp(path + i + 1, allowed, sizeof(allowed) - 1) != 0) {
				return 1;
			}
		}
	}
	return 0;
}

static void zenk_script(zenk_outcome *out, zend_string *root, zend_string *script)
{
	out->kind = ZENK_SCRIPT;
	out->root = zend_string_copy(root);
	out->target = script;
}

/* ---- answers kept ------------------------------------------------------------ */

/* A worker serves the same few addresses over and over. An answer read only from
 * watched folders and a watched configuration stays right until the descriptor
 * reports something, so it is kept until then: the next request for the same
 * address takes it without going through the folders again. A redirect is not
 * kept (it carries the request's query). */
typedef struct {
	int kind;
	const char *message;  /* static text */
	zend_string *target;  /* persistent */
	zend_string *root;    /* persistent */
} zenk_kept_answer;

static HashTable zenk_answers;
static int zenk_answers_ready = 0;
static zend_ulong zenk_answers_generation = 0;
#define ZENK_MAX_ANSWERS 256

static void zenk_kept_answer_dtor(zval *zv)
{
	zenk_kept_answer *kept = Z_PTR_P(zv);
	if (kept->target) {
		zend_string_release(kept->target);
	}
	if (kept->root) {
		zend_string_release(kept->root);
	}
	pefree(kept, 1);
}

/* Whether a request may be redirected to its folder's address with a slash (GET, HEAD). */
static int zenk_method_redirects(const char *method, size_t len)
{
	return (len == 3 && strncasecmp(method, "GET", 3) == 0) || (len == 4 && strncasecmp(method, "HEAD", 4) == 0);
}

/* The key of a request's answer: all of what the answer is made from besides the
 * folders, namely the configuration's folder, the host, whether the method may be
 * redirected and the path before the query. 0 when it does not fit. */
static size_t zenk_answer_key(char *key, size_t room, const char *kestro, size_t kestro_len, const char *host,
	size_t host_len, const char *uri, size_t uri_len, const char *method, size_t method_len)
{
	const char *question = memchr(uri, '?', uri_len);
	size_t path_len = question ? (size_t) (question - uri) : uri_len;
	int get = zenk_method_redirects(method, method_len);
	size_t total = kestro_len + 1 + host_len + 1 + 1 + path_len;

	/* A NUL would let two different requests share a key. */
	if (total > room || zenk_has_nul(kestro, kestro_len) || zenk_has_nul(host, host_len) || zenk_has_nul(uri, path_len)) {
		return 0;
	}
	memcpy(key, kestro, kestro_len);
	key[kestro_len] = '\0';
	memcpy(key + kestro_len + 1, host, host_len);
	key[kestro_len + 1 + host_len] = '\0';
	key[kestro_len + 2 + host_len] = get ? 'G' : 'O';
	memcpy(key + kestro_len + 3 + host_len, uri, path_len);
	return total;
}

/* The kept answer for `key`, copied into `out`; 0 when there is none that holds. */
static int zenk_answer_take(zenk_outcome *out, const char *key, size_t key_len)
{
	const zenk_kept_answer *kept;

	if (!zenk_answers_ready || key_len == 0) {
		return 0;
	}
	if (!zenk_watch_holds(zenk_answers_generation)) {
		zend_hash_clean(&zenk_answers);
		return 0;
	}
	kept = zend_hash_str_find_ptr(&zenk_answers, key, key_len);
	if (!kept) {
		return 0;
	}
	out->kind = kept->kind;
	out->message = kept->message;
	out->target = kept->target ? zend_string_init(ZSTR_VAL(kept->target), ZSTR_LEN(kept->target), 0) : NULL;
	out->root = kept->root ? zend_string_init(ZSTR_VAL(kept->root), ZSTR_LEN(kept->root), 0) : NULL;
	return 1;
}

static void zenk_answer_keep(const zenk_outcome *out, const char *key, size_t key_len, zend_ulong generation)
{
	zenk_kept_answer *kept;

	if (key_len == 0 || out->kind == ZENK_REDIRECT || !zenk_watch_holds(generation)) {
		return;
	}
	if (!zenk_answers_ready) {
		zend_hash_init(&zenk_answers, 16, NULL, zenk_kept_answer_dtor, 1);
		zenk_answers_ready = 1;
	}
	if (zenk_answers_generation != generation || zend_hash_num_elements(&zenk_answers) >= ZENK_MAX_ANSWERS) {
		zend_hash_clean(&zenk_answers);
		zenk_answers_generation = generation;
	}
	kept = pemalloc(sizeof(*kept), 1);
	kept->kind = out->kind;
	kept->message = out->message;
	kept->target = out->target ? zend_string_init(ZSTR_VAL(out->target), ZSTR_LEN(out->target), 1) : NULL;
	kept->root = out->root ? zend_string_init(ZSTR_VAL(out->root), ZSTR_LEN(out->root), 1) : NULL;
	zend_hash_str_update_ptr(&zenk_answers, key, key_len, kept);
}

static void zenk_lookup_folders(zenk_outcome *out, const char *host_in, size_t host_in_len,
	const char *uri, size_t uri_len, const char *method, size_t method_len);

/* server.php's answer for one request. */
static void zenk_lookup(zenk_outcome *out, const char *kestro, size_t kestro_len, const char *host_in, size_t host_in_len,
	const char *uri, size_t uri_len, const char *method, size_t method_len)
{
	char key[2 * MAXPATHLEN];
	size_t key_len;
	zend_ulong generation;

	memset(out, 0, sizeof(*out));
	out->kind = ZENK_NOT_FOUND;
	out->message = zenk_no_site;
	zenk_lookup_serial++;
	zenk_watch_drain();
	zenk_lookup_unproven = 0;
	zenk_config_load(kestro, kestro_len);
	generation = zenk_watch.generation;
	key_len = zenk_watch_holds(zenk_config.watched)
		? zenk_answer_key(key, sizeof(key), kestro, kestro_len, host_in, host_in_len, uri, uri_len, method, method_len)
		: 0;
	if (zenk_answer_take(out, key, key_len)) {
		return;
	}
	zenk_lookup_folders(out, host_in, host_in_len, uri, uri_len, method, method_len);
	/* Kept only when every folder it was read from was watched all along. */
	if (!zenk_lookup_unproven && zenk_watch.generation == generation) {
		zenk_answer_keep(out, key, key_len, generation);
	}
}

/* The lookup itself, the configuration read. */
static void zenk_lookup_folders(zenk_outcome *out, const char *host_in, size_t host_in_len,
	const char *uri, size_t uri_len, const char *method, size_t method_len)
{
	zend_string *host, *folder, *root, *file;
	size_t len, tld_len;
	const char *question;
	zend_string *raw_path, *path;
	int safe;

	/* strtolower(rtrim(preg_replace('/:\d+$/', '', $host), '.')) */
	host = zend_string_init(host_in, host_in_len, 0);
	len = zenk_strip_port(ZSTR_VAL(host), ZSTR_LEN(host));
	while (len > 0 && ZSTR_VAL(host)[len - 1] == '.') {
		len--;
	}
	ZSTR_VAL(host)[len] = '\0';
	ZSTR_LEN(host) = len;
	zend_str_tolower(ZSTR_VAL(host), len);

	tld_len = ZSTR_LEN(zenk_config.tld);
	if (!zenk_labels_match(ZSTR_VAL(zenk_config.tld), tld_len) || len < tld_len + 1
		|| ZSTR_VAL(host)[len - tld_len - 1] != '.' || memcmp(ZSTR_VAL(host) + len - tld_len, ZSTR_VAL(zenk_config.tld), tld_len) != 0) {
		zend_string_release(host);
		return;
	}
	len -= tld_len + 1;
	if (!zenk_labels_match(ZSTR_VAL(host), len)) {
		zend_string_release(host);
		return;
	}
	folder = zenk_find_folder(ZSTR_VAL(host), len);
	zend_string_release(host);
	if (!folder) {
		return;
	}

	/* The served folder: public/ when the site has one, the site folder otherwise. */
	if (zenk_kind_in(ZSTR_VAL(folder), ZSTR_LEN(folder), "public", 6) == ZENK_DIR) {
		root = zend_string_concat2(ZSTR_VAL(folder), ZSTR_LEN(folder), "/public", 7);
	} else {
		root = zend_string_copy(folder);
	}

	/* The path is what comes before the query; ".." and hidden segments are never files. */
	question = memchr(uri, '?', uri_len);
	raw_path = zend_string_init(uri, question ? (size_t) (question - uri) : uri_len, 0);
	path = zend_string_init(ZSTR_VAL(raw_path), ZSTR_LEN(raw_path), 0);
	ZSTR_LEN(path) = php_raw_url_decode(ZSTR_VAL(path), ZSTR_LEN(path));
	safe = ZSTR_LEN(path) > 0 && !zenk_has_nul(ZSTR_VAL(path), ZSTR_LEN(path))
		&& !zenk_has_hidden_segment(ZSTR_VAL(path), ZSTR_LEN(path));
	if (safe) {
		int is_home = zend_string_equals_literal(path, "/");
		file = zend_string_concat2(ZSTR_VAL(root), ZSTR_LEN(root), ZSTR_VAL(path), ZSTR_LEN(path));
		int kind = is_home ? ZENK_DIR : zenk_kind_of(ZSTR_VAL(file), ZSTR_LEN(file));
		if (kind == ZENK_DIR) {
			size_t dir_len = ZSTR_LEN(file);
			zend_string *index = NULL;
			while (dir_len > 0 && ZSTR_VAL(file)[dir_len - 1] == '/') {
				dir_len--;
			}
			if (zenk_kind_in(ZSTR_VAL(file), dir_len, "index.php", 9) == ZENK_FILE) {
				index = zend_string_concat2(ZSTR_VAL(file), dir_len, "/index.php", 10);
			} else if (zenk_kind_in(ZSTR_VAL(file), dir_len, "index.html", 10) == ZENK_FILE) {
				index = zend_string_concat2(ZSTR_VAL(file), dir_len, "/index.html", 11);
			}
			if (index) {
				int get = zenk_method_redirects(method, method_len);
				if (ZSTR_VAL(path)[ZSTR_LEN(path) - 1] != '/' && get) {
					/* '/' . ltrim($rawPath, '/\\') . '/' . ($query === null ? '' : "?$query") */
					const char *rest = ZSTR_VAL(raw_path);
					size_t rest_len = ZSTR_LEN(raw_path);
					smart_str location = {0};
					while (rest_len > 0 && (*rest == '/' || *rest == '\\')) {
						rest++;
						rest_len--;
					}
					smart_str_appendc(&location, '/');
					smart_str_appendl(&location, rest, rest_len);
					smart_str_appendc(&location, '/');
					if (question) {
						smart_str_appendl(&location, question, uri_len - (size_t) (question - uri));
					}
					smart_str_0(&location);
					out->kind = ZENK_REDIRECT;
					out->target = location.s;
					zend_string_release(index);
				} else if (zenk_ends_with(ZSTR_VAL(index), ZSTR_LEN(index), ".php", 4)) {
					zenk_script(out, root, index);
				} else {
					out->kind = ZENK_STATIC;
					out->target = index;
				}
			}
		} else if (kind == ZENK_FILE) {
			if (zenk_ends_with(ZSTR_VAL(file), ZSTR_LEN(file), ".php", 4)) {
				zenk_script(out, root, zend_string_copy(file));
			} else {
				out->kind = ZENK_STATIC;
				out->target = zend_string_copy(file);
			}
		}
		zend_string_release(file);
	}
	if (out->kind == ZENK_NOT_FOUND) {
		/* The site's front controller, looked for only when no file or folder answers. */
		if (zenk_kind_in(ZSTR_VAL(root), ZSTR_LEN(root), "index.php", 9) == ZENK_FILE) {
			zenk_script(out, root, zend_string_concat2(ZSTR_VAL(root), ZSTR_LEN(root), "/index.php", 10));
		} else if (zenk_kind_in(ZSTR_VAL(folder), ZSTR_LEN(folder), "index.php", 9) == ZENK_FILE) {
			zenk_script(out, root, zend_string_concat2(ZSTR_VAL(folder), ZSTR_LEN(folder), "/index.php", 10));
		} else {
			out->message = zenk_kind_in(ZSTR_VAL(root), ZSTR_LEN(root), "index.html", 10) == ZENK_FILE
				? "This site has no file at this address."
				: "This site has no index file.";
		}
	}
	zend_string_release(raw_path);
	zend_string_release(path);
	zend_string_release(root);
	zend_string_release(folder);
}

static void zenk_outcome_free(zenk_outcome *out)
{
	if (out->target) {
		zend_string_release(out->target);
	}
	if (out->root) {
		zend_string_release(out->root);
	}
	memset(out, 0, sizeof(*out));
}

/* server.php's SCRIPT_NAME: the script below the served folder, else /index.php. */
static zend_string *zenk_script_name(const zend_string *root, const zend_string *script)
{
	if (ZSTR_LEN(script) > ZSTR_LEN(root) && memcmp(ZSTR_VAL(script), ZSTR_VAL(root), ZSTR_LEN(root)) == 0
		&& ZSTR_VAL(script)[ZSTR_LEN(root)] == '/') {
		return zend_string_init(ZSTR_VAL(script) + ZSTR_LEN(root), ZSTR_LEN(script) - ZSTR_LEN(root), 0);
	}
	return zend_string_init("/index.php", sizeof("/index.php") - 1, 0);
}

/* {{{ zenk_front_lookup(string $kestroConfig, string $host, string $uri, string $method): array
 * ['script' => ..., 'root' => ...], ['static' => ...], ['redirect' => ...] or
 * ['notFound' => message], as server.php's own lookup answers. */
PHP_FUNCTION(zenk_front_lookup)
{
	zend_string *kestro, *host, *uri, *method;
	zenk_outcome out;

	ZEND_PARSE_PARAMETERS_START(4, 4)
		Z_PARAM_STR(kestro)
		Z_PARAM_STR(host)
		Z_PARAM_STR(uri)
		Z_PARAM_STR(method)
	ZEND_PARSE_PARAMETERS_END();

	zenk_lookup(&out, ZSTR_VAL(kestro), ZSTR_LEN(kestro), ZSTR_VAL(host), ZSTR_LEN(host), ZSTR_VAL(uri), ZSTR_LEN(uri),
		ZSTR_VAL(method), ZSTR_LEN(method));
	array_init_size(return_value, 2);
	switch (out.kind) {
	case ZENK_SCRIPT:
		add_assoc_str(return_value, "root", zend_string_copy(out.root));
		add_assoc_str(return_value, "script", zend_string_copy(out.target));
		break;
	case ZENK_STATIC:
		add_assoc_str(return_value, "static", zend_string_copy(out.target));
		break;
	case ZENK_REDIRECT:
		add_assoc_str(return_value, "redirect", zend_string_copy(out.target));
		break;
	default:
		add_assoc_string(return_value, "notFound", (char *) out.message);
		break;
	}
	zenk_outcome_free(&out);
}
/* }}} */

/* ---- the dispatch ------------------------------------------------------------ */

static struct {
	char *controller; /* persistent: the front controller's path, from the worker's environment */
	char *(*getenv)(const char *name, size_t len);
	void (*register_server_variables)(zval *track_vars_array);
	int hooked;
	/* The request that runs a site's script in place of the front controller. */
	int dispatched;
	zend_string *document_root;
	zend_string *script_filename;
	zend_string *script_name;
	/* The request changed into its script's folder itself (see zenk_dispatch_enter),
	 * from `old_cwd`. */
	int entered;
	char old_cwd[MAXPATHLEN];
} zenk_dispatch;

/* server.php changes into the folder its script's path names; PHP-FPM changes into the
 * folder of the real path the dispatch hands it. The two differ only when the script
 * itself is a link to a file in another folder. The request then changes into the
 * named folder itself, and PHP-FPM's own change (and its change back after the script)
 * is left out for this request; the worker goes back at the request's end. */
static void zenk_dispatch_enter(const zend_string *script, const char *real)
{
	const char *slash = zend_memrchr(ZSTR_VAL(script), '/', ZSTR_LEN(script));
	const char *real_slash = strrchr(real, '/');
	size_t folder_len, real_folder_len;
	char folder[MAXPATHLEN];
	struct stat st;

	if (!slash || !real_slash || (SG(options) & SAPI_OPTION_NO_CHDIR)) {
		return;
	}
	folder_len = slash == ZSTR_VAL(script) ? 1 : (size_t) (slash - ZSTR_VAL(script));
	real_folder_len = real_slash == real ? 1 : (size_t) (real_slash - real);
	if (folder_len == real_folder_len && memcmp(ZSTR_VAL(script), real, folder_len) == 0) {
		return;
	}
	/* A folder on the way that is a link leads both to the same place. */
	if (folder_len >= sizeof(folder) || VCWD_LSTAT(ZSTR_VAL(script), &st) != 0 || !S_ISLNK(st.st_mode)
		|| !VCWD_GETCWD(zenk_dispatch.old_cwd, sizeof(zenk_dispatch.old_cwd))) {
		return;
	}
	memcpy(folder, ZSTR_VAL(script), folder_len);
	folder[folder_len] = '\0';
	if (VCWD_CHDIR(folder) != 0) {
		return;
	}
	SG(options) |= SAPI_OPTION_NO_CHDIR;
	zenk_dispatch.entered = 1;
}

static void zenk_dispatch_leave(void)
{
	if (zenk_dispatch.entered) {
		SG(options) &= ~SAPI_OPTION_NO_CHDIR;
		/* As PHP-FPM's own change back after a script: a folder gone since is left be. */
		php_ignore_value(VCWD_CHDIR(zenk_dispatch.old_cwd));
		zenk_dispatch.entered = 0;
	}
}

static char *zenk_dispatch_getenv(const char *name, size_t len)
{
	if (zenk_dispatch.dispatched) {
		if (len == sizeof("SCRIPT_FILENAME") - 1 && memcmp(name, "SCRIPT_FILENAME", len) == 0) {
			return ZSTR_VAL(zenk_dispatch.script_filename);
		}
		if (len == sizeof("DOCUMENT_ROOT") - 1 && memcmp(name, "DOCUMENT_ROOT", len) == 0) {
			return ZSTR_VAL(zenk_dispatch.document_root);
		}
		if (len == sizeof("SCRIPT_NAME") - 1 && memcmp(name, "SCRIPT_NAME", len) == 0) {
			return ZSTR_VAL(zenk_dispatch.script_name);
		}
	}
	return zenk_dispatch.getenv ? zenk_dispatch.getenv(name, len) : NULL;
}

/* The four values server.php sets, where it sets them. */
static void zenk_dispatch_register(zval *server)
{
	php_register_variable_safe("DOCUMENT_ROOT", ZSTR_VAL(zenk_dispatch.document_root), ZSTR_LEN(zenk_dispatch.document_root), server);
	php_register_variable_safe("SCRIPT_FILENAME", ZSTR_VAL(zenk_dispatch.script_filename), ZSTR_LEN(zenk_dispatch.script_filename), server);
	php_register_variable_safe("SCRIPT_NAME", ZSTR_VAL(zenk_dispatch.script_name), ZSTR_LEN(zenk_dispatch.script_name), server);
	php_register_variable_safe("PHP_SELF", ZSTR_VAL(zenk_dispatch.script_name), ZSTR_LEN(zenk_dispatch.script_name), server);
}

static void zenk_dispatch_register_server_variables(zval *track_vars_array)
{
	if (zenk_dispatch.register_server_variables) {
		zenk_dispatch.register_server_variables(track_vars_array);
	}
	if (zenk_dispatch.dispatched) {
		zenk_dispatch_register(track_vars_array);
	}
}


/* ---- the worker's environment in $_SERVER ----------------------------------------
 *
 * A pool that keeps its environment (clear_env = no) has PHP copy every variable of
 * it into $_SERVER (and $_ENV) on every request: a string made and a name interned
 * per variable, some hundreds of instructions each, for values that never change in
 * a worker. The worker keeps them instead, made once and never freed, and hands the
 * same strings to every request while its environment is what they were made from
 * (a putenv() of the request shows at once). An empty array (PHP-FPM's $_SERVER)
 * becomes a copy of a table of them made once, in one block. The request's FastCGI
 * parameters are still added after them by PHP-FPM itself, as before. */
/* Swapping `environ` for a moment is sound only where one thread serves requests. */
#if PHP_VERSION_ID >= 80000 && !defined(ZTS)
extern char **environ;

typedef struct {
	zend_string *key; /* NULL: a numeric name, `index` */
	zend_ulong index;
	zend_string *value;
} zenk_env_entry;

static struct {
	void (*previous)(zval *array_ptr);
	int hooked;
	int ready;
	char **seen;            /* persistent copies of the environment they were made from */
	char **seen_at;         /* and the environment's own strings they were copied from */
	size_t seen_count;
	zenk_env_entry *entries;
	size_t count;
	HashTable *table;       /* the entries as $_SERVER gets them, copied whole */
} zenk_env;

/* A string that lives as long as the worker and is never counted. */
static zend_string *zenk_env_string(const char *text, size_t len)
{
	zend_string *str = zend_string_init(text, len, 1);
	zend_string_hash_val(str);
	GC_TYPE_INFO(str) = GC_STRING | ((IS_STR_INTERNED | IS_STR_PERSISTENT | IS_STR_PERMANENT) << GC_FLAGS_SHIFT);
	return str;
}

static void zenk_env_string_free(zend_string *str)
{
	if (str) {
		pefree(str, 1);
	}
}

static void zenk_env_forget(void)
{
	size_t i;
	if (zenk_env.table) {
		GC_DEL_FLAGS(zenk_env.table, IS_ARRAY_IMMUTABLE);
		zend_hash_destroy(zenk_env.table);
		pefree(zenk_env.table, 1);
		zenk_env.table = NULL;
	}
	for (i = 0; i < zenk_env.count; i++) {
		zenk_env_string_free(zenk_env.entries[i].key);
		zenk_env_string_free(zenk_env.entries[i].value);
	}
	for (i = 0; i < zenk_env.seen_count; i++) {
		pefree(zenk_env.seen[i], 1);
	}
	if (zenk_env.entries) {
		pefree(zenk_env.entries, 1);
	}
	if (zenk_env.seen) {
		pefree(zenk_env.seen, 1);
	}
	if (zenk_env.seen_at) {
		pefree(zenk_env.seen_at, 1);
	}
	zenk_env.entries = NULL;
	zenk_env.seen = NULL;
	zenk_env.seen_at = NULL;
	zenk_env.count = zenk_env.seen_count = 0;
	zenk_env.ready = 0;
}

static int zenk_env_unchanged(void)
{
	size_t i = 0;
	char **env = environ;
	if (!zenk_env.ready) {
		return 0;
	}
	/* The very strings seen before, and no putenv() of this request: then no text can
	 * differ. libc's setenv() and putenv() put a new string in place and never write
	 * into one the environment holds or held (glibc keeps them all); only a string of
	 * PHP's putenv(), freed at the end of its request, can come back at a place seen
	 * before with other text, and then the request's putenv() table is not empty.
	 * Otherwise the texts themselves are compared. */
	if (zend_hash_num_elements(&BG(putenv_ht)) == 0) {
		for (; env && *env; env++, i++) {
			if (i >= zenk_env.seen_count || *env != zenk_env.seen_at[i]) {
				break;
			}
		}
		if ((!env || !*env) && i == zenk_env.seen_count) {
			return 1;
		}
		env = environ;
		i = 0;
	}
	for (; env && *env; env++, i++) {
		if (i >= zenk_env.seen_count || strcmp(*env, zenk_env.seen[i]) != 0) {
			return 0;
		}
	}
	if (i != zenk_env.seen_count) {
		return 0;
	}
	/* The same texts in other strings: the next request may take the quick way again. */
	for (i = 0; i < zenk_env.seen_count; i++) {
		zenk_env.seen_at[i] = environ[i];
	}
	return 1;
}

/* PHP's own reading of one "NAME=value": no name, or one holding a blank, a dot or
 * an opening bracket, is skipped; a name that is a number becomes an integer key. */
static void zenk_env_remember(const char *line)
{
	const char *equals = strchr(line, '=');
	const char *s;
	zenk_env_entry *entry;
	size_t name_len;

	if (!equals || equals == line) {
		return;
	}
	for (s = line; s < equals; s++) {
		if (*s == ' ' || *s == '.' || *s == '[') {
			return;
		}
	}
	name_len = (size_t) (equals - line);
	entry = &zenk_env.entries[zenk_env.count++];
	entry->key = NULL;
	entry->index = 0;
	if (!ZEND_HANDLE_NUMERIC_STR(line, name_len, entry->index)) {
		entry->key = zenk_env_string(line, name_len);
	}
	entry->value = zenk_env_string(equals + 1, strlen(equals + 1));
}

static void zenk_env_fill(HashTable *ht)
{
	size_t i;
	for (i = 0; i < zenk_env.count; i++) {
		zval value;
		ZVAL_INTERNED_STR(&value, zenk_env.entries[i].value);
		if (zenk_env.entries[i].key) {
			zend_hash_update_ind(ht, zenk_env.entries[i].key, &value);
		} else {
			zend_hash_index_update(ht, zenk_env.entries[i].index, &value);
		}
	}
}

static void zenk_env_read(void)
{
	size_t count = 0, i;
	char **env;

	zenk_env_forget();
	for (env = environ; env && *env; env++) {
		count++;
	}
	zenk_env.seen = pemalloc((count + 1) * sizeof(char *), 1);
	zenk_env.seen_at = pemalloc((count + 1) * sizeof(char *), 1);
	zenk_env.entries = pemalloc((count + 1) * sizeof(zenk_env_entry), 1);
	for (i = 0; i < count; i++) {
		zenk_env.seen[i] = pestrdup(environ[i], 1);
		zenk_env.seen_at[i] = environ[i];
		zenk_env.seen_count++;
		zenk_env_remember(environ[i]);
	}
	/* The table an empty $_SERVER is copied from: the variables added in the order and
	 * the way zenk_env_fill() adds them, with room for the request's parameters too,
	 * rather than growing the copy three or four times on the way. Its strings are
	 * never counted, so it can be marked as one that is never changed or freed, and a
	 * copy of it is then a copy of its memory in one piece. */
	zenk_env.table = pemalloc(sizeof(HashTable), 1);
	zend_hash_init(zenk_env.table, (uint32_t) zenk_env.count + 48, NULL, NULL, 1);
	zend_hash_real_init_mixed(zenk_env.table);
	zenk_env_fill(zenk_env.table);
	GC_ADD_FLAGS(zenk_env.table, IS_ARRAY_IMMUTABLE);
	zenk_env.ready = 1;
}

static int zenk_env_built(int track)
{
	zval *built = &PG(http_globals)[track];
	return Z_TYPE_P(built) == IS_ARRAY && zend_hash_num_elements(Z_ARRVAL_P(built)) > 0;
}

static void zenk_import_environment(zval *array_ptr)
{
	static char *none[] = { NULL };
	char **saved;
	HashTable *ht;

	/* PHP-FPM copies an array built already ($_ENV or $_SERVER) whole: its way. */
	if (Z_TYPE_P(array_ptr) != IS_ARRAY
		|| (zenk_env_built(TRACK_VARS_ENV) && Z_ARR_P(array_ptr) != Z_ARR(PG(http_globals)[TRACK_VARS_ENV]))
		|| (zenk_env_built(TRACK_VARS_SERVER) && Z_ARR_P(array_ptr) != Z_ARR(PG(http_globals)[TRACK_VARS_SERVER]))) {
		zenk_env.previous(array_ptr);
		return;
	}
	if (!zenk_env_unchanged()) {
		zenk_env_read();
	}
	ht = Z_ARRVAL_P(array_ptr);
	if (zend_hash_num_elements(ht) == 0 && GC_REFCOUNT(ht) == 1 && !(GC_FLAGS(ht) & IS_ARRAY_IMMUTABLE)) {
		/* PHP-FPM replaces an array it imports into the same way. */
		zend_array_destroy(ht);
		ZVAL_ARR(array_ptr, zend_array_dup(zenk_env.table));
	} else {
		/* Room for the variables and the request's parameters at once. */
		zend_hash_extend(ht, zend_hash_num_elements(ht) + (uint32_t) zenk_env.count + 48, 0);
		zenk_env_fill(ht);
	}
	/* The request's parameters, by PHP-FPM, with no environment left to copy. */
	saved = environ;
	environ = none;
	zenk_env.previous(array_ptr);
	environ = saved;
}

static void zenk_env_hook(void)
{
	if (php_import_environment_variables && !zenk_env.hooked) {
		zenk_env.previous = php_import_environment_variables;
		php_import_environment_variables = zenk_import_environment;
		zenk_env.hooked = 1;
	}
}

static void zenk_env_unhook(void)
{
	if (zenk_env.hooked) {
		if (php_import_environment_variables == zenk_import_environment) {
			php_import_environment_variables = zenk_env.previous;
		}
		zenk_env.hooked = 0;
	}
	zenk_env_forget();
}
#else
static void zenk_env_hook(void) {}
static void zenk_env_unhook(void) {}
#endif

void zenk_front_minit(void)
{
	const char *controller = getenv("ZENK_FRONT_CONTROLLER");

	if (!sapi_module.name || strcmp(sapi_module.name, "fpm-fcgi") != 0) {
		return;
	}
	zenk_env_hook();
	/* Only PHP-FPM opens its primary script after the modules' request start. */
	if (!controller || controller[0] != '/') {
		return;
	}
	zenk_dispatch.controller = pestrdup(controller, 1);
	zenk_dispatch.getenv = sapi_module.getenv;
	zenk_dispatch.register_server_variables = sapi_module.register_server_variables;
	sapi_module.getenv = zenk_dispatch_getenv;
	sapi_module.register_server_variables = zenk_dispatch_register_server_variables;
	zenk_dispatch.hooked = 1;
}

void zenk_front_mshutdown(void)
{
	zenk_env_unhook();
	if (zenk_dispatch.hooked) {
		/* The module's code is unloaded after this: leave no hook pointing into it. */
		if (sapi_module.getenv == zenk_dispatch_getenv) {
			sapi_module.getenv = zenk_dispatch.getenv;
		}
		if (sapi_module.register_server_variables == zenk_dispatch_register_server_variables) {
			sapi_module.register_server_variables = zenk_dispatch.register_server_variables;
		}
		zenk_dispatch.hooked = 0;
	}
	if (zenk_dispatch.controller) {
		pefree(zenk_dispatch.controller, 1);
		zenk_dispatch.controller = NULL;
	}
	if (zenk_listings_ready) {
		zend_hash_destroy(&zenk_listings);
		zenk_listings_ready = 0;
	}
	if (zenk_answers_ready) {
		zend_hash_destroy(&zenk_answers);
		zenk_answers_ready = 0;
	}
	zenk_config_forget();
	zenk_watch_reset();
	if (zenk_watch.ready) {
		zend_hash_destroy(&zenk_watch.paths);
		zenk_watch.ready = 0;
	}
}

/* A request value as $_SERVER holds it for server.php: the FastCGI parameter,
 * else the worker's environment; NULL when neither has it. */
static char *zenk_request_value(const char *name, size_t len)
{
	char *value = zenk_dispatch.getenv ? zenk_dispatch.getenv(name, len) : NULL;
	return value ? value : getenv(name);
}

static int zenk_is_absolute_config(void)
{
	size_t i;
	for (i = 0; i < zenk_config.parked_count; i++) {
		if (ZSTR_LEN(zenk_config.parked[i]) == 0 || ZSTR_VAL(zenk_config.parked[i])[0] != '/') {
			return 0;
		}
	}
	return 1;
}

void zenk_front_rinit(void)
{
	const char *kestro, *host, *uri, *method;
	zenk_outcome out;
	zval *server;
	char real[MAXPATHLEN];

	zenk_dispatch.dispatched = 0;
	/* Under open_basedir server.php's own checks are limited where C's are not. */
	if (!zenk_dispatch.hooked || !SG(request_info).path_translated
		|| strcmp(SG(request_info).path_translated, zenk_dispatch.controller) != 0
		|| (PG(open_basedir) && *PG(open_basedir))) {
		return;
	}
	kestro = zenk_request_value("ZENK_KESTRO_CONFIG", sizeof("ZENK_KESTRO_CONFIG") - 1);
	host = zenk_request_value("HTTP_HOST", sizeof("HTTP_HOST") - 1);
	uri = zenk_request_value("REQUEST_URI", sizeof("REQUEST_URI") - 1);
	method = zenk_request_value("REQUEST_METHOD", sizeof("REQUEST_METHOD") - 1);
	if (!kestro) {
		kestro = "";
	}
	if (!host) {
		host = "";
	}
	if (!uri) {
		uri = "/";
	}
	if (!method) {
		method = "GET";
	}
	zenk_lookup(&out, kestro, strlen(kestro), host, strlen(host), uri, strlen(uri), method, strlen(method));
	/* Relative paths would be read from another working folder than server.php's. */
	/* server.php's require runs the file a link leads to, as PHP's cache of resolved
	 * paths knows it; the request's script is named the same way, so that the compiled
	 * file kept for it is that file's (a relinked site runs its new target). */
	if (out.kind != ZENK_SCRIPT || kestro[0] != '/' || !zenk_is_absolute_config()
		|| !VCWD_REALPATH(ZSTR_VAL(out.target), real)) {
		zenk_outcome_free(&out);
		return;
	}
	zenk_dispatch.document_root = out.root;
	zenk_dispatch.script_filename = out.target;
	zenk_dispatch.script_name = zenk_script_name(out.root, out.target);
	zenk_dispatch.dispatched = 1;
	zenk_dispatch_enter(out.target, real);
	/* FPM opens the request's script from here, after the modules' request start,
	 * and changes into its folder as it does for any script. FPM made the value with
	 * estrdup() and frees whatever it holds at the request's end (checked under
	 * valgrind with PHP's allocator off): the front controller's copy goes now. */
	efree(SG(request_info).path_translated);
	SG(request_info).path_translated = estrdup(real);
	/* A server array built before the modules' start (no just-in-time globals). */
	server = &PG(http_globals)[TRACK_VARS_SERVER];
	if (Z_TYPE_P(server) == IS_ARRAY) {
		zenk_dispatch_register(server);
	}
}

void zenk_front_rshutdown(void)
{
	zenk_dispatch_leave();
	if (zenk_dispatch.dispatched) {
		zend_string_release(zenk_dispatch.document_root);
		zend_string_release(zenk_dispatch.script_filename);
		zend_string_release(zenk_dispatch.script_name);
		zenk_dispatch.document_root = zenk_dispatch.script_filename = zenk_dispatch.script_name = NULL;
		zenk_dispatch.dispatched = 0;
	}
}
