--TEST--
A second registration in one request wins; every compile of the target is rewritten
--FILE--
<?php
$dir = __DIR__ . '/fx-two';
@mkdir($dir);
file_put_contents("$dir/a.php", "<?php\nreturn 'a';\n");
file_put_contents("$dir/b.php", "<?php\nreturn 'b';\n");

zenk_inject_cb("$dir/a.php", fn ($v) => "first($v)");
zenk_inject_cb("$dir/b.php", fn ($v) => "second($v)");
var_dump(include "$dir/b.php");
// a.php is no longer the target.
var_dump(include "$dir/a.php");

zenk_inject_cb("$dir/a.php", fn ($v) => "third($v)");
zenk_inject_cb("$dir/a.php", fn ($v) => "fourth($v)");
var_dump(include "$dir/a.php");

echo "-- the same file compiled twice in one request\n";
$calls = 0;
zenk_inject_cb("$dir/b.php", function ($v) use (&$calls) { $calls++; return "again($v)"; });
var_dump(include "$dir/b.php", include "$dir/b.php");
echo "calls: $calls\n";
--EXPECT--
string(9) "second(b)"
string(1) "a"
string(9) "fourth(a)"
-- the same file compiled twice in one request
string(8) "again(b)"
string(8) "again(b)"
calls: 2
