--TEST--
What the registered value may be: any callable; a non-callable fails where the file returns
--FILE--
<?php
$dir = __DIR__ . '/fx-values';
@mkdir($dir);
$target = "$dir/target.php";
file_put_contents($target, "<?php\n\$x = 'value';\nreturn \$x;\n");

class Wrapper {
    public function wrap($v) { return "method($v)"; }
    public static function wrapStatic($v) { return "static($v)"; }
    public function __invoke($v) { return "invoked($v)"; }
}

$cases = [
    'function name' => 'strtoupper',
    'method' => [new Wrapper(), 'wrap'],
    'static method' => 'Wrapper::wrapStatic',
    'invokable object' => new Wrapper(),
    'first-class callable' => strrev(...),
];
foreach ($cases as $label => $callable) {
    zenk_inject_cb($target, $callable);
    echo "$label: ", var_export(include $target, true), "\n";
}

echo "-- null counts as no closure: the value passes unchanged\n";
zenk_inject_cb($target, null);
var_dump(include $target);

echo "-- a value that cannot be called\n";
zenk_inject_cb($target, 42);
try {
    include $target;
} catch (Error $e) {
    echo get_class($e), ': ', $e->getMessage(), ' on line ', $e->getLine(), "\n";
}
--EXPECT--
function name: 'VALUE'
method: 'method(value)'
static method: 'static(value)'
invokable object: 'invoked(value)'
first-class callable: 'eulav'
-- null counts as no closure: the value passes unchanged
string(5) "value"
-- a value that cannot be called
Error: Value of type int is not callable on line 3
