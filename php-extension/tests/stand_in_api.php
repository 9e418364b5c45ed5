<?php
/*
 * A child process that plays Zenk's API for the extension's tests: it answers every
 * request with 200, one connection at a time, and writes each request it read (head and
 * body, framed by its Content-Length) to $work/requests.
 *
 * stand_in_api_folder() makes a test's own folder for it, removed when the test ends;
 * stand_in_api_start() gives the port it listens on; stand_in_api_requests() every
 * request recorded so far, in order; stand_in_api_await() waits for at least $count.
 */

function stand_in_api_folder(string $name): string
{
    $work = sys_get_temp_dir() . '/zenk-' . $name . '-' . getmypid() . '-' . bin2hex(random_bytes(4));
    mkdir($work, 0700, true);
    register_shutdown_function(static function () use ($work) {
        @unlink($work . '/requests');
        @rmdir($work);
    });
    return $work;
}

function stand_in_api_start(string $work): int
{
    $api = <<<'PHP'
$server = stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
echo parse_url('tcp://' . stream_socket_get_name($server, false), PHP_URL_PORT), "\n";
$log = fopen($argv[1], 'ab');
while ($client = @stream_socket_accept($server, 30)) {
    $buffer = '';
    while (true) {
        $end = strpos($buffer, "\r\n\r\n");
        if ($end !== false && preg_match('/\r\ncontent-length: *(\d+)/i', substr($buffer, 0, $end), $m)
            && strlen($buffer) >= $end + 4 + (int) $m[1]) {
            $length = $end + 4 + (int) $m[1];
            fwrite($log, strlen(substr($buffer, 0, $length)) . "\n" . substr($buffer, 0, $length));
            fflush($log);
            $buffer = (string) substr($buffer, $length);
            fwrite($client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
            continue;
        }
        $chunk = fread($client, 65536);
        if ($chunk === false || $chunk === '') {
            break;
        }
        $buffer .= $chunk;
    }
    fclose($client);
}
PHP;
    $process = proc_open([PHP_BINARY, '-n', '-r', $api, $work . '/requests'], [1 => ['pipe', 'w']], $pipes);
    $port = (int) trim((string) fgets($pipes[1]));
    if ($port <= 0) {
        fwrite(STDERR, "FAIL: the stand-in API did not start\n");
        exit(1);
    }
    register_shutdown_function(static function () use ($process) {
        proc_terminate($process);
    });
    return $port;
}

function stand_in_api_requests(string $work): array
{
    $requests = [];
    $text = (string) @file_get_contents($work . '/requests');
    while ($text !== '') {
        $newline = strpos($text, "\n");
        $length = (int) substr($text, 0, $newline);
        if ($newline === false || strlen($text) < $newline + 1 + $length) {
            break; // still being written: a large request lands in more than one write
        }
        $requests[] = substr($text, $newline + 1, $length);
        $text = (string) substr($text, $newline + 1 + $length);
    }
    return $requests;
}

function stand_in_api_await(string $work, int $count): array
{
    for ($i = 0; $i < 400; $i++) {
        $requests = stand_in_api_requests($work);
        if (count($requests) >= $count) {
            return $requests;
        }
        usleep(5000);
    }
    return stand_in_api_requests($work);
}
