<?php
/*
 * zenk_send_batch() against the dump loader's own batch: for every case of a
 * table (pages with their server values and statuses, routes, handled times,
 * commands and queue jobs, payloads with unicode, "+" signs and floats, empty
 * batches, durations that format with exponents), the request the extension
 * posts (records to "/payload-records"), written back as the "/payloads" request it
 * stands for, must be byte for byte the one the loader's PHP posts.
 *
 * A child process plays the API (stand_in_api.php): it answers every post
 * with 200 and writes each request it read to a file.
 *
 * Usage: php -n -d extension=<zenk.so> send_batch_test.php <dump-loader.php>
 */
error_reporting(E_ALL);
if (!function_exists('zenk_send_batch')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}

$work = sys_get_temp_dir() . '/zenk-send-batch-' . getmypid() . '-' . bin2hex(random_bytes(4));
mkdir($work . '/data/Zenk/config', 0700, true);
$secret = str_repeat('0123456789abcdef', 4);
file_put_contents($work . '/data/Zenk/config/api-secret', $secret . "\n");
// Capture is on only when the settings say so.
file_put_contents($work . '/data/Zenk/config/zenk.json', '{"dumps": true}');
register_shutdown_function(static function () use ($work) {
    foreach (['data/Zenk/config/api-secret', 'data/Zenk/config/zenk.json', 'requests'] as $file) {
        @unlink($work . '/' . $file);
    }
    foreach (['data/Zenk/config', 'data/Zenk', 'data', ''] as $folder) {
        @rmdir($work . '/' . $folder);
    }
});

require __DIR__ . '/stand_in_api.php';
$port = stand_in_api_start($work);

putenv('XDG_DATA_HOME=' . $work . '/data');
putenv('ZENK_API_PORT=' . $port);
putenv('ZENK_CAPTURE_CLI=1');
require $argv[1];
if (!class_exists('ZenkDumpLoader', false)) {
    fwrite(STDERR, "FAIL: the loader defines no ZenkDumpLoader\n");
    exit(1);
}

$loader = new ReflectionClass('ZenkDumpLoader');
$set = static function (string $name, $value) use ($loader) {
    $loader->getProperty($name)->setValue(null, $value);
};
$call = static function (string $name, ...$arguments) use ($loader) {
    $method = $loader->getMethod($name);
    $method->setAccessible(true);
    return $method->invoke(null, ...$arguments);
};

// Every request recorded so far, in order.
$recorded = static fn (): array => stand_in_api_requests($work);
$awaitCount = static fn (int $count): array => stand_in_api_await($work, $count);

$payload = static function (array $data) use ($call): string {
    return $call('encode', ['payload_type' => 'dump', 'payload_name' => 'dump', 'data' => $data,
        'site_path' => '/srv/site', 'request_id' => 'r', 'location' => '/srv/site/index.php:3', 'date' => '2026-01-02T03:04:05Z']);
};

// A dump of a value that cannot change, kept by the extension for the batch.
$kept = static function ($value): array {
    $entry = zenk_dump_payload($value, false, '/srv/site/index.php:3', '/srv/site', 'r', 10, 250, 10000, 1700000000, true);
    if (!is_array($entry)) {
        fwrite(STDERR, "FAIL: a dump of a value that cannot change was not kept\n");
        exit(1);
    }
    return $entry;
};

