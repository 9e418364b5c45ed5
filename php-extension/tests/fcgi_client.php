<?php
/*
 * A small FastCGI client for the tests that speak to php-fpm directly over its unix
 * socket (responder role, one request per connection), and the failure those tests
 * end with.
 */

/* The test's end on a failed check: the message on stderr, exit status 1. */
function fail(string $message): never
{
    fwrite(STDERR, "FAIL: $message\n");
    exit(1);
}

/* The php-fpm binary and the extension a test was given (argv 1 and 2), both present. */
function fpm_test_binaries(array $argv): array
{
    $fpm = $argv[1] ?? '';
    $ext = $argv[2] ?? '';
    if ($fpm === '' || !is_executable($fpm)) {
        fail("php-fpm was not found (looked for php-fpm of the PHP version php-config reports); got '$fpm'");
    }
    if ($ext === '' || !is_file($ext)) {
        fail("the zenk extension is not built: '$ext'");
    }
    return [$fpm, $ext];
}

/* Whether the test runs as root: php-fpm then needs its pools' user named and -R. */
function fpm_test_is_root(): bool
{
    foreach (file('/proc/self/status') ?: [] as $line) {
        if (preg_match('/^Uid:\s+(\d+)\s+(\d+)/', $line, $m)) {
            return $m[2] === '0';
        }
    }
    return false;
}

/* When the test ends, stops the php-fpm masters in `$procs` (also those added to it
 * later), the rest after five seconds by force, and removes $work. */
function fpm_test_stop_at_exit(array &$procs, string $work): void
{
    register_shutdown_function(static function () use (&$procs, $work) {
        foreach ($procs as $proc) {
            if (!is_resource($proc)) {
                continue;
            }
            if (proc_get_status($proc)['running']) {
                proc_terminate($proc, 15); // the master we started
                for ($i = 0; $i < 50 && proc_get_status($proc)['running']; $i++) {
                    usleep(100000);
                }
                if (proc_get_status($proc)['running']) {
                    proc_terminate($proc, 9);
                }
            }
            proc_close($proc);
        }
        exec('rm -rf ' . escapeshellarg($work));
    });
}

/* Starts php-fpm in the foreground with `$conf` (written to $work/php-fpm.conf) and the
 * extension, waits for its sockets, and stops it and removes $work when the test ends. */
function fpm_test_start(string $fpm, string $ext, string $work, string $conf, array $sockets): void
{
    file_put_contents("$work/php-fpm.conf", $conf);
    $command = [$fpm, '-n', '-F', '-y', "$work/php-fpm.conf", '-d', "extension=$ext"];
    if (fpm_test_is_root()) {
        $command[] = '-R';
    }
    $proc = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$work/fpm.out", 'w'], 2 => ['file', "$work/fpm.out", 'a']], $pipes);
    if (!is_resource($proc)) {
        fail('cannot start php-fpm');
    }
    $procs = [$proc];
    fpm_test_stop_at_exit($procs, $work);
    $deadline = microtime(true) + 15;
    foreach ($sockets as $socket) {
        while (!file_exists($socket)) {
            if (!proc_get_status($proc)['running'] || microtime(true) > $deadline) {
                fail("php-fpm did not open its sockets:\n" . @file_get_contents("$work/fpm.out") . @file_get_contents("$work/fpm.log"));
            }
            usleep(50000);
        }
    }
}

const FCGI_BEGIN_REQUEST = 1;
const FCGI_END_REQUEST = 3;
const FCGI_PARAMS = 4;
const FCGI_STDIN = 5;
const FCGI_STDOUT = 6;
const FCGI_STDERR = 7;

function fcgi_record(int $type, string $content, int $requestId = 1): string
{
    $length = strlen($content);
    $padding = (8 - $length % 8) % 8;
    return pack('CCnnCC', 1, $type, $requestId, $length, $padding, 0) . $content . str_repeat("\0", $padding);
}

function fcgi_length(int $length): string
{
    return $length < 128 ? chr($length) : pack('N', $length | 0x80000000);
}

function fcgi_params(array $params): string
{
    $body = '';
    foreach ($params as $name => $value) {
        $body .= fcgi_length(strlen($name)) . fcgi_length(strlen($value)) . $name . $value;
    }
    $records = '';
    foreach (str_split($body, 65535) as $chunk) {
        $records .= fcgi_record(FCGI_PARAMS, $chunk);
    }
    return $records . fcgi_record(FCGI_PARAMS, '');
}

function read_exactly($conn, int $length): string
{
    $data = '';
    while (strlen($data) < $length) {
        $chunk = fread($conn, $length - strlen($data));
        if ($chunk === false || $chunk === '') {
            $meta = stream_get_meta_data($conn);
            fail($meta['timed_out'] ? 'php-fpm did not answer in time' : 'php-fpm closed the connection early');
        }
        $data .= $chunk;
    }
    return $data;
}

/** [stdout, stderr] of one request with the FastCGI parameters $params and no body. */
function fcgi_request(string $socket, array $params): array
{
    $conn = @stream_socket_client("unix://$socket", $errno, $error, 10);
    if (!$conn) {
        fail("cannot connect to php-fpm at $socket: $error");
    }
    stream_set_timeout($conn, 20);
    fwrite($conn, fcgi_record(FCGI_BEGIN_REQUEST, pack('nCx5', 1, 0)) . fcgi_params($params) . fcgi_record(FCGI_STDIN, ''));
    $stdout = $stderr = '';
    while (true) {
        $header = unpack('Cversion/Ctype/nid/nlength/Cpadding/Creserved', read_exactly($conn, 8));
        $content = $header['length'] ? read_exactly($conn, $header['length']) : '';
        if ($header['padding']) {
            read_exactly($conn, $header['padding']);
        }
        if ($header['type'] === FCGI_STDOUT) {
            $stdout .= $content;
        } elseif ($header['type'] === FCGI_STDERR) {
            $stderr .= $content;
        } elseif ($header['type'] === FCGI_END_REQUEST) {
            break;
        }
    }
    fclose($conn);
    return [$stdout, $stderr];
}
