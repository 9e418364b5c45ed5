<?php
/*
 * The payloads of statements written by the extension (zenk_query_take() for a
 * framework's statement event, zenk_observed_take() for the statements it saw
 * itself) against those the dump loader's own PHP writes: for every shape of
 * call stack and kind of value of a table, both must write the same payloads,
 * in the same order: the place in the application's code past the packages'
 * frames, the component a statement ran through, the model of a lazy relation,
 * the rows of the statement the extension saw, the values made plain, the shape.
 *
 * Usage: php -n -d extension=pdo -d extension=pdo_sqlite -d extension=<zenk.so>
 *        query_payloads_test.php <dump-loader.php>
 */
error_reporting(E_ALL);
if (!function_exists('zenk_query_take') || !class_exists('PDO')) {
    fwrite(STDERR, "FAIL: the zenk and pdo_sqlite extensions are not loaded\n");
    exit(1);
}
require $argv[1];
require __DIR__ . '/query/vendor/torvane/framework.php';
require __DIR__ . '/query/app/Purchase.php';
require __DIR__ . '/query/vendor/acme/raw.php';

use Torvane\Database\Connection;

function loaderProperty(string $name): ReflectionProperty
{
    return new ReflectionProperty('ZenkDumpLoader', $name);
}

// The loader captures a page of the framework's shape; its listeners are attached to
// the application's events as its bootstrap file would have it.
final class TestApplication
{
    public function __construct(private object $events)
    {
    }

    public function make(string $name): object
    {
        return $this->events;
    }
}
loaderProperty('capturing')->setValue(null, true);
loaderProperty('sitePath')->setValue(null, '/srv/shop+1');
loaderProperty('requestId')->setValue(null, '0123456789abcdef');
(new ReflectionMethod('ZenkDumpLoader', 'useFrameworks'))->invoke(null, false, false);
$native = loaderProperty('nativeQueries');
if ($native->getValue() !== true) {
    fwrite(STDERR, "FAIL: the loader does not use the extension's payloads\n");
    exit(1);
}
$events = new Torvane\Events\Dispatcher();
(new ReflectionMethod('ZenkDumpLoader', 'attachTorvane'))->invoke(null, new TestApplication($events));

$pdo = new PDO('sqlite::memory:');
$pdo->exec('create table people (id integer primary key, name text)');
$pdo->exec("insert into people values (1, 'ada'), (2, 'grace'), (3, 'a+b ü')");
zenk_observed();
Connection::$default = new Connection($pdo, $events);

$payloads = loaderProperty('payloads');
$takeObserved = new ReflectionMethod('ZenkDumpLoader', 'takeObserved');
$results = [];

// Runs the statements once through the loader's PHP and once through the extension, from
// the same line: [the PHP's payloads, the extension's payloads]. The date and the time the
// extension measured for a statement of its own differ between the runs, and are left out.
function both(string $name, callable $statements): void
{
    global $native, $payloads, $takeObserved, $results;
    $written = [];
    foreach ([false, true] as $extension) {
        zenk_observed();
        $payloads->setValue(null, []);
        $native->setValue(null, $extension);
        $statements();
        $takeObserved->invoke(null);
        $written[] = array_map(static function (string $text): string {
            return preg_replace(['/"date":"[^"]*"/', '/"time":[0-9.eE-]+(,"connection_name":"sqlite")/'],
                ['"date":"-"', '"time":-$1'], $text);
        }, $payloads->getValue());
    }
    $results[$name] = $written;
}

final class Label
{
    public function __toString(): string
    {
        return 'label+1';
    }
}

final class Broken
{
    public function __toString(): string
    {
        throw new RuntimeException('no text');
    }
}

function inGenerator(): Generator
{
    yield Connection::$default->select('select name from people where id = ?', [3]);
}

$reference = 'by reference';
$values = ['first' => new DateTime('2024-01-02 03:04:05'), new DateTimeImmutable('2025-06-07 08:09:10'), new Label(),
    new stdClass(), [1, 2], null, true, 1.5, 0.1, 7, "line\nbreak", 'quote " and \\ slash', &$reference, fopen('php://memory', 'r')];
$closed = fopen('php://memory', 'r');
fclose($closed);
$values[] = $closed;