// The extension posts its batch as records to "/payload-records": written back as the
// "/payloads" request it stands for (each payload's text quoted as the PHP path quotes
// it, the envelope's text as the "request"), it must be the PHP path's request byte for
// byte. A post that is no single batch of well-formed records is given as it came.
$asJsonPost = static function (?string $request): ?string {
    if ($request === null) {
        return null;
    }
    $end = strpos($request, "\r\n\r\n");
    $head = substr($request, 0, $end);
    $body = substr($request, $end + 4);
    if (strpos($head, "POST /payload-records HTTP/1.1\r\n") !== 0
        || strpos($head, "\r\nContent-Type: application/x-zenk-records\r\n") === false) {
        return $request;
    }
    $requestId = null;
    $payloads = [];
    $envelope = null;
    for ($at = 0; $at < strlen($body);) {
        if (!preg_match('/\G([BPE])(\d+):/', $body, $m, 0, $at) || ($m[1] === 'B') !== ($requestId === null)) {
            return $request;
        }
        $text = substr($body, $at + strlen($m[0]), (int) $m[2]);
        $at += strlen($m[0]) + (int) $m[2];
        if ($m[1] === 'B') {
            $requestId = $text;
        } elseif ($m[1] === 'P') {
            $payloads[] = '"' . addcslashes($text, '"\\') . '"';
        } elseif ($envelope === null) {
            $envelope = $text;
        } else {
            return $request;
        }
    }
    $json = '{"version":1,"request_id":"' . $requestId . '","payloads":[' . implode(',', $payloads) . ']'
        . ($envelope === null ? '' : ',"request":' . $envelope) . '}';
    $head = str_replace(['POST /payload-records ', 'Content-Type: application/x-zenk-records'],
        ['POST /payloads ', 'Content-Type: application/json'], $head);
    return preg_replace('/Content-Length: \d+/', 'Content-Length: ' . strlen($json), $head) . "\r\n\r\n" . $json;
};

$failures = [];

// Without a usable secret nothing goes out, and the call says so.
$before = count($recorded());
$refused = zenk_send_batch($port, "abc\r\nX-Injected: 1", 'id', [], 'web', true, 1, '/srv', 1.0, 2.0, null, null, null, null, true, false);
$refusedCommand = zenk_send_batch($port, 'ABC', 'id', [], 'command', true, 1, '/srv', 1.0, 2.0, null, null, null, null, false, true);
usleep(100000);
if ($refused !== false || $refusedCommand !== false || count($recorded()) !== $before) {
    $failures[] = 'a secret that is no secret went into a post';
}
// What makes a secret: exactly 64 bytes, each of 0-9 and a-f. A byte just outside
// those ranges anywhere in it, upper case, a NUL or a byte past ASCII, or one byte too
// few or too many, and the post does not go out.
$notSecrets = [
    'upper case' => strtoupper($secret),
    'one byte too few' => substr($secret, 1),
    'one byte too many' => $secret . 'a',
    'g at the end' => substr($secret, 0, 63) . 'g',
    '/ first (the byte before 0)' => '/' . substr($secret, 1),
    ': in the middle (the byte after 9)' => substr($secret, 0, 31) . ':' . substr($secret, 32),
    '` (the byte before a)' => substr($secret, 0, 10) . '`' . substr($secret, 11),
    'NUL' => substr($secret, 0, 40) . "\0" . substr($secret, 41),
    'a byte past ASCII' => substr($secret, 0, 63) . "\xe1",
    'empty' => '',
];
foreach ($notSecrets as $name => $candidate) {
    $before = count($recorded());
    $sent = zenk_send_batch($port, $candidate, 'id', [], 'command', true, 1, '/srv', 1.0, 2.0, null, null, null, null, false,
        true);
    usleep(20000);
    if ($sent !== false || count($recorded()) !== $before) {
        $failures[] = "a secret that is no secret ($name) went into a post";
    }
}
// Every byte a secret may hold, at every place of one.
$before = count($recorded());
$allBytes = str_repeat('0123456789abcdef', 4);
if (zenk_send_batch($port, $allBytes, 'id', [], 'command', true, 1, '/srv', 1.0, 2.0, null, null, null, null, false, true) !== true
    || zenk_send_batch($port, strrev($allBytes), 'id', [], 'command', true, 1, '/srv', 1.0, 2.0, null, null, null, null, false,
        true) !== true
    || count($awaitCount($before + 2)) !== $before + 2) {
    $failures[] = 'a well-formed secret was refused';
}
// A command's post to a port that takes nothing: false. (Before any page's post:
// once the process has its sending thread, every post is queued.)
$closed = stream_socket_server('tcp://127.0.0.1:0');
$closedPort = (int) parse_url('tcp://' . stream_socket_get_name($closed, false), PHP_URL_PORT);
fclose($closed);
if (zenk_send_batch($closedPort, $secret, 'id', [], 'command', true, 1, '/srv', 1.0, 2.0, null, null, 'ostrel', null, false, true) !== false) {
    $failures[] = 'a post to a closed port reported success';
}

