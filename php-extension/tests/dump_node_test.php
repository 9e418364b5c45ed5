<?php
/*
 * zenk_dump_node() against the dump loader's PHP dumper: for every value of a
 * table (scalars, cut and binary strings, nested, cut and referenced arrays,
 * recursion, objects with every visibility, repeated and recursive objects,
 * enums, closures, resources) under several limits, the tree must be the same
 * array (keys, order and types) and the text the same string.
 *
 * Usage: php -n -d extension=<zenk.so> dump_node_test.php <dump-loader.php>
 */
error_reporting(E_ALL);
if (!function_exists('zenk_dump_node')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}
require $argv[1];
if (!class_exists('ZenkDumper', false)) {
    fwrite(STDERR, "FAIL: the loader defines no ZenkDumper\n");
    exit(1);
}

class Base
{
    private $secret = 'base private';
    protected $shared = 'base protected';
}

#[AllowDynamicProperties]
class Sample extends Base
{
    public $name = 'sample';
    protected $level = 3;
    private $hidden = [1, 2];
    public ?Sample $next = null;
    public int $unset;
    public $self;
}

enum Suit: string
{
    case Hearts = 'h';
    case Spades = 's';
}

$values = [];
$values['null'] = null;
$values['true'] = true;
$values['false'] = false;
$values['int'] = 42;
$values['negative int'] = PHP_INT_MIN;
$values['float'] = 1.5;
$values['whole float'] = 2.0;
$values['tiny float'] = 1.0e-25;
$values['big float'] = 1.0e+25;
$values['INF'] = INF;
$values['-INF'] = -INF;
$values['NAN'] = NAN;
$values['empty string'] = '';
$values['text'] = 'hello "world" \\ / é';
$values['long text'] = str_repeat('abcdefghij', 30);
$values['long utf-8 text'] = str_repeat('é', 40);
$values['binary'] = "\x00\x01bin\xff\\\x7f";
$values['control character'] = "tab\tnew\nline\x1b";
$values['invalid utf-8'] = "caf\xe9";
$values['surrogate'] = "\xed\xa0\x80";
$values['overlong'] = "\xc0\xaf";
$values['four-byte'] = "\xf0\x9f\x98\x80";
$values['past U+10FFFF'] = "\xf4\x90\x80\x80";
// A byte that needs escaping (or is past ASCII) on either side of the 16-byte blocks
// the extension copies whole.
foreach (['quote' => '"', 'backslash' => '\\', 'control' => "\x01", 'tab' => "\t", 'past ASCII' => "\u{e9}", 'DEL' => "\x7f"] as $kind => $byte) {
    foreach ([0, 15, 16, 17, 31, 32, 47] as $at) {
        $values["$kind at $at"] = substr(str_repeat('abcdefghijklmnop', 4), 0, $at) . $byte . 'xyz0123456789ABCDEFG';
    }
}
$values['empty array'] = [];
$values['list'] = [1, 'two', 3.0, null, [true]];
$values['map'] = ['id' => 7, 'name' => str_repeat('n', 40), 10 => 'ten', '' => 'empty key'];
$values['deep'] = [[[[[[[[[[[['bottom']]]]]]]]]]]];
$values['many'] = range(1, 40);
$values['keys past ASCII'] = ["caf\xe9" => 1, "\u{e9}t\u{e9}" => 'summer', "a\"b" => null];
// Deeper than the levels whose tree's JSON the extension writes directly: the rest
// takes the encoder's way, with the same bytes.
$veryDeep = 'bottom';
for ($i = 0; $i < 105; $i++) {
    $veryDeep = [$veryDeep];
}
$values['very deep'] = $veryDeep;
$shared = 'shared';
$values['references'] = ['a' => &$shared, 'b' => &$shared, 'c' => 'plain'];
$recursive = ['x' => 1];
$recursive['self'] = &$recursive;
$values['recursive array'] = $recursive;
$object = new Sample();
$object->self = $object;
$object->next = new Sample();
$object->dynamic = 'added';
$values['object'] = $object;
$values['objects repeated'] = [$object->next, $object->next];
$values['stdClass with numeric names'] = (object) ['0' => 'zero', 'x' => ['y' => 'z']];
$values['enum'] = Suit::Hearts;
$values['enums'] = [Suit::Hearts, Suit::Spades];
$values['closure'] = static function ($a) { return $a; };
$values['ArrayObject'] = new ArrayObject(['k' => 'v']);
$values['DateTime'] = new DateTimeImmutable('2024-01-02 03:04:05', new DateTimeZone('UTC'));
$resource = fopen('php://memory', 'r');
$values['resource'] = $resource;
$closed = fopen('php://memory', 'r');
fclose($closed);
$values['closed resource'] = $closed;
$values['exception'] = new RuntimeException('boom', 3);
$wide = [];
for ($i = 0; $i < 80; $i++) {
    $wide[] = array_fill(0, 80, $i);
}
$values['over the budget'] = $wide;

$limits = [
    'defaults' => [10, 250, 10000],
    'tight' => [2, 3, 16],
    'one level' => [1, 1, 20],
    'zero and negative limits' => [0, -5, 0],
    'past the directly written depth' => [110, 250, 10000],
    'at the directly written depth' => [100, 250, 10000],
];

