<?php
/*
 * A FastCGI page's server values as the extension reads them against what getenv()
 * answers in the same request, in php-fpm: with the input filter leaving values alone
 * (the default) and with a filter that rewrites them (filter.default = special_chars),
 * for a table of document roots and methods. The site folder zenk_loader_boot() derives
 * from DOCUMENT_ROOT must be the one the loader's PHP derives from getenv(), and the
 * request's id and start must be there.
 *
 * Two pools, one worker each, spoken to directly over FastCGI on unix sockets in a
 * temporary folder.
 *
 * Usage: php -n fpm_server_values_test.php <php-fpm binary> <zenk extension .so>
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';

[$fpm, $ext] = fpm_test_binaries($argv);


$work = sys_get_temp_dir() . '/phpext-fpm-values-' . bin2hex(random_bytes(4));
if (!mkdir($work, 0700) || !mkdir("$work/www", 0755) || !mkdir("$work/data", 0700)) {
    fail("cannot create $work");
}
chmod($work, 0755);
$page = "$work/www/values.php";
// The loader's own rule for the site of a page that is not the front controller.
file_put_contents($page, <<<'PHP'
<?php
$boot = zenk_loader_boot('/nowhere/server.php');
$root = (string) getenv('DOCUMENT_ROOT');
$root = rtrim($root, '/');
$expected = $root === '' ? getcwd() : (basename($root) === 'public' ? dirname($root) : $root);
header('Content-Type: application/json');
echo json_encode(['site' => $boot[6] ?? null, 'expected' => $expected, 'id' => $boot[0] ?? null,
    'started' => $boot[1] ?? null, 'filter' => ini_get('filter.default')]);
PHP);

$pools = ['raw' => '', 'filtered' => "php_admin_value[filter.default] = special_chars\n"];
$conf = "[global]\npid = $work/fpm.pid\nerror_log = $work/fpm.log\ndaemonize = no\n";
foreach ($pools as $name => $extra) {
    $conf .= "[$name]\nlisten = $work/$name.sock\npm = static\npm.max_children = 1\ncatch_workers_output = yes\n"
        . "php_admin_value[display_errors] = stderr\nenv[XDG_DATA_HOME] = $work/data\nenv[HOME] = $work\n" . $extra;
}
fpm_test_start($fpm, $ext, $work, $conf, array_map(fn ($name) => "$work/$name.sock", array_keys($pools)));

$roots = [
    'plain public folder' => '/srv/shop/public',
    'trailing slashes' => '/srv/shop/public//',
    'not a public folder' => '/srv/blog',
    'characters a filter rewrites' => "/srv/a<b>&\"c'/public",
    'past ASCII and control characters' => "/srv/caf\u{e9}\x01/public",
    'empty' => '',
];
$alike = 0;
foreach ($pools as $pool => $unused) {
    foreach ($roots as $label => $root) {
        foreach (['GET', 'POST'] as $method) {
            [$out, $err] = fcgi_request("$work/$pool.sock", [
                'GATEWAY_INTERFACE' => 'CGI/1.1', 'SERVER_PROTOCOL' => 'HTTP/1.1', 'REQUEST_METHOD' => $method,
                'REQUEST_URI' => '/values.php', 'SCRIPT_FILENAME' => $page, 'SCRIPT_NAME' => '/values.php',
                'DOCUMENT_ROOT' => $root, 'HTTP_HOST' => 'shop.test', 'CONTENT_LENGTH' => '0',
            ]);
            $answer = json_decode(explode("\r\n\r\n", $out, 2)[1] ?? '', true);
            if (!is_array($answer)) {
                fail("$pool, $label, $method: no answer\n$out\n$err");
            }
            if ($answer['filter'] !== ($pool === 'raw' ? 'unsafe_raw' : 'special_chars')) {
                fail("$pool: the pool's filter setting did not apply: " . var_export($answer['filter'], true));
            }
            if ($answer['site'] !== $answer['expected'] || !is_string($answer['id']) || strlen($answer['id']) !== 16
                || !is_float($answer['started'])) {
                fail("$pool, $label, $method: the extension's start differs from getenv()'s\n" . var_export($answer, true));
            }
            $alike++;
        }
    }
}
// The filter must really have rewritten something, or the filtered pool proves nothing.
[$out] = fcgi_request("$work/filtered.sock", ['REQUEST_METHOD' => 'GET', 'SCRIPT_FILENAME' => $page,
    'DOCUMENT_ROOT' => '/srv/a<b>', 'CONTENT_LENGTH' => '0']);
$answer = json_decode(explode("\r\n\r\n", $out, 2)[1] ?? '', true);
if (!is_array($answer) || $answer['site'] === '/srv/a<b>') {
    fail('the filtered pool left "<" as it is: ' . var_export($answer, true));
}
echo "ok - $alike starts alike\n";
