--TEST--
An AST-process hook installed before zenk is still called, and sees the file as written
--DESCRIPTION--
zenk-test: probe before zenk
--FILE--
<?php
if (!function_exists('zenk_probe_calls')) {
    exit("the probe module is not loaded\n");
}
$dir = __DIR__ . '/fx-hook';
@mkdir($dir);
$target = "$dir/target.php";
file_put_contents($target, "<?php\nreturn 'value';\n");

zenk_inject_cb($target, fn ($v) => "closure($v)");
$before = zenk_probe_calls();
var_dump(include $target);
var_dump(zenk_probe_calls() - $before, zenk_probe_last() === $target, zenk_probe_first_return());

file_put_contents("$dir/other.php", "<?php\nreturn 'other';\n");
var_dump(include "$dir/other.php", zenk_probe_last() === "$dir/other.php");
--EXPECT--
string(14) "closure(value)"
int(1)
bool(true)
string(5) "other"
string(5) "other"
bool(true)
