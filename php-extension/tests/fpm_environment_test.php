<?php
/*
 * A worker's environment in $_SERVER and $_ENV (clear_env = no) with the extension
 * against PHP-FPM without it, request for request, while pages change the environment
 * with putenv() before those arrays are made: what each pool's single worker answers
 * must be the same. The same variable set twice in a row to texts of one length is the
 * case where PHP's putenv() strings of two requests can share one address.
 *
 * Usage: php -n fpm_environment_test.php <php-fpm binary> <zenk extension .so>
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';

[$fpm, $ext] = fpm_test_binaries($argv);

$work = sys_get_temp_dir() . '/phpext-fpm-env-' . bin2hex(random_bytes(4));
if (!mkdir($work, 0755) || !mkdir("$work/www", 0755)) {
    fail("cannot create $work");
}
// The page names neither array: they are made when the included file is compiled,
// after its putenv() calls. "name=value" sets a variable, "name" alone removes it.
file_put_contents("$work/www/put.php", <<<'PHP'
<?php
foreach (array_filter(explode(',', (string) ($_GET['put'] ?? ''))) as $change) {
    putenv($change);
}
require __DIR__ . '/arrays.php';
PHP);
file_put_contents("$work/www/arrays.php", <<<'PHP'
<?php
$server = $_SERVER;
$env = $_ENV;
unset($server['REQUEST_TIME'], $server['REQUEST_TIME_FLOAT'], $env['REQUEST_TIME'], $env['REQUEST_TIME_FLOAT']);
echo json_encode(['server' => $server, 'env' => $env, 'getenv' => getenv('ZENK_TEST_A')],
    JSON_UNESCAPED_SLASHES | JSON_PRETTY_PRINT), "\n";
PHP);

$isRoot = fpm_test_is_root();
$processes = [];
fpm_test_stop_at_exit($processes, $work);
foreach (['plain' => false, 'zenk' => true] as $name => $withExtension) {
    $dir = "$work/fpm-$name";
    mkdir($dir, 0755);
    $conf = "[global]\nerror_log = $dir/fpm.log\ndaemonize = no\n\n[$name]\nlisten = $dir/fpm.sock\n"
        . "pm = static\npm.max_children = 1\npm.max_requests = 0\nclear_env = no\n";
    file_put_contents("$dir/php-fpm.conf", $conf);
    $command = [$fpm, '-n', '-F', '-y', "$dir/php-fpm.conf", '-d', 'variables_order=EGPCS',
        // As in Zenk's pools: with argv registered, $_SERVER would be made before any page ran.
        '-d', 'register_argc_argv=0'];
    if ($withExtension) {
        array_push($command, '-d', "extension=$ext");
    }
    if ($isRoot) {
        $command[] = '-R';
    }
    $env = ['PATH' => getenv('PATH') ?: '/usr/bin:/bin', 'HOME' => $work, 'ZENK_TEST_A' => 'one',
        'ZENK_TEST_B' => 'two'];
    array_push($env, '42=a numeric name');
    $processes[$name] = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$dir/fpm.out", 'w'],
        2 => ['file', "$dir/fpm.out", 'a']], $pipes, null, $env);
    if (!is_resource($processes[$name])) {
        fail("cannot start php-fpm for the $name pool");
    }
}
foreach ($processes as $name => $proc) {
    $deadline = microtime(true) + 15;
    while (!file_exists("$work/fpm-$name/fpm.sock")) {
        if (!proc_get_status($proc)['running'] || microtime(true) > $deadline) {
            fail("php-fpm of the $name pool did not start:\n" . @file_get_contents("$work/fpm-$name/fpm.out")
                . @file_get_contents("$work/fpm-$name/fpm.log"));
        }
        usleep(50000);
    }
}

// [changes the page makes, ZENK_TEST_A as the arrays must show it, ZENK_TEST_NEW likewise]
$requests = [
    'as started' => ['', 'one', null],
    'a variable changed' => ['ZENK_TEST_A=changed', 'changed', null],
    'changed again, a text as long' => ['ZENK_TEST_A=altered', 'altered', null],
    'and back by itself' => ['', 'one', null],
    'a variable added' => ['ZENK_TEST_NEW=new', 'one', 'new'],
    'added again, a text as long' => ['ZENK_TEST_NEW=old', 'one', 'old'],
    'a variable removed, another changed' => ['ZENK_TEST_B,ZENK_TEST_A=removed', 'removed', null],
    'all back' => ['', 'one', null],
];
$alike = 0;
foreach ($requests as $label => [$put, $a, $new]) {
    $answers = [];
    foreach (array_keys($processes) as $name) {
        [$out, $err] = fcgi_request("$work/fpm-$name/fpm.sock", [
            'GATEWAY_INTERFACE' => 'CGI/1.1', 'SERVER_PROTOCOL' => 'HTTP/1.1', 'REQUEST_METHOD' => 'GET',
            'REQUEST_URI' => '/put.php?put=' . rawurlencode($put), 'QUERY_STRING' => 'put=' . rawurlencode($put),
            'SCRIPT_FILENAME' => "$work/www/put.php", 'SCRIPT_NAME' => '/put.php', 'DOCUMENT_ROOT' => "$work/www",
            'HTTP_HOST' => 'env.test', 'CONTENT_LENGTH' => '0',
        ]);
        $answers[$name] = explode("\r\n\r\n", $out, 2)[1] ?? '';
        if (json_decode($answers[$name], true) === null) {
            fail("$label: the $name pool gave no answer\n$out\n$err");
        }
    }
    if ($answers['zenk'] !== $answers['plain']) {
        fail("$label: the arrays differ from PHP-FPM's own\n--- plain\n{$answers['plain']}\n--- zenk\n{$answers['zenk']}");
    }
    // What PHP-FPM itself answers must show the page's changes, or nothing was proved.
    $seen = json_decode($answers['plain'], true);
    $removed = str_contains($put, 'ZENK_TEST_B,');
    if (($seen['server']['ZENK_TEST_A'] ?? null) !== $a || ($seen['env']['ZENK_TEST_A'] ?? null) !== $a
        || ($seen['server']['ZENK_TEST_NEW'] ?? null) !== $new
        || array_key_exists('ZENK_TEST_B', $seen['server']) === $removed
        || ($seen['server'][42] ?? null) !== 'a numeric name') {
        fail("$label: the arrays were not made after the page's putenv():\n{$answers['plain']}");
    }
    $alike++;
}
echo "ok - $alike requests alike\n";
