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
