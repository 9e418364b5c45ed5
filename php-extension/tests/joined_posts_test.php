<?php
/*
 * The posts a process's sending thread finds waiting together go out in one write, and
 * page batches next to each other with the same head become one request whose body is
 * the JSON array of their bodies. Every batch must arrive once, in the order it was
 * made, each element exactly the body the same batch has when posted alone; a request
 * of another kind (zenk_api_post) or a batch with another secret is never joined, and
 * ends the run of batches around it. The stand-in API frames requests by their
 * Content-Length, so a joined request with a wrong one breaks every request after it.
 *
 * Usage: php -n -d extension=<zenk.so> joined_posts_test.php
 */
error_reporting(E_ALL);
if (!function_exists('zenk_send_batch')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}

require __DIR__ . '/stand_in_api.php';
$work = stand_in_api_folder('joined-posts');
$port = stand_in_api_start($work);

$one = str_repeat('0123456789abcdef', 4);
$other = str_repeat('fedcba9876543210', 4);
$batches = [
    ['a', $one], ['b', $one], ['c', $one], 'raw', ['d', $one], ['e', $other], ['f', $one], ['g', $one], ['h', $one],
];

$send = static function (string $id, string $secret, bool $await) use ($port): void {
    // Payloads with the characters a joined body must keep as they are.
    $payloads = ['{"payload_type":"dump","n":"' . $id . '","text":"a+b, [c] {d} \\u00e9 \\" \\\\"}', '{"x":1}'];
    if (!zenk_send_batch($port, $secret, 'req-' . $id, $payloads, 'web', true, 1, '/srv/site', 1700000000.25,
        1700000000.5, ['uri' => '/' . $id], 1.5, null, null, true, $await)) {
        fwrite(STDERR, "FAIL: batch $id was not sent\n");
        exit(1);
    }
};
$body = static fn (string $request): string => substr($request, strpos($request, "\r\n\r\n") + 4);
// The envelope's memory figures follow the process, and the Request table has the
// date to the second: left out of the comparison.
$plain = static function (array $batch): array {
    unset($batch['request']['memory_peak'], $batch['request']['memory_limit']);
    $batch['payloads'] = preg_replace('/"date":"[^"]*"/', '"date":""', $batch['payloads']);
    return $batch;
};

// Each batch alone first: a post that awaits its answer is written at once, on this
// thread, before the process has its sending thread.
$alone = [];
foreach ($batches as $batch) {
    if (is_array($batch)) {
        $send($batch[0], $batch[1], true);
        $requests = stand_in_api_requests($work);
        $alone[$batch[0]] = end($requests);
    }
}
$before = count(stand_in_api_requests($work));
if ($before !== 8) {
    fwrite(STDERR, "FAIL: $before of 8 batches reached the API alone\n");
    exit(1);
}

// The sending thread starts with a first post, which opens its connection; once it is
// answered, the others are queued at once and wait together.
$send('first', $one, false);
stand_in_api_await($work, $before + 1);
$raw = "POST /payloads HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 15\r\n\r\n{\"payloads\":[]}";
foreach ($batches as $batch) {
    if (is_array($batch)) {
        $send($batch[0], $batch[1], false);
    } elseif (!zenk_api_post($port, $raw, 1.0, false)) {
        fwrite(STDERR, "FAIL: the raw request was not queued\n");
        exit(1);
    }
}
// At least five requests: the raw one and the batch with a secret of its own split the
// list, and leave batch d alone between them.
stand_in_api_await($work, $before + 1 + 5);
usleep(100000);
$requests = array_slice(stand_in_api_requests($work), $before + 1);

// A worker descheduled between two of its posts can split a run (the thread's wait
// for more is short): any split is right as long as every batch arrives once, in order,
// and a joined request holds only batches of one head.
$failures = [];
$arrived = [];
$lists = 0;
$secretOf = static fn (string $id): string => $id === 'e' ? $other : $one;
foreach ($requests as $i => $request) {
    if ($request === $raw) {
        $arrived[] = 'raw';
        continue;
    }
    $head = substr($request, 0, strpos($request, "\r\n\r\n"));
    $got = $body($request);
    $decoded = json_decode($got, true);
    $list = is_array($decoded) && array_is_list($decoded) ? $decoded : [$decoded];
    if ($got[0] === '[') {
        $lists++;
        if (count($list) < 2) {
            $failures[] = "request $i is a list of fewer than two batches:\n$got";
        }
    }
    foreach ($list as $batch) {
        $id = is_array($batch) ? substr((string) ($batch['request_id'] ?? ''), 4) : '';
        if (!isset($alone[$id])) {
            $failures[] = "request $i holds what is no batch of the test:\n$got";
            continue;
        }
        $arrived[] = $id;
        if (strpos($head, "POST /payloads HTTP/1.1\r\n") !== 0 || strpos($head, "\r\nX-Zenk-Secret: {$secretOf($id)}\r\n") === false) {
            $failures[] = "batch $id went out under another head:\n$head";
        }
        if ($plain($batch) !== $plain(json_decode($body($alone[$id]), true))) {
            $failures[] = "batch $id in request $i differs from the same batch alone:\n" . json_encode($batch);
        }
    }
}
$order = array_map(static fn ($batch) => is_array($batch) ? $batch[0] : $batch, $batches);
if ($arrived !== $order) {
    $failures[] = 'arrived ' . implode(' ', $arrived) . ', sent ' . implode(' ', $order);
}
if ($lists === 0) {
    $failures[] = "no batches were joined:\n" . implode("\n---\n", $requests);
}

if ($failures) {
    fwrite(STDERR, 'FAIL: ' . implode("\nFAIL: ", $failures) . "\n");
    exit(1);
}
echo 'ok - ', count($alone), " batches joined alike\n";