$base = [
    'web' => true, 'kind' => 'web', 'final' => true, 'command' => null, 'job' => null, 'route' => null,
    'handledMs' => null, 'started' => 1700000000.25, 'end' => 1700000000.2537, 'sitePath' => '/srv/shop',
    'payloads' => [], 'status' => 200, 'server' => ['REQUEST_METHOD' => 'GET', 'REQUEST_URI' => '/', 'HTTP_HOST' => 'shop.test'],
];
$cases = [
    'page, nothing dumped' => [],
    'page with dumps' => ['payloads' => [$payload(['v' => 'caf' . "\u{e9}" . ' "quoted" \\ back']), $payload(['n' => 1.5, 'w' => 2.0])]],
    // Quotes and backslashes on either side of the 16-byte blocks copied whole.
    'quotes and backslashes at block edges' => ['payloads' => array_map(static function (int $at) use ($payload): string {
        return $payload(['s' => substr(str_repeat('0123456789abcdef', 4), 0, $at) . '"\\' . str_repeat('z', 20)]);
    }, [0, 1, 14, 15, 16, 17, 30, 31, 32])],
    // Texts dense with quotes and backslashes, several to a block, side by side, at
    // either end of a block and none at all for blocks on end, in every third length
    // up to a few blocks.
    'payloads dense with quotes and backslashes' => ['payloads' => (static function () use ($payload): array {
        mt_srand(18);
        $texts = [];
        for ($length = 0; $length < 100; $length += 3) {
            $text = '';
            for ($i = 0; $i < $length; $i++) {
                $text .= ['"', '\\', 'a', 'b', '"', 'c'][mt_rand(0, 5)];
            }
            $texts[] = $payload(['s' => $text, 'run' => str_repeat('q', $length) . '"']);
        }
        return $texts;
    })()],
    // Dumps kept to be written when the batch goes out, between payloads written at once.
    'page with dumps kept for the batch' => ['payloads' => [$kept(['id' => 1, 'name' => 'a+b "q"']), $payload(['x' => 1]),
        $kept([[1, 2.5, null], "caf\u{e9}", true]), $kept('plain')]],
    'plus signs in strings and exponents' => ['payloads' => [$payload(['s' => 'a+b', 'big' => 1.0e+25, 'tiny' => 1.0e-25])],
        'server' => ['REQUEST_METHOD' => 'POST', 'REQUEST_URI' => '/search?q=a+b&x=%2B', 'HTTP_HOST' => 'shop+1.test']],
    'unicode server values and site' => ['sitePath' => "/srv/caf\u{e9}/\u{1F600}",
        'server' => ['REQUEST_METHOD' => 'PUT', 'REQUEST_URI' => "/\u{e9}t\u{e9}/\"x\"/", 'HTTP_HOST' => 'caf.test']],
    'control characters and quotes' => ['sitePath' => "/srv/a\tb\\c\"d/\x7f", 'payloads' => [$payload(['s' => "\x01\x1f\x08\x0c\r"])],
        'server' => ['REQUEST_METHOD' => 'GET', 'REQUEST_URI' => "/a\tb\x01c\x1f\"q\"\\/", 'HTTP_HOST' => "h\x7f.test"]],
    'invalid UTF-8 in the URI' => ['server' => ['REQUEST_METHOD' => 'GET', 'REQUEST_URI' => "/caf\xe9", 'HTTP_HOST' => 'a.test']],
    'no server values at all' => ['server' => []],
    'not found' => ['status' => 404],
    'server error' => ['status' => 500],
    'redirect' => ['status' => 302],
    'whole-millisecond duration' => ['started' => 1700000000.0, 'end' => 1700000000.003],
    'tiny duration' => ['started' => 1700000000.0, 'end' => 1700000000.0000001],
    'huge duration' => ['started' => 0.0, 'end' => 1.0e+22],
    'hundredth of a millisecond' => ['started' => 1700000000.0, 'end' => 1700000000.00001],
    'tenth of a millisecond' => ['started' => 1700000000.0, 'end' => 1700000000.0001],
    'duration with two decimals' => ['started' => 1700000000.0, 'end' => 1700000000.01234],
    'duration with one decimal' => ['started' => 1700000000.0, 'end' => 1700000000.1005],
    'long duration' => ['started' => 1600000000.0, 'end' => 1700000000.123456],
    'no time at all' => ['started' => 1700000000.5, 'end' => 1700000000.5],
    'clock stepped back' => ['started' => 1700000000.5, 'end' => 1700000000.25],
    'seventeen-digit floats' => ['ini' => ['serialize_precision' => '17'], 'handledMs' => 0.1,
        'payloads' => [$payload(['f' => 0.1])]],
    'ten-digit floats' => ['ini' => ['serialize_precision' => '10'], 'started' => 1700000000.0, 'end' => 1700000000.01234],
    'route and handled time' => ['route' => ['uri' => '/orders/{id}', 'name' => 'orders.show', 'action' => 'App\\Http\\Order@show'],
        'handledMs' => 12.5],
    'route with empty parts' => ['route' => ['uri' => '/', 'name' => null, 'action' => ''], 'handledMs' => 3.0],
    'route with nothing left' => ['route' => ['uri' => null, 'name' => '', 'action' => null]],
    'command' => ['web' => false, 'kind' => 'command', 'command' => 'ostrel migrate --force', 'sitePath' => '/srv/cli'],
    'test run' => ['web' => false, 'kind' => 'test', 'command' => 'phpunit --filter a+b'],
    'command without arguments' => ['web' => false, 'kind' => 'command', 'command' => null],
    'queue worker chunk, not final' => ['web' => false, 'kind' => 'worker', 'final' => false, 'command' => 'ostrel queue:work',
        'payloads' => [$payload(['x' => 1])]],
    'queue job' => ['web' => false, 'kind' => 'worker', 'command' => 'ostrel queue:work',
        'job' => ['class' => 'App\\Jobs\\Mail', 'uuid' => 'u-1', 'connection' => 'redis', 'queue' => 'default', 'attempt' => 2,
            'started' => 1699999999.5, 'previousId' => 'abcd', 'status' => 'processed']],
    'failed queue job' => ['web' => false, 'kind' => 'worker', 'command' => 'ostrel queue:work',
        'job' => ['class' => 'App\\Jobs\\Mail', 'started' => 1700000000.0, 'previousId' => 'abcd', 'status' => 'failed',
            'exception' => ['class' => 'RuntimeException', 'message' => "d\u{e9}j\u{e0} +1"]]],
];
// Durations and handled times over the range whose shortest digits the extension
// writes itself (0.001 up to 1e9), with their edges, powers of two, values that read
// back from fewer digits than they print with, and a spread of every magnitude.
$durations = [0.001, 0.0010000000000000002, 0.0009999999999999998, 999999999.9999999, 1.0e9, 0.5, 0.25, 1024.0, 0.1 + 0.2,
    100.87, 1.0 / 3.0, 2.0 / 3.0, 123456789.0, 123456789.123, 5.0e-3, 0.30000000000000004, 9007199254740.992 / 1.0e4,
    0.00123456789012345, 7.0, 12.5, 99.995, 0.015625, 3.0e8 + 0.5, 0.598907470703125, 0.34999847412109375, 2.6769638061523438,
    0.0625 * 3, 1.5, 2.5, 0.125 + 0.0078125];
