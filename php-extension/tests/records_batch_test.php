<?php
/*
 * zenk_send_batch() with $records against the same batch posted as JSON to "/payloads":
 * for a table of batches (a page with its Request table, a page's chunk, a command, a
 * queue job, payloads with quotes, backslashes, unicode, "+" signs and record-like text,
 * a batch without payloads), the records post must carry the same request id, the same
 * payload texts in the same order and the same envelope, under the same secret, to
 * "/payload-records". Then the records batches a process's sending thread finds waiting
 * together must go out as one request whose body is their bodies one after the other,
 * every batch once, in order, each as it was alone.
 *
 * A child process plays the API (stand_in_api.php): it frames requests by their
 * Content-Length, so a wrong one breaks every request after it.
 *
 * Usage: php -n -d extension=<zenk.so> records_batch_test.php
 */
error_reporting(E_ALL);
if (!function_exists('zenk_send_batch')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}

require __DIR__ . '/stand_in_api.php';
$work = stand_in_api_folder('records-batch');
$port = stand_in_api_start($work);
$secret = str_repeat('0123456789abcdef', 4);

$head = static fn (string $request): string => substr($request, 0, strpos($request, "\r\n\r\n"));
$body = static fn (string $request): string => substr($request, strpos($request, "\r\n\r\n") + 4);

// The records of a body as batches like the JSON ones: request_id, payloads (texts) and
// request (the envelope, decoded); null when a record is malformed.
$decodeRecords = static function (string $text): ?array {
    $batches = [];
    $at = 0;
    while ($at < strlen($text)) {
        if (!preg_match('/\G([BPE])(\d+):/', $text, $m, 0, $at)) {
            return null;
        }
        $at += strlen($m[0]);
        $length = (int) $m[2];
        if ($at + $length > strlen($text)) {
            return null;
        }
        $bytes = substr($text, $at, $length);
        $at += $length;
        if ($m[1] === 'B') {
            $batches[] = ['request_id' => $bytes, 'payloads' => []];
        } elseif ($batches === []) {
            return null;
        } elseif ($m[1] === 'P') {
            $batches[count($batches) - 1]['payloads'][] = $bytes;
        } else {
            if (isset($batches[count($batches) - 1]['request'])) {
                return null;
            }
            $batches[count($batches) - 1]['request'] = json_decode($bytes, true, 512, JSON_THROW_ON_ERROR);
        }
    }
    return $batches;
};
// The envelope's memory figures follow the process and the Request table's date the
// clock: left out of the comparison.
$plain = static function (array $batch): array {
    unset($batch['request']['memory_peak'], $batch['request']['memory_limit'], $batch['version']);
    $batch['payloads'] = preg_replace('/"date":"[^"]*"/', '"date":""', $batch['payloads']);
    return $batch;
};

$odd = [
    '{"payload_type":"dump","payload_name":"dump","data":{"t":"a \\"quoted\\" \\\\ text \\u00e9 é ✓"},"site_path":"/srv/site"}',
    '{"payload_type":"log","payload_name":"log","data":{"message":"1+1 P12:{} B3:abc E2:{}"},"site_path":"/srv/site"}',
    '{"payload_type":"executed_query","payload_name":"query","data":{"sql":"select 1","time":0.5},"site_path":"/srv/site"}',
];
$cases = [
    'page with its Request table' => [$odd, 'web', true, 1, ['uri' => '/orders', 'name' => 'orders', 'action' => null], 12.5, null, null, true],
    'chunk of a page' => [[$odd[0]], 'web', false, 2, null, null, null, null, false],
    'page without payloads' => [[], 'web', true, 1, null, null, null, null, true],
    'command' => [$odd, 'command', true, 1, null, null, 'migrate --force', null, false],
    'queue job' => [[$odd[2]], 'worker', true, 3, null, null, 'queue:work',
        ['class' => 'App\\Jobs\\Send', 'uuid' => 'u-1', 'started' => 1700000000.0, 'previousId' => 'p'], false],
    'empty text' => [[''], 'command', true, 1, null, null, 'x', null, false],
];

