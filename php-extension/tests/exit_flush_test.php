<?php
/*
 * A process that ends while its sending thread is gathering posts still sends every one
 * of them, in the order they were made, before it is gone: the end wakes the thread,
 * and nothing that waited is dropped.
 *
 * Usage: php -n -d extension=<zenk.so> exit_flush_test.php <zenk.so>
 */
error_reporting(E_ALL);
if (!function_exists('zenk_send_batch') || !isset($argv[1])) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded, or its path not given\n");
    exit(1);
}

require __DIR__ . '/stand_in_api.php';
$work = stand_in_api_folder('exit-flush');
$port = stand_in_api_start($work);

// The child queues its batches for the sending thread and ends at once: the first goes
// out as it comes (there is no connection to gather on yet), the others wait together.
$count = 6;
$child = <<<'PHP'
[, $port, $count] = $argv;
$secret = str_repeat('0123456789abcdef', 4);
for ($n = 1; $n <= (int) $count; $n++) {
    if (!zenk_send_batch((int) $port, $secret, "req-$n", ['{"x":' . $n . '}'], 'web', true, 1, '/srv/site',
        1700000000.25, 1700000000.5, null, null, null, null, false, false)) {
        fwrite(STDERR, "batch $n was not queued\n");
        exit(1);
    }
}
PHP;
$process = proc_open([PHP_BINARY, '-n', '-d', 'extension=' . $argv[1], '-r', $child, '--', (string) $port, (string) $count],
    [2 => ['pipe', 'w']], $pipes);
$errors = stream_get_contents($pipes[2]);
$status = proc_close($process);
if ($status !== 0 || $errors !== '') {
    fwrite(STDERR, "FAIL: the child ended with $status: $errors\n");
    exit(1);
}

// What the child wrote before it ended is in the stand-in API's socket: read it all.
$arrived = [];
for ($i = 0; $i < 400 && count($arrived) < $count; $i++) {
    $arrived = [];
    foreach (stand_in_api_requests($work) as $request) {
        $decoded = json_decode(substr($request, strpos($request, "\r\n\r\n") + 4), true);
        foreach (is_array($decoded) && array_is_list($decoded) ? $decoded : [$decoded] as $batch) {
            $arrived[] = is_array($batch) ? (string) ($batch['request_id'] ?? '?') : '?';
        }
    }
    usleep(5000);
}
$expected = array_map(static fn (int $n): string => "req-$n", range(1, $count));
if ($arrived !== $expected) {
    fwrite(STDERR, 'FAIL: arrived [' . implode(' ', $arrived) . '], sent [' . implode(' ', $expected) . "]\n");
    exit(1);
}
echo "ok - $count batches sent before the process ended\n";
