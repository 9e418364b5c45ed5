/*
 * The front controller's site lookup in C, and the dispatch that runs a site's
 * script as the request's own script (see zenk_front.c).
 */
#ifndef ZENK_FRONT_H
#define ZENK_FRONT_H

#include "php.h"

/* The kept text of a small file (zenk.c's cache of files checked with one stat):
 * NULL when missing or unreadable. `entry` and `version` change only when the
 * text was read again, so what was made of it can be kept alongside. */
zend_string *zenk_cached_content(const char *path, size_t path_len, zend_long max_bytes, const void **entry, zend_ulong *version);

/* Folder watches (one inotify descriptor per process) that let what a stat proved
 * stand without another stat until something is reported. A request begins with
 * zenk_watch_request_begin(); zenk_watch_refresh() reads the reports at most once
 * per request. zenk_watch_prove() watches a folder's entries (and with `content`
 * the writes to its files), and every folder above it for moves, before the stat
 * it is to stand for: it gives the generation to keep with what that stat showed,
 * or 0 when the folder cannot be watched or the process is not a PHP-FPM worker
 * (then stat every time).
 * zenk_watch_proven() tells whether nothing was reported since. A link's target
 * is never covered: callers do not keep what they proved through a link. */
void zenk_watch_request_begin(void);
void zenk_watch_refresh(void);
zend_ulong zenk_watch_prove(const char *folder, size_t len, int content);
int zenk_watch_proven(zend_ulong generation);

void zenk_front_minit(void);
void zenk_front_mshutdown(void);
void zenk_front_rinit(void);
void zenk_front_rshutdown(void);

PHP_FUNCTION(zenk_front_lookup);

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_zenk_front_lookup, 0, 4, IS_ARRAY, 0)
	ZEND_ARG_TYPE_INFO(0, kestroConfig, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, host, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, uri, IS_STRING, 0)
	ZEND_ARG_TYPE_INFO(0, method, IS_STRING, 0)
ZEND_END_ARG_INFO()

#endif
