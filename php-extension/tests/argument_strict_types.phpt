--TEST--
In strict mode a non-string file name is a type error
--FILE--
<?php
declare(strict_types=1);
try {
    zenk_inject_cb(42, fn ($v) => $v);
} catch (TypeError $e) {
    echo $e->getMessage(), "\n";
}
var_dump(array_key_exists('__zenk_closure', $GLOBALS));
--EXPECT--
zenk_inject_cb(): Argument #1 ($filename) must be of type string, int given
bool(false)
