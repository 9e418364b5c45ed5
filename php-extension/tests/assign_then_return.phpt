--TEST--
A file that assigns a variable and returns an array built from it returns what the closure returns
--FILE--
<?php
$dir = __DIR__ . '/fx-assign';
@mkdir($dir);
$config = "$dir/config.php";
file_put_contents($config, <<<'PHP'
<?php
$settings = ['name' => 'app', 'debug' => false];
$settings['debug'] = true;
return ['settings' => $settings, 'count' => count($settings)];
PHP);

$seen = null;
zenk_inject_cb($config, function (array $value) use (&$seen) {
    $seen = $value;
    $value['settings']['injected'] = 'yes';
    return $value;
});
$result = include $config;
var_dump($seen === ['settings' => ['name' => 'app', 'debug' => true], 'count' => 2]);
var_dump($result);
// The file's own variables are still set in the includer's scope.
var_dump($settings);

echo "-- the closure may return another type\n";
zenk_inject_cb($config, fn ($value) => json_encode($value['settings']));
var_dump(include $config);

echo "-- an exception from the closure leaves through the include\n";
zenk_inject_cb($config, function ($value) { throw new RuntimeException('refused'); });
try {
    include $config;
} catch (RuntimeException $e) {
    echo get_class($e), ': ', $e->getMessage(), "\n";
}
--EXPECT--
bool(true)
array(2) {
  ["settings"]=>
  array(3) {
    ["name"]=>
    string(3) "app"
    ["debug"]=>
    bool(true)
    ["injected"]=>
    string(3) "yes"
  }
  ["count"]=>
  int(2)
}
array(2) {
  ["name"]=>
  string(3) "app"
  ["debug"]=>
  bool(true)
}
-- the closure may return another type
string(27) "{"name":"app","debug":true}"
-- an exception from the closure leaves through the include
RuntimeException: refused