$lines = [];
both('from the application', static fn () => Connection::$default->select('select name from people where id = ?', [1])); $lines['from the application'] = __LINE__;
both('plus signs and text past ASCII', static fn () => Connection::$default->select('select name from people where name = ? or id = 1+1', ['a+b ü']));
both('values of every kind', static fn () => Connection::$default->select('select ?', $values, false));
// A byte to escape (or one past ASCII, or none) at every place of a text's blocks of
// sixteen and of eight, and the numbers of three places at the edges of their writing.
$placedBytes = [];
foreach (["\x01", '"', '\\', "\x1f", 'é', "\x7f", ' ', "\n"] as $byte) {
    for ($at = 0; $at < 26; $at++) {
        $placedBytes[] = str_repeat('a', $at) . $byte . str_repeat('b', 25 - $at);
    }
}
both('a byte to escape at every place of a text', static fn () => Connection::$default->select('select ?', $placedBytes, false));
both('numbers of three places', static fn () => Connection::$default->select('select ?',
    [0.0005, 0.0015, 0.9995, 0.999, 1.0, 7.0, 12.5, 100.25, 999999999.999, 999999999.9995, 123.4565, 0.1 + 0.2, 2.675, 1.0005,
        4503599627370496.5, 1.0e9, 0.001], false));
both('text that is not UTF-8', static fn () => Connection::$default->select("select name from people where name = ?", ["caf\xe9"]));
both('numbers at the edges of plain notation, nested keys', static fn () => Connection::$default->select('select ?',
    [1.0e25, 1.0e-7, -0.0, 123456789.125, 0.001, 1.0e15, PHP_INT_MAX, -3, INF, NAN, ['k' => [1, 'x' => 2.5], 7 => 'seven'],
        // Binary fractions of few bits (a difference of two clock readings, in milliseconds):
        // their shortest digits end halfway between two candidates.
        2.30121612548828125, (1766034000.002345 - 1766034000.0) * 1000.0, 1.5 + 2 ** -30, 0.0625 + 2 ** -40, 0.125, 3.0 * 2 ** -20],
    false));
both('keys that need escaping', static fn () => Connection::$default->select('select ?',
    ['plain' => 1, 'quo"te' => 2, 'back\\slash' => 3, "tab\tkey" => 4, "caf\u{e9}" => 5, 'a/b' => 6, '' => 7, "\x01" => ["in\"ner" => 8]], false));
both('values that are not a list', static fn () => Connection::$default->select('select 1', 'one', false));
both('a value whose text throws', static fn () => Connection::$default->select('select ?', [new Broken()], false));
both('rows changed, from the framework', static fn () => torvaneWarmUp()); $lines['rows changed, from the framework'] = __LINE__;
both('through validation', static fn () => (new Torvane\Validation\Validator())->exists([1, 2]));
both('through the cache', static fn () => (new Torvane\Cache\Repository())->get('orders.count'));
both('the queue\'s own statement', static fn () => (new Torvane\Queue\Worker())->pop());
both('a job of the application', static fn () => (new Torvane\Queue\Worker())->run(static fn () => Connection::$default->select('select 2')));
both('through the session', static fn () => (new Torvane\Session\Store())->read('abc'));
both('a relation read as a property', static fn () => (new App\Models\Purchase())->customer); $lines['a relation read as a property'] = __LINE__;
both('a relation method called', static fn () => (new App\Models\Purchase())->customer());
both('the top level of an included file', static fn () => require __DIR__ . '/query/app/included.php');
both('inside a generator', static fn () => iterator_to_array(inGenerator()));
both('deeper than the search', static fn () => Connection::$default->nested(70, 'select 3'));
both('statements the framework does not report, then one it does', static function () use ($pdo) {
    $pdo->query('select count(*) from people');
    $pdo->prepare('select name from people where id = ?')->execute([2]);
    Connection::$default->select('select id from people where name = ?', ['ada']);
    $pdo->exec("update people set name = name where id = 1");
});
both('a statement the framework does not report, with values to escape', static function () use ($pdo) {
    $pdo->prepare('select id from people where name in (?, ?, ?) or id = 1+1')->execute(['a+b ü', "caf\xe9", 'quote " and \\ slash']);
});
both('a statement the framework does not report, with values made plain and a reference', static function () use ($pdo) {
    $reference = 'ada';
    $pdo->prepare('select id from people where name = ? or name = ? or id = ?')->execute([new Label(), &$reference, 2]);
    $bound = $pdo->prepare('select id from people where name = :name or id = :id');
    $bound->bindParam(':name', $reference);
    $bound->bindValue(':id', 3, PDO::PARAM_INT);
    $bound->execute();
});
// Texts long and short, with and without bytes the JSON escapes: the quote, the
// backslash, control characters, text past ASCII (at the start, the middle and the end
// of a long text, and within its first sixteen bytes).
$plainLong = 'select ' . str_repeat('name, ', 120) . 'id from people where id = ?';
$escapedTexts = [
    "select '\"' || ?",
    "select '\\' || ?",
    "select '" . str_repeat('x', 300) . "\"\\\t\n\r\x01\x1f' || ? /* tail " . str_repeat('y', 40) . ' */',
    "select 'ü" . str_repeat('z', 200) . "' || ?",
    "select '" . str_repeat('w', 200) . "' || ? /* ü */",
    "select '\x7f/" . str_repeat('v', 33) . "\"' || ?",
];
both('statements the framework does not report, long texts with and without bytes to escape', static function () use ($pdo, $plainLong, $escapedTexts) {
    $pdo->prepare($plainLong)->execute([1]);
    foreach ($escapedTexts as $i => $sql) {
        $pdo->prepare($sql)->execute([$i]);
    }
    $pdo->query(str_repeat(' ', 40) . 'select 1');
});
both('a prepared statement run again between others, with values named and listed', static function () use ($pdo) {
    $one = $pdo->prepare('select name from people where id = ?');
    $named = $pdo->prepare('select id from people where name = :name');
    $one->execute([1]);
    $named->execute([':name' => 'ada']);
    $one->execute([2]);
    $one->execute(['3']);
    $named->execute(['name' => "quote \" and \\ slash\n"]);
    // The page changes its values after the statement ran: the statement keeps those it ran with.
    $values = [4];
    $one->execute($values);
    $values[0] = 6;
    $values[] = 5;
});
// Texts of one length alike at their start, middle and end, each shaped as its own.
both('texts alike but for a word, one after the other', static function () use ($pdo) {
    foreach (['select ? /* one */', 'select ? /* two */', 'select ? /* one */', 'select ? /* six */'] as $i => $sql) {
        $pdo->prepare($sql)->execute([$i]);
        Connection::$default->select($sql, [$i], false);
    }
});
$lines['several callers'] = __LINE__ + 2;
both('statements the framework does not report, from several files and a package', static function () use ($pdo) {
    acmeRaw($pdo, 'select name from people where id = ?', [1]);
    require __DIR__ . '/query/app/raw.php';
    Connection::$default->select('select id from people where id = ?', [2]);
});
// A file whose path is long (past any room kept for it on the stack) and whose name holds
// a quote, a backslash, a plus and text past ASCII.
$oddFolder = sys_get_temp_dir() . '/zenk-query-' . getmypid() . '/' . str_repeat('a', 250) . '/' . str_repeat('b', 250)
    . "/q\"u\\o+té";