$failures = 0;
$checked = 0;
foreach ($limits as $limitName => [$depth, $items, $string]) {
    foreach ($values as $name => $value) {
        $dumper = new ZenkDumper($depth, $items, $string);
        $node = $dumper->node($value);
        $text = ZenkDumper::text($node);
        [$nativeNode, $nativeText] = zenk_dump_node($value, $depth, $items, $string);
        // The whole payload as the loader's add() would encode it, for a dump and a dd(),
        // with a location and a site that need escaping and a "+" of their own.
        foreach ([false, true] as $dd) {
            $data = ['dump' => $node, 'cli_content' => $text];
            if ($dd) {
                $data['dd'] = true;
            }
            // The payload is dated when it is made: any second from just before the
            // call to just after it (a slow machine can pass more than one).
            $before = time();
            [$payload, $payloadText] = zenk_dump_payload($value, $dd, '/srv/a+b/index.php:12', "/srv/caf\u{e9} \"x\"+1",
                '0011223344556677', $depth, $items, $string);
            $after = time();
            for ($second = $before; $second <= $after; $second++) {
                $expected = ZenkDumpLoader::encode(['payload_type' => 'dump', 'payload_name' => 'dump', 'data' => $data,
                    'site_path' => "/srv/caf\u{e9} \"x\"+1", 'request_id' => '0011223344556677',
                    'location' => '/srv/a+b/index.php:12', 'date' => gmdate('Y-m-d\TH:i:s\Z', $second)]);
                if ($payload === $expected) {
                    break;
                }
            }
            if ($payload !== $expected || $payloadText !== $text) {
                $failures++;
                fwrite(STDERR, "FAIL: payload of $name ($limitName" . ($dd ? ', dd' : '') . ")\n--- loader:\n$expected\n--- extension:\n$payload\n");
            }
        }
        $checked++;
        if ($nativeNode !== $node || $nativeText !== $text
            || json_encode($nativeNode, JSON_PARTIAL_OUTPUT_ON_ERROR) !== json_encode($node, JSON_PARTIAL_OUTPUT_ON_ERROR)) {
            $failures++;
            fwrite(STDERR, "FAIL: $name ($limitName)\n--- loader:\n" . var_export([$node, $text], true)
                . "\n--- extension:\n" . var_export([$nativeNode, $nativeText], true) . "\n");
        }
    }
}
// The value itself is left alone: its references still bind.
zenk_dump_node($values['references'], 10, 250, 10000);
$shared = 'changed';
if ($values['references']['a'] !== 'changed' || $values['references']['b'] !== 'changed') {
    $failures++;
    fwrite(STDERR, "FAIL: dumping broke a reference of the value\n");
}
// Kept for the batch: with $later, a value that reads the same at the end of the request
// (no object, reference or resource in it, at most 4096 array elements in all and 32
// levels) is given back as the call's arguments and written from them as it would
// have been at once, with the date of the call; any other value is written at once.
$changeable = static function ($value, int $depth = 0) use (&$changeable): bool {
    if (is_object($value) || is_resource($value) || gettype($value) === 'resource (closed)') {
        return true;
    }
    if (!is_array($value)) {
        return false;
    }
    if ($depth >= 32) {
        return true;
    }
    foreach (array_keys($value) as $key) {
        if (ReflectionReference::fromArrayElement($value, $key) !== null || $changeable($value[$key], $depth + 1)) {
            return true;
        }
    }
    return false;
};
$elements = static function ($value) use (&$elements): int {
    if (!is_array($value)) {
        return 0;
    }
    $n = count($value);
    foreach ($value as $item) {
        $n += $elements($item);
    }
    return $n;
};
$when = 1700000000;
$dumpAt = static function ($value, bool $later = false, int $time = 1700000000) {
    return zenk_dump_payload($value, false, '/srv/a+b/index.php:12', '/srv/site+1', '0011223344556677', 10, 250, 10000,
        $time, $later);
};
foreach ($values as $name => $value) {
    $checked++;
    $expected = ZenkDumpLoader::encode(['payload_type' => 'dump', 'payload_name' => 'dump',
        'data' => ['dump' => (new ZenkDumper(10, 250, 10000))->node($value), 'cli_content' => ZenkDumper::text((new ZenkDumper(10, 250, 10000))->node($value))],
        'site_path' => '/srv/site+1', 'request_id' => '0011223344556677', 'location' => '/srv/a+b/index.php:12',
        'date' => gmdate('Y-m-d\TH:i:s\Z', $when)]);
    $now = $dumpAt($value)[0];
    $kept = $dumpAt($value, true);
    $shouldKeep = !$changeable($value) && $elements($value) <= 4096;
    $written = is_array($kept) ? zenk_dump_payload(...$kept)[0] : $kept;
    if ($now !== $expected || $written !== $expected || is_array($kept) !== $shouldKeep) {
        $failures++;
        fwrite(STDERR, "FAIL: $name kept for the batch (" . (is_array($kept) ? 'kept' : 'written at once')
            . ', expected ' . ($shouldKeep ? 'kept' : 'written at once') . ")\n--- loader:\n$expected\n--- dated:\n$now\n--- later:\n$written\n");
    }
}
// What the page changes after the call stays out of a kept dump (its arrays are copied
// on change), and an object's dump is written before the page changes it.
$rows = [['id' => 1, 'tags' => ['a']], 'x'];
$before = $dumpAt($rows)[0];
$kept = $dumpAt($rows, true);
$rows[0]['tags'][] = 'b';
$rows[1] = 'changed';
$rows[] = 'added';
$item = new stdClass();
$item->v = 1;
$beforeObject = $dumpAt([$item])[0];
$keptObject = $dumpAt([$item], true);
$item->v = 2;
if (!is_array($kept) || zenk_dump_payload(...$kept)[0] !== $before || $keptObject !== $beforeObject) {
    $failures++;
    fwrite(STDERR, "FAIL: a change after the dump reached a kept dump\n");
}
$checked++;
if ($failures > 0) {
    fwrite(STDERR, "$failures of $checked dumps differ\n");
    exit(1);
}
echo "ok - $checked dumps alike\n";