mt_srand(20261214);
for ($i = 0; $i < 60; $i++) {
    $durations[] = mt_rand() / mt_getrandmax() * 10 ** mt_rand(-3, 8);
}
// Statement times as they are kept, rounded to three places: the ones the extension
// writes from their thousandths, trailing zeros and all, and their neighbours.
array_push($durations, 0.189, 0.017, 0.01, 0.1, 0.12, 1.005, 2.675, 0.999, 1.0e-3 * 7, 999999.999, 999999999.999,
    123.456, 0.0015, 0.0005, 1.2345, 0.017 + 1.0e-12, 4.35);
for ($i = 0; $i < 60; $i++) {
    $durations[] = round(mt_rand(1, 999999999) / 1000 * 10 ** mt_rand(-3, 3), 3);
}
foreach ($durations as $i => $duration) {
    $cases["duration and handled time $i (" . var_export($duration, true) . ')'] = ['started' => 1700000000.0,
        'end' => 1700000000.0 + $duration / 1000.0, 'handledMs' => $duration];
}
// Page times as the clock gives them: a start and an end a little later, in microseconds
// (their differences are exact short binary fractions, halfway cases on the way).
for ($i = 0; $i < 60; $i++) {
    $started = 1700000000 + mt_rand(0, 99999999) / 1.0e6;
    $cases["page time $i"] = ['started' => $started, 'end' => $started + mt_rand(1, 9999999) / 1.0e6];
}

