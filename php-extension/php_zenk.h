/*
 * zenk: lets PHP code intercept the value one PHP file returns at its top level.
 *
 * zenk_inject_cb(string $filename, $closure) registers a file and a closure for
 * the current request; when the engine then compiles that file, its first
 * top-level `return <expr>;` becomes
 *     return ($GLOBALS['__zenk_closure'] ?? static function ($value) { return $value; })(<expr>);
 * so the returned value passes through the closure before it reaches the includer.
 */
#ifndef PHP_ZENK_H
#define PHP_ZENK_H

extern zend_module_entry zenk_module_entry;
#define phpext_zenk_ptr &zenk_module_entry

#define PHP_ZENK_VERSION "1.0.0"

#endif