mkdir($oddFolder, 0700, true);
$oddFile = "$oddFolder/run.php";
file_put_contents($oddFile, "<?php\n\$pdo->query('select 5');\nreturn true;\n");
both('a statement run from a file whose path is long and holds bytes to escape', static function () use ($pdo, $oddFile) {
    require $oddFile;
});
both('a statement the extension saw, reported twice', static function () {
    Connection::$default->select('select 4');
    Connection::$default->select('select 4', [], false);
});

$failures = [];
$count = 0;
foreach ($results as $name => [$php, $extension]) {
    $count += count($php);
    if ($php !== $extension) {
        $failures[] = "$name:\n  loader    " . implode("\n            ", $php) . "\n  extension " . implode("\n            ", $extension);
    }
}
// The table must reach what it is about.
$first = static function (string $name) use ($results): array {
    foreach ($results[$name][1] as $text) {
        $payload = json_decode($text, true);
        if (($payload['data']['connection_name'] ?? '') === 'main') {
            return $payload;
        }
    }
    return [];
};
$expect = [
    'from the application' => ['location' => __FILE__ . ':' . $lines['from the application'], 'time' => 1.25, 'shape' => hash('fnv1a64', 'select name from people where id = ?')],
    'rows changed, from the framework' => ['location' => __FILE__ . ':' . $lines['rows changed, from the framework'], 'rows' => 2],
    'through validation' => ['via' => 'Validation'],
    'through the cache' => ['via' => 'Cache'],
    'the queue\'s own statement' => ['via' => 'Queue'],
    'through the session' => ['via' => 'Session'],
    'a relation read as a property' => ['lazy' => 'App\Models\Purchase', 'location' => __FILE__ . ':' . $lines['a relation read as a property']],
    'a relation method called' => ['location' => __DIR__ . '/query/app/Purchase.php:11'],
    'the top level of an included file' => ['location' => __DIR__ . '/query/app/included.php:3'],
    'deeper than the search' => ['location' => __DIR__ . '/query/vendor/torvane/framework.php:19'],
];
foreach ($expect as $name => $fields) {
    $payload = $first($name);
    foreach ($fields as $field => $value) {
        $got = $field === 'location' ? ($payload['location'] ?? null) : ($payload['data'][$field] ?? null);
        if ($got !== $value) {
            $failures[] = "$name: $field is " . var_export($got, true) . ', expected ' . var_export($value, true);
        }
    }
}
if (count($results['statements the framework does not report, then one it does'][1]) !== 4) {
    $failures[] = 'the statements the framework does not report are not all written';
}
// A payload as the table holds it, its measured time (left out) read as 0.
$decode = static fn (string $text): array => json_decode(str_replace('"time":-,', '"time":0,', $text), true) ?? [];
// The statements no framework reported are each placed where the application's code
// runs them: past the package's frames, in the file that ran them.
$placed = array_map(static function (string $text) use ($decode): string {
    $payload = $decode($text);
    return $payload['data']['sql'] . ' @ ' . str_replace(__DIR__ . '/', '', $payload['location']);
}, $results['statements the framework does not report, from several files and a package'][1]);
$expectPlaced = [
    'select name from people where id = ? @ ' . basename(__FILE__) . ':' . $lines['several callers'],
    'select name from people where id = ? @ query/app/raw.php:3',
    'select id from people where name = ? @ query/app/raw.php:4',
    'select id from people where id = ? @ ' . basename(__FILE__) . ':' . ($lines['several callers'] + 2),
];
if ($placed !== $expectPlaced) {
    $failures[] = "statements from several callers placed at:\n  " . implode("\n  ", $placed);
}
// The texts and values reach the payloads as they were, whatever they hold.
$long = array_map(static fn (string $text): array => $decode($text)['data'] ?? [],
    $results['statements the framework does not report, long texts with and without bytes to escape'][1]);
