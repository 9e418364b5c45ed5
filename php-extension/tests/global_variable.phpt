--TEST--
The closure is stored like $GLOBALS['__zenk_closure'] = $closure
--FILE--
<?php
$dir = __DIR__ . '/fx-global';
@mkdir($dir);
$target = "$dir/target.php";
file_put_contents($target, "<?php\nreturn 'value';\n");

// A global the main script already uses as a variable sees the new value.
$__zenk_closure = 'before';
zenk_inject_cb($target, fn ($v) => "one($v)");
var_dump($__zenk_closure === $GLOBALS['__zenk_closure'], ($__zenk_closure)('x'));

// A global bound by reference is assigned through the reference.
$holder = null;
$__zenk_closure = &$holder;
zenk_inject_cb($target, fn ($v) => "two($v)");
var_dump(is_callable($holder), $holder('y'));
var_dump(include $target);

function from_function($target) {
    zenk_inject_cb($target, fn ($v) => "three($v)");
    return include $target;
}
var_dump(from_function($target), $GLOBALS['__zenk_closure']('z'));

echo "-- the stored closure is counted, not copied\n";
$closure = fn ($v) => $v;
zenk_inject_cb($target, $closure);
var_dump($GLOBALS['__zenk_closure'] === $closure);
unset($closure);
var_dump($GLOBALS['__zenk_closure'] instanceof Closure);
--EXPECT--
bool(true)
string(6) "one(x)"
bool(true)
string(6) "two(y)"
string(10) "two(value)"
string(12) "three(value)"
string(8) "three(z)"
-- the stored closure is counted, not copied
bool(true)
bool(true)
