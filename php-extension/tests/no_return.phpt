--TEST--
A registered file without a top-level return value compiles and runs unchanged
--FILE--
<?php
$dir = __DIR__ . '/fx-noreturn';
@mkdir($dir);
file_put_contents("$dir/plain.php", "<?php\n\$ran = 'plain ran';\nfunction f() { return 'function return'; }\n");
file_put_contents("$dir/bare.php", "<?php\n\$ran = 'bare ran';\nreturn;\n");
file_put_contents("$dir/empty.php", "");

$calls = 0;
$spy = function ($value) use (&$calls) { $calls++; return 'closure'; };

zenk_inject_cb("$dir/plain.php", $spy);
var_dump(include "$dir/plain.php", $ran, f());

// `return;` has no value to hand over: it stays as written.
zenk_inject_cb("$dir/bare.php", $spy);
var_dump(include "$dir/bare.php", $ran);

zenk_inject_cb("$dir/empty.php", $spy);
var_dump(include "$dir/empty.php");

echo "calls: $calls\n";
--EXPECT--
int(1)
string(9) "plain ran"
string(15) "function return"
NULL
string(8) "bare ran"
int(1)
calls: 0