$alike = 0;
$number = 0;
foreach ($cases as $name => $overrides) {
    // Each case is a request of its own: its id is not the one before it.
    $requestId = sprintf('00112233aabb%04x', ++$number);
    $case = array_replace($base, $overrides);
    foreach (['REQUEST_METHOD', 'REQUEST_URI', 'HTTP_HOST'] as $variable) {
        putenv(isset($case['server'][$variable]) ? $variable . '=' . $case['server'][$variable] : $variable);
    }
    http_response_code($case['status']);
    $restore = [];
    foreach ($case['ini'] ?? [] as $setting => $value) {
        $restore[$setting] = ini_set($setting, $value);
    }
    $posts = [];
    // Both paths, and again when a second turned between them (the date).
    for ($attempt = 0; $attempt < 3; $attempt++) {
        $posts = [];
        foreach ([false, true] as $native) {
            $set('native', $native);
            $set('web', $case['web']);
            $set('fastcgi', true);
            $set('kind', $case['kind']);
            $set('command', $case['command']);
            $set('job', $case['job']);
            $set('route', $case['route']);
            $set('handledMs', $case['handledMs']);
            $set('started', $case['started']);
            $set('sitePath', $case['sitePath']);
            $set('requestId', $requestId);
            $set('payloads', $case['payloads']);
            $set('chunk', 4);
            $set('finished', false);
            $before = count($recorded());
            if ($case['web']) {
                $call('finishPage', $case['end']);
            } else {
                $call('flush', $case['final'], $case['end']);
            }
            $requests = $awaitCount($before + 1);
            $posts[] = $native ? $asJsonPost($requests[$before] ?? null) : ($requests[$before] ?? null);
        }
        if ($posts[0] === $posts[1] || $posts[0] === null || $posts[1] === null) {
            break;
        }
    }
    foreach ($restore as $setting => $value) {
        ini_set($setting, $value);
    }
    [$php, $native] = $posts;
    if ($php === null || $native === null) {
        $failures[] = "$name: " . ($php === null ? 'the PHP path' : 'the extension') . ' posted nothing';
    } elseif ($php !== $native) {
        $failures[] = "$name:\n  php:    " . json_encode($php) . "\n  native: " . json_encode($native);
    } else {
        $alike++;
    }
}

// The script's own end must not post to the stand-in API again.
$set('capturing', false);
$set('finished', true);

if ($failures) {
    fwrite(STDERR, "FAIL:\n" . implode("\n", $failures) . "\n");
    exit(1);
}
echo "ok - $alike batches alike\n";
