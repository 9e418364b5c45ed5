--TEST--
Wrong argument counts and types raise the engine's errors and change nothing
--FILE--
<?php
$dir = __DIR__ . '/fx-args';
@mkdir($dir);
$target = "$dir/target.php";
file_put_contents($target, "<?php\nreturn 'value';\n");
var_dump(zenk_inject_cb($target, fn ($v) => "kept($v)"));

$calls = [
    'no argument' => [],
    'one argument' => [$target],
    'three arguments' => [$target, fn ($v) => 'three', 'extra'],
    'array as file name' => [[$target], fn ($v) => 'array'],
    'object as file name' => [new stdClass(), fn ($v) => 'object'],
    'NUL byte in file name' => ["$dir/other.php\0.php", fn ($v) => 'nul'],
];
foreach ($calls as $label => $args) {
    try {
        zenk_inject_cb(...$args);
        echo "$label: no error\n";
    } catch (Throwable $e) {
        echo "$label: ", get_class($e), ': ', $e->getMessage(), "\n";
    }
}

echo "-- names that cannot be resolved warn and keep the registration\n";
var_dump(zenk_inject_cb('', fn ($v) => 'empty'));
var_dump(zenk_inject_cb(str_repeat('d/', 3000) . 'x.php', fn ($v) => 'too long'));
var_dump(include $target);
var_dump($GLOBALS['__zenk_closure']('still the first closure'));

echo "-- a number is a file name in coercive mode\n";
chdir($dir);
file_put_contents("$dir/42", "<?php\nreturn 'numbered';\n");
var_dump(zenk_inject_cb(42, fn ($v) => "coerced($v)"));
var_dump(include "$dir/42");
--EXPECTF--
NULL
no argument: ArgumentCountError: zenk_inject_cb() expects exactly 2 arguments, 0 given
one argument: ArgumentCountError: zenk_inject_cb() expects exactly 2 arguments, 1 given
three arguments: ArgumentCountError: zenk_inject_cb() expects exactly 2 arguments, 3 given
array as file name: TypeError: zenk_inject_cb(): Argument #1 ($filename) must be of type string, array given
object as file name: TypeError: zenk_inject_cb(): Argument #1 ($filename) must be of type string, stdClass given
NUL byte in file name: ValueError: zenk_inject_cb(): Argument #1 ($filename) must not contain any null bytes
-- names that cannot be resolved warn and keep the registration

Warning: zenk_inject_cb(): No such file or directory in %s on line %d
NULL

Warning: zenk_inject_cb(): No such file or directory in %s on line %d
NULL
string(11) "kept(value)"
string(29) "kept(still the first closure)"
-- a number is a file name in coercive mode
NULL
string(17) "coerced(numbered)"
