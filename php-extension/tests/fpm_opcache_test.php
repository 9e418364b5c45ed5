<?php
/*
 * End-to-end check of the zenk extension in php-fpm with opcache on.
 *
 * One pool, one worker (pm = static, 1 child), so every request below runs in
 * the same process. The requests are spoken to php-fpm directly over FastCGI
 * on a unix socket in a temporary folder.
 *
 * What must hold:
 *  - a request that registers the target gets the closure's value;
 *  - the next request that includes the target without registering gets the
 *    file's own value, also when opcache serves the rewritten compiled file;
 *  - a registration does not survive its request: a file registered (but not
 *    included) in one request and first compiled in the next is not rewritten.
 *
 * Usage: php -n fpm_opcache_test.php <php-fpm binary> <zenk extension .so>
 */

error_reporting(E_ALL);

function check(bool $condition, string $message, $detail = null): void
{
    if (!$condition) {
        fail($message . ($detail === null ? '' : "\n" . var_export($detail, true)));
    }
    echo "ok - $message\n";
}

require __DIR__ . '/fcgi_client.php';

/** Returns [stdout, stderr] of one GET request for $script. */
function fcgi_get(string $socket, string $script): array
{
    return fcgi_request($socket, [
        'GATEWAY_INTERFACE' => 'CGI/1.1',
        'SERVER_PROTOCOL' => 'HTTP/1.1',
        'SERVER_SOFTWARE' => 'zenk-test',
        'SERVER_NAME' => 'localhost',
        'SERVER_PORT' => '80',
        'REMOTE_ADDR' => '127.0.0.1',
        'REQUEST_METHOD' => 'GET',
        'REQUEST_URI' => '/' . basename($script),
        'QUERY_STRING' => '',
        'SCRIPT_FILENAME' => $script,
        'SCRIPT_NAME' => '/' . basename($script),
        'DOCUMENT_ROOT' => dirname($script),
        'CONTENT_LENGTH' => '0',
    ]);
}

/** The JSON body of one request, or a failure that shows what came back. */
function request_json(string $socket, string $script): array
{
    [$out, $err] = fcgi_get($socket, $script);
    $parts = explode("\r\n\r\n", $out, 2);
    $body = $parts[1] ?? '';
    $data = json_decode($body, true);
    if (!is_array($data)) {
        fail("unexpected answer from " . basename($script) . ":\n$out\n$err");
    }
    return $data;
}

/* ---- set-up ---- */

[$fpm, $ext] = fpm_test_binaries($argv);

$isRoot = fpm_test_is_root();

$work = sys_get_temp_dir() . '/phpext-fpm-' . bin2hex(random_bytes(4));
if (!mkdir($work, 0700) || !mkdir("$work/www", 0755)) {
    fail("cannot create $work");
}
chmod($work, 0755);
$www = "$work/www";
$socket = "$work/fpm.sock";
$log = "$work/fpm.log";

$target = "$www/target.php";
$fresh = "$www/fresh.php";
file_put_contents($target, "<?php\n\$fromTarget = 'ran';\nreturn ['value' => 'original'];\n");
file_put_contents($fresh, "<?php\nreturn ['value' => 'fresh original'];\n");

$report = <<<'PHP'
function zenk_report(string $file, bool $register): array
{
    $state = [
        'pid' => getmypid(),
        'opcache' => function_exists('opcache_get_status') && (opcache_get_status(false)['opcache_enabled'] ?? false),
        'cached_before' => function_exists('opcache_is_script_cached') && opcache_is_script_cached($file),
        'closure_before' => array_key_exists('__zenk_closure', $GLOBALS),
    ];
    if ($register) {
        zenk_inject_cb($file, fn ($value) => ['value' => 'closure', 'was' => $value]);
    }
    $state['result'] = include $file;
    return $state;
}
PHP;
$scripts = [
    'register.php' => "zenk_report(__DIR__ . '/target.php', true)",
    'plain.php' => "zenk_report(__DIR__ . '/target.php', false)",
    'register_only.php' => "['pid' => getmypid(), 'registered' => zenk_inject_cb(__DIR__ . '/fresh.php', fn (\$v) => 'leaked')]",
    // The application sets a global of that name itself without registering:
    // only a compile that still saw an earlier request's target would call it.
    'plain_fresh.php' => "(function () { \$GLOBALS['__zenk_closure'] = fn (\$v) => 'stale registration'; return zenk_report(__DIR__ . '/fresh.php', false); })()",
];
foreach ($scripts as $name => $expression) {
    file_put_contents("$www/$name", "<?php\n$report\nheader('Content-Type: application/json');\necho json_encode($expression);\n");
}