$expectLong = array_merge([[$plainLong, [1]]], array_map(null, $escapedTexts, array_map(static fn ($i) => [$i], array_keys($escapedTexts))),
    [[str_repeat(' ', 40) . 'select 1', null]]);
if (array_map(static fn (array $data): array => [$data['sql'] ?? null, $data['bindings'] ?? null], $long) !== $expectLong) {
    $failures[] = 'the long texts do not read back as they were run';
}
$again = array_map(static fn (string $text): array => $decode($text)['data'] ?? [],
    $results['a prepared statement run again between others, with values named and listed'][1]);
if (array_map(static fn (array $data): string => json_encode($data['bindings']) . ' ' . $data['shape'], $again) !== [
    '[1] ' . hash('fnv1a64', 'select name from people where id = ?'),
    '["ada"] ' . hash('fnv1a64', 'select id from people where name = :name'),
    '[2] ' . hash('fnv1a64', 'select name from people where id = ?'),
    '["3"] ' . hash('fnv1a64', 'select name from people where id = ?'),
    '["quote \\" and \\\\ slash\\n"] ' . hash('fnv1a64', 'select id from people where name = :name'),
    '[4] ' . hash('fnv1a64', 'select name from people where id = ?'),
]) {
    $failures[] = 'a prepared statement run again: ' . implode(' | ', array_map('json_encode', $again));
}
$odd = array_map(static fn (string $text): string => $decode($text)['location'] ?? '',
    $results['a statement run from a file whose path is long and holds bytes to escape'][1]);
if ($odd !== ["$oddFile:2"]) {
    $failures[] = 'a statement from a long path placed at ' . implode(', ', $odd);
}
unlink($oddFile);
for ($folder = $oddFolder; $folder !== sys_get_temp_dir(); $folder = dirname($folder)) {
    rmdir($folder);
}
if ($results['a value whose text throws'][1] !== []) {
    $failures[] = 'a value whose text throws still wrote a payload';
}
// Every listener the loader attaches catches what goes wrong in it: an event none of
// whose properties can be read lets nothing through to the application.
$listeners = new ReflectionProperty($events, 'listeners');
foreach (['Torvane\Queue\Events\JobProcessing', 'Torvane\Queue\Events\JobProcessed', 'Torvane\Queue\Events\JobFailed',
    'Torvane\Cache\Events\CacheHit', 'Torvane\Cache\Events\CacheMissed', 'Torvane\Log\Events\MessageLogged',
    'Torvane\Routing\Events\RouteMatched', 'Torvane\Foundation\Http\Events\RequestHandled',
    'Torvane\Http\Client\Events\ResponseReceived'] as $event) {
    if (empty($listeners->getValue($events)[$event])) {
        $failures[] = "no listener for $event";
        continue;
    }
    $parts = explode('\\', $event);
    $class = array_pop($parts);
    eval('namespace ' . implode('\\', $parts) . '; final class ' . $class . ' { public function __get($name) {'
        . ' throw new \\RuntimeException("unreadable " . $name); } public function __isset($name) { return true; } }');
    try {
        $events->dispatch(new $event());
    } catch (Throwable $thrown) {
        $failures[] = "the listener for $event let through: " . $thrown->getMessage();
    }
}
loaderProperty('finished')->setValue(null, true);
if ($failures) {
    fwrite(STDERR, "FAIL:\n" . implode("\n", $failures) . "\n");
    exit(1);
}
echo "ok - $count statements alike\n";