$failures = [];
$compared = 0;
foreach ($cases as $name => [$payloads, $kind, $final, $chunk, $route, $handled, $command, $job, $table]) {
    $before = count(stand_in_api_requests($work));
    foreach ([false, true] as $records) {
        if (!zenk_send_batch($port, $secret, 'req-' . $compared, $payloads, $kind, $final, $chunk, '/srv/site',
            1700000000.25, 1700000000.5, $route, $handled, $command, $job, $table, true, $records)) {
            $failures[] = "$name: the " . ($records ? 'records' : 'JSON') . ' post did not go out';
            continue 2;
        }
    }
    $requests = array_slice(stand_in_api_await($work, $before + 2), $before);
    [$json, $records] = $requests;
    if (strpos($head($records), "POST /payload-records HTTP/1.1\r\n") !== 0
        || strpos($head($records), "\r\nX-Zenk-Secret: $secret\r\n") === false
        || stripos($head($records), "\r\nContent-Type: application/x-zenk-records\r\n") === false) {
        $failures[] = "$name: the records post went out under another head:\n" . $head($records);
    }
    $decoded = $decodeRecords($body($records));
    $reference = json_decode($body($json), true);
    if ($decoded === null || count($decoded) !== 1) {
        $failures[] = "$name: the records body is not one batch:\n" . $body($records);
    } elseif ($plain($decoded[0]) !== $plain($reference)) {
        $failures[] = "$name: the records batch differs from the JSON batch:\n" . json_encode($decoded[0]) . "\n"
            . json_encode($reference);
    }
    $compared++;
}

// Joined: the first post opens the sending thread's connection; the rest wait together.
$ids = ['a', 'b', 'c', 'd', 'e'];
$alone = [];
foreach ($ids as $id) {
    $before = count(stand_in_api_requests($work));
    zenk_send_batch($port, $secret, 'join-' . $id, $odd, 'web', true, 1, '/srv/site', 1700000000.25, 1700000000.5,
        ['uri' => '/' . $id], null, null, null, true, true, true);
    $requests = stand_in_api_await($work, $before + 1);
    $alone[$id] = $decodeRecords($body(end($requests)))[0] ?? null;
}
$before = count(stand_in_api_requests($work));
zenk_send_batch($port, $secret, 'join-first', $odd, 'web', true, 1, '/srv/site', 1.0, 2.0, null, null, null, null, true,
    false, true);
stand_in_api_await($work, $before + 1);
foreach ($ids as $id) {
    zenk_send_batch($port, $secret, 'join-' . $id, $odd, 'web', true, 1, '/srv/site', 1700000000.25, 1700000000.5,
        ['uri' => '/' . $id], null, null, null, true, false, true);
}
$arrived = [];
$joined = 0;
for ($wait = 0; $wait < 200 && count($arrived) < count($ids); $wait++) {
    usleep(20000);
    $arrived = [];
    $joined = 0;
    foreach (array_slice(stand_in_api_requests($work), $before + 1) as $request) {
        $batches = $decodeRecords($body($request));
        if ($batches === null) {
            $failures[] = "a joined request is no run of records:\n" . $body($request);
            break 2;
        }
        $joined = max($joined, count($batches));
        foreach ($batches as $batch) {
            $id = substr($batch['request_id'], 5);
            $arrived[] = $id;
            if (!isset($alone[$id]) || $plain($batch) !== $plain($alone[$id])) {
                $failures[] = "batch $id joined differs from the same batch alone";
            }
        }
    }
}
if ($arrived !== $ids) {
    $failures[] = 'arrived ' . implode(' ', $arrived) . ', sent ' . implode(' ', $ids);
}
if ($joined < 2) {
    $failures[] = 'no records batches were joined';
}

// The sending thread's posts are written in place, into the post it kept from the one
// before when that is large enough: batches each larger or smaller than the one before
// (one past what is kept at all) arrive whole, every payload as it was given.
$sizes = ['one' => 1, 'past what is kept' => 400, 'forty' => 40, 'two' => 2, 'eleven' => 11];
foreach ($sizes as $label => $n) {
    $texts = [];
    for ($i = 0; $i < $n; $i++) {
        $texts[] = '{"payload_type":"log","payload_name":"log","data":{"message":"' . $label . ' ' . $i . ' '
            . str_repeat('x', 900 + $i % 7) . '"}}';
    }
    $before = count(stand_in_api_requests($work));
    zenk_send_batch($port, $secret, 'size-' . $label, $texts, 'web', true, 1, '/srv/site', 1.0, 2.0, null, null, null,
        null, false, false, true);
    $requests = stand_in_api_await($work, $before + 1);
    $batches = $decodeRecords($body(end($requests))) ?? [];
    if (count($batches) !== 1 || $batches[0]['request_id'] !== 'size-' . $label || $batches[0]['payloads'] !== $texts) {
        $failures[] = "the batch of $n payloads ($label) did not arrive as it was sent";
    }
}

if ($failures) {
    fwrite(STDERR, 'FAIL: ' . implode("\nFAIL: ", array_unique($failures)) . "\n");
    exit(1);
}
echo 'ok - ', $compared, " batches alike as records\n";
