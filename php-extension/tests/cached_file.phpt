--TEST--
Small files kept per process: read once, read again when changed, missing ones false
--FILE--
<?php
$dir = sys_get_temp_dir() . '/zenk-cached-' . getmypid();
@mkdir($dir);
$file = "$dir/settings.json";
file_put_contents($file, '{"a":1}');

$steps = [
    'first read' => static function () use ($file) {},
    'unchanged' => static function () use ($file) {},
    'rewritten, same size' => static function () use ($file) {
        file_put_contents($file, '{"a":2}');
    },
    'rewritten, longer' => static function () use ($file) {
        file_put_contents($file, '{"a":[1,2,3]}');
    },
    'replaced by a new file' => static function () use ($file, $dir) {
        file_put_contents("$dir/next", '{"b":true}');
        rename("$dir/next", $file);
    },
    'removed' => static function () use ($file) {
        unlink($file);
    },
    'back again' => static function () use ($file) {
        file_put_contents($file, 'again');
    },
    'a folder in its place' => static function () use ($file) {
        unlink($file);
        mkdir($file);
    },
];
foreach ($steps as $label => $change) {
    $change();
    clearstatcache();
    echo str_pad($label, 24), ': ', var_export(zenk_cached_file($file), true), "\n";
}
rmdir($file);

echo "-- a limit reads only the start, and another limit reads again\n";
file_put_contents("$dir/secret", str_repeat('s', 100));
var_dump(strlen(zenk_cached_file("$dir/secret", 10)), strlen(zenk_cached_file("$dir/secret")), strlen(zenk_cached_file("$dir/secret", 10)));
unlink("$dir/secret");
rmdir($dir);

echo "-- arguments\n";
foreach ([["x", 0], ["x", 16777217], ["a\0b"]] as $args) {
    try {
        zenk_cached_file(...$args);
        echo "no error\n";
    } catch (Throwable $e) {
        echo get_class($e), ': ', $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
first read              : '{"a":1}'
unchanged               : '{"a":1}'
rewritten, same size    : '{"a":2}'
rewritten, longer       : '{"a":[1,2,3]}'
replaced by a new file  : '{"b":true}'
removed                 : false
back again              : 'again'
a folder in its place   : false
-- a limit reads only the start, and another limit reads again
int(10)
int(100)
int(10)
-- arguments
ValueError: zenk_cached_file(): Argument #2 ($maxBytes) must be between 1 and 16777216
ValueError: zenk_cached_file(): Argument #2 ($maxBytes) must be between 1 and 16777216
ValueError: zenk_cached_file(): Argument #1 ($path) must not contain any null bytes