file_put_contents("$work/php-fpm.conf", <<<CONF
[global]
pid = $work/fpm.pid
error_log = $log
daemonize = no

[zenk]
listen = $socket
pm = static
pm.max_children = 1
pm.max_requests = 0
catch_workers_output = yes
php_admin_value[display_errors] = stderr
php_admin_value[log_errors] = 0
CONF);

$command = [
    $fpm, '-n', '-F', '-y', "$work/php-fpm.conf",
    '-d', 'zend_extension=opcache',
    '-d', 'opcache.enable=1',
    '-d', 'opcache.file_update_protection=0',
    '-d', 'opcache.validate_timestamps=1',
    '-d', 'opcache.revalidate_freq=60',
    '-d', 'opcache.jit=off',
    '-d', "extension=$ext",
];
if ($isRoot) {
    $command[] = '-R'; // php-fpm refuses root otherwise; CI runs as an ordinary user
}

$proc = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$work/fpm.out", 'w'], 2 => ['file', "$work/fpm.out", 'a']], $pipes);
if (!is_resource($proc)) {
    fail('cannot start php-fpm');
}

function fpm_output(string $work): string
{
    return @file_get_contents("$work/fpm.out") . @file_get_contents("$work/fpm.log");
}

function cleanup(): void
{
    global $proc, $work;
    if (is_resource($proc)) {
        $status = proc_get_status($proc);
        if ($status['running']) {
            proc_terminate($proc, 15); // SIGTERM to the master we started
            for ($i = 0; $i < 50 && proc_get_status($proc)['running']; $i++) {
                usleep(100000);
            }
            if (proc_get_status($proc)['running']) {
                proc_terminate($proc, 9);
            }
        }
        proc_close($proc);
    }
    if (is_dir($work)) {
        exec('rm -rf ' . escapeshellarg($work));
    }
}
register_shutdown_function('cleanup');

$deadline = microtime(true) + 15;
while (true) {
    $status = proc_get_status($proc);
    if (!$status['running']) {
        fail("php-fpm exited with {$status['exitcode']}:\n" . fpm_output($work));
    }
    if (file_exists($socket) && ($probe = @stream_socket_client("unix://$socket", $e1, $e2, 1))) {
        fclose($probe);
        break;
    }
    if (microtime(true) > $deadline) {
        fail("php-fpm did not open $socket:\n" . fpm_output($work));
    }
    usleep(50000);
}

/* ---- the scenario ---- */

$first = request_json($socket, "$www/register.php");
check($first['opcache'] === true, 'opcache is enabled in the worker', $first);
check($first['result'] === ['value' => 'closure', 'was' => ['value' => 'original']],
    'a registering request gets the value through its closure', $first);
check($first['cached_before'] === false, 'the target was compiled (not cached) in the first request', $first);

$second = request_json($socket, "$www/plain.php");
check($second['pid'] === $first['pid'], 'both requests ran in the same worker', [$first['pid'], $second['pid']]);
check($second['cached_before'] === true, 'opcache serves the compiled target to the second request', $second);
check($second['closure_before'] === false, 'no closure is left over from the first request', $second);
check($second['result'] === ['value' => 'original'],
    'the second request, which registers nothing, gets the file\'s own value', $second);

$third = request_json($socket, "$www/register.php");
check($third['pid'] === $first['pid'] && $third['cached_before'] === true,
    'the third request runs the cached target in the same worker', $third);
check($third['result'] === ['value' => 'closure', 'was' => ['value' => 'original']],
    'registering again applies the closure to the cached target', $third);

// A registration ends with its request: the next request compiles the file
// itself (it is not cached yet) and must not rewrite it.
$only = request_json($socket, "$www/register_only.php");
check($only['pid'] === $first['pid'] && $only['registered'] === null, 'a request registers fresh.php without including it', $only);
$fresh = request_json($socket, "$www/plain_fresh.php");
check($fresh['pid'] === $first['pid'], 'the next request runs in the same worker', $fresh);
check($fresh['cached_before'] === false, 'fresh.php is compiled in that request', $fresh);
check($fresh['result'] === ['value' => 'fresh original'],
    'the earlier request\'s registration does not rewrite it', $fresh);

$log = fpm_output($work);
check(!preg_match('/Fatal error|Uncaught|Segmentation|SIGSEGV|exited on signal/i', $log),
    'php-fpm logged no error or crash', $log);

echo "all checks passed\n";
exit(0);
