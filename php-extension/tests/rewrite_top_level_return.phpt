--TEST--
Only the first top-level return of the registered file passes through the closure
--FILE--
<?php
$dir = __DIR__ . '/fx-rewrite';
@mkdir($dir);
$target = "$dir/target.php";
file_put_contents($target, <<<'PHP'
<?php
declare(strict_types=1);
namespace Fixture;

function helper(): string { return 'function'; }
class Box { public function get(): string { return 'method'; } }
$inner = function () { return 'closure'; };
$arrow = fn () => 'arrow';
foreach ([1] as $_) { $loop = 'loop'; }
return [helper(), (new Box())->get(), $inner(), $arrow()];
return 'second top-level return';
PHP);

$calls = 0;
var_dump(zenk_inject_cb($target, function ($value) use (&$calls) {
    $calls++;
    return ['through closure' => $value];
}));
var_dump(include $target);
echo "calls: $calls\n";
// Functions, methods and closures declared in the file keep their own returns.
var_dump(\Fixture\helper(), (new \Fixture\Box())->get(), $inner(), $arrow());

echo "-- return inside a control block\n";
$block = "$dir/block.php";
file_put_contents($block, <<<'PHP'
<?php
if ($early) {
    return 'from the block';
}
return 'from the top level';
PHP);
zenk_inject_cb($block, fn ($value) => strtoupper($value));
$early = true;
var_dump(include $block);
$early = false;
var_dump(include $block);

echo "-- eval'd code is never the registered file\n";
var_dump(eval('return "eval";'));
--EXPECT--
NULL
array(1) {
  ["through closure"]=>
  array(4) {
    [0]=>
    string(8) "function"
    [1]=>
    string(6) "method"
    [2]=>
    string(7) "closure"
    [3]=>
    string(5) "arrow"
  }
}
calls: 1
string(8) "function"
string(6) "method"
string(7) "closure"
string(5) "arrow"
-- return inside a control block
string(14) "from the block"
string(18) "FROM THE TOP LEVEL"
-- eval'd code is never the registered file
string(4) "eval"
