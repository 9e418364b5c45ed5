<?php
/*
 * The front controller three ways, request for request: PHP-FPM without the zenk
 * extension (server.php's own PHP), with it (server.php asks zenk_front_lookup()),
 * and with it in a pool whose environment names the front controller (the site's
 * script runs in place of server.php). Each pool has one worker, so its kept
 * folder listings and configuration serve every later request.
 *
 * Every request must get the same answer in all three: the same status, headers
 * and body, and for a site's script the same $_SERVER values (in the same order),
 * the same working folder and file. Sites are added, removed, renamed and relinked
 * between requests, each change made after the workers had time to trust what they
 * kept, so a kept listing that hides a change fails here.
 *
 * Usage: php -n front_dispatch_test.php <php-fpm> <zenk extension .so> <server.php>
 * Prints "ok - <count> requests alike" when all hold.
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';

/* The FastCGI parameters nginx sends for zenk.conf's catch-all server. */
function nginx_params(string $frontController, string $kestro, string $host, string $uri, string $method): array
{
    [$path, $query] = array_pad(explode('?', $uri, 2), 2, '');
    $params = [
        'QUERY_STRING' => $query,
        'REQUEST_METHOD' => $method,
        'CONTENT_TYPE' => '',
        'CONTENT_LENGTH' => '',
        'SCRIPT_NAME' => rawurldecode($path),
        'REQUEST_URI' => $uri,
        'DOCUMENT_URI' => rawurldecode($path),
        'DOCUMENT_ROOT' => '/',
        'SERVER_PROTOCOL' => 'HTTP/1.1',
        'REQUEST_SCHEME' => 'http',
        'GATEWAY_INTERFACE' => 'CGI/1.1',
        'SERVER_SOFTWARE' => 'nginx',
        'REMOTE_ADDR' => '127.0.0.1',
        'REMOTE_PORT' => '50000',
        'SERVER_ADDR' => '127.0.0.1',
        'SERVER_PORT' => '80',
        'SERVER_NAME' => '_',
        'REDIRECT_STATUS' => '200',
        'SCRIPT_FILENAME' => $frontController,
        'ZENK_KESTRO_CONFIG' => $kestro,
    ];
    if ($host !== '') {
        $params['HTTP_HOST'] = $host;
    }
    return $params;
}

function write_file(string $path, string $text): void
{
    if (!is_dir(dirname($path)) && !mkdir(dirname($path), 0755, true)) {
        fail("cannot create " . dirname($path));
    }
    if (file_put_contents($path, $text) !== strlen($text)) {
        fail("cannot write $path");
    }
}

function remove_tree(string $path): void
{
    exec('rm -rf ' . escapeshellarg($path));
}

/* ---- set-up ---- */

[$fpm, $ext] = fpm_test_binaries($argv);
$serverPhp = $argv[3] ?? '';
if (!is_file($serverPhp)) {
    fail("the front controller is missing: '$serverPhp'");
}
$isRoot = fpm_test_is_root();

$work = sys_get_temp_dir() . '/zenk-front-' . bin2hex(random_bytes(4));
if (!mkdir($work, 0755)) {
    fail("cannot create $work");
}
// The front controller as Zenk ships it, beside the files a test must not see.
$frontController = "$work/kestro-app/server.php";
write_file($frontController, file_get_contents($serverPhp));
// The dump loader runs before every page: it must know the site before the site's
// code runs, told by server.php or found by itself when the site's script runs in
// its place. Capture is on, so that every pool starts the whole loader (with capture
// off, Zenk's extension leaves it until a dump asks for it); the API's port is a closed
// one, so nothing is posted.
foreach (['dump-loader.php', 'server-values.php'] as $name) {
    write_file("$work/kestro-app/$name", file_get_contents(dirname($serverPhp) . "/$name"));
}
write_file("$work/data/Zenk/config/zenk.json", json_encode(['dumps' => true]));
$kestro = "$work/kestro";
$parked = "$work/parked";
$elsewhere = "$work/elsewhere";
write_file("$kestro/config.json", json_encode(['tld' => 'test', 'paths' => ["$kestro/Sites/", "$parked/"]]));
mkdir("$kestro/Sites", 0755, true);

// Every PHP file of every site tells what it saw.
$report = <<<'PHP'
<?php
// The time differs from request to request; the worker's environment names the front
// controller only in the dispatching pool.
$server = $_SERVER;
unset($server['REQUEST_TIME'], $server['REQUEST_TIME_FLOAT'], $server['ZENK_FRONT_CONTROLLER']);
header('X-Site-Header: ' . basename(__FILE__));
echo json_encode([
    'file' => __FILE__,
    'cwd' => getcwd(),
    'server' => $server,
    'keys' => array_keys($server),
    // Where Zenk's extension runs a plain page's capture, the site is in the state it
    // hands the loader's classes.
    'loader site' => class_exists('ZenkDumpLoader', false)
        ? (new ReflectionProperty('ZenkDumpLoader', 'sitePath'))->getValue()
        : (function_exists('zenk_loader_handover') ? (zenk_loader_handover()[6] ?? null) : null),
    'front controller ran' => in_array($GLOBALS['frontController'] ?? '', get_included_files(), true),
], JSON_UNESCAPED_SLASHES | JSON_PRETTY_PRINT), "\n";
PHP;
// The included files are compared apart: only the dispatch leaves server.php out.
$report = str_replace("\$GLOBALS['frontController'] ?? ''", var_export($frontController, true), $report);

$files = [
    "$parked/demo/index.php" => $report,
    "$parked/demo/info.php" => $report,
    "$parked/demo/blog/index.php" => $report,
    "$parked/demo/docs/index.html" => "<html>docs</html>",
    "$parked/demo/assets/app.css" => "body{}",
    "$parked/demo/both/index.php" => $report,
    "$parked/demo/both/index.html" => "<html>both</html>",
    "$parked/Shop/public/index.php" => $report,
    "$parked/Shop/public/css/app style.css" => "body{}",
    "$parked/Shop/public/.env" => "APP_KEY=secret",
    "$parked/Shop/public/.well-known/security.txt" => "contact",
    "$parked/Shop/public/pages/about.php" => $report,
    "$parked/Shop/.env" => "APP_KEY=secret",
    // public/ without an index: the site folder's own index.php answers.
    "$parked/halfway/public/robots.txt" => "User-agent: *",
    "$parked/halfway/index.php" => $report,
    "$parked/nofront/readme.txt" => "no index here",
    "$parked/static/index.html" => "<html>static home</html>",
    "$parked/mixed/index.php" => $report,
    "$parked/Mixed/index.php" => $report,
    "$parked/UPPER/index.php" => $report,
    "$parked/both/index.php" => $report,
    "$elsewhere/linked-site/index.php" => $report,
    "$elsewhere/other-target/index.php" => $report,
    "$elsewhere/linked-both/public/index.php" => $report,
];
foreach ($files as $path => $text) {
    write_file($path, $text);
}
symlink("$elsewhere/linked-site", "$kestro/Sites/linked");
symlink("$elsewhere/linked-both", "$kestro/Sites/both");
// A link to nowhere, a file and a link to a file are no sites.
symlink("$elsewhere/gone", "$kestro/Sites/dangling");
write_file("$parked/notadir", "a file");
symlink("$parked/demo/info.php", "$kestro/Sites/filelink");

$pools = [
    'php' => ['extension' => false, 'dispatch' => false],
    'lookup' => ['extension' => true, 'dispatch' => false],
    'dispatch' => ['extension' => true, 'dispatch' => true],
];
$processes = [];

function cleanup(): void
{
    global $processes, $work;
    foreach ($processes as $proc) {
        if (is_resource($proc) && proc_get_status($proc)['running']) {
            proc_terminate($proc, 15); // the master this test started
            for ($i = 0; $i < 50 && proc_get_status($proc)['running']; $i++) {
                usleep(100000);
            }
            if (proc_get_status($proc)['running']) {
                proc_terminate($proc, 9);
            }
        }
        if (is_resource($proc)) {
            proc_close($proc);
        }
    }
    if (getenv('ZENK_TEST_KEEP') !== '1') {
        remove_tree($work);
    }
}
register_shutdown_function('cleanup');

foreach ($pools as $name => $pool) {
    $dir = "$work/fpm-$name";
    mkdir($dir);
    file_put_contents("$dir/php-fpm.conf", "[global]\npid = $dir/fpm.pid\nerror_log = $dir/fpm.log\ndaemonize = no\n\n"
        . "[$name]\nlisten = $dir/fpm.sock\npm = static\npm.max_children = 1\npm.max_requests = 0\n"
        . "clear_env = no\ncatch_workers_output = yes\nphp_admin_value[log_errors] = 1\n");
    $command = [$fpm, '-n', '-F', '-y', "$dir/php-fpm.conf",
        '-d', 'zend_extension=opcache', '-d', 'opcache.enable=1', '-d', 'opcache.validate_timestamps=1',
        '-d', 'opcache.revalidate_freq=0', '-d', 'opcache.jit=off', '-d', 'display_errors=1',
        // PHP's own cache of resolved paths would run a relinked site's former file
        // for a while in every pool alike; off, the file shows which link was followed.
        '-d', 'realpath_cache_size=0',
        '-d', "auto_prepend_file=$work/kestro-app/dump-loader.php"];
    if ($pool['extension']) {
        array_push($command, '-d', "extension=$ext");
    }
    if ($isRoot) {
        $command[] = '-R';
    }
    $env = ['PATH' => getenv('PATH') ?: '/usr/bin:/bin', 'HOME' => $work, 'XDG_DATA_HOME' => "$work/data", 'ZENK_API_PORT' => '9'];
    // Names PHP skips or reads as numbers, a name a FastCGI parameter also has (the
    // parameter wins, in the variable's place), values with "=", nothing or UTF-8.
    $env += ['ZENK_TEST_EMPTY' => '', 'ZENK TEST BLANK' => 'x', 'ZENK.TEST.DOT' => 'x', 'ZENK[TEST' => 'x',
        '007' => 'not a number', 'SERVER_NAME' => 'from the environment', 'ZENK_TEST_EQUALS' => 'a=b=c',
        'ZENK_TEST_UTF8' => 'déjà vu'];
    // proc_open() passes an entry without a string key as it stands: names PHP would
    // turn into integer keys of $env.
    array_push($env, '42=a numeric name', '-7=a negative one');
    if ($pool['dispatch']) {
        $env['ZENK_FRONT_CONTROLLER'] = $frontController;
    }
    $processes[$name] = proc_open($command, [0 => ['file', '/dev/null', 'r'], 1 => ['file', "$dir/fpm.out", 'w'],
        2 => ['file', "$dir/fpm.out", 'a']], $pipes, null, $env);
    if (!is_resource($processes[$name])) {
        fail("cannot start php-fpm for the $name pool");
    }
}
foreach ($pools as $name => $pool) {
    $socket = "$work/fpm-$name/fpm.sock";
    $deadline = microtime(true) + 15;
    while (!(file_exists($socket) && ($probe = @stream_socket_client("unix://$socket", $e1, $e2, 1)))) {
        if (!proc_get_status($processes[$name])['running'] || microtime(true) > $deadline) {
            fail("php-fpm of the $name pool did not start:\n" . @file_get_contents("$work/fpm-$name/fpm.out")
                . @file_get_contents("$work/fpm-$name/fpm.log"));
        }
        usleep(50000);
    }
    fclose($probe);
}

/* ---- the requests ---- */

$alike = 0;
$dispatched = 0;
$mayDefer = false;

// One request to each pool: the same answer everywhere; a site's script ran in
// place of the front controller in the dispatching pool only.
function ask(string $host, string $uri, string $method = 'GET', ?string $expect = null): array
{
    global $pools, $work, $frontController, $kestro, $alike, $dispatched, $mayDefer;
    $answers = [];
    foreach ($pools as $name => $pool) {
        $answers[$name] = fcgi_request("$work/fpm-$name/fpm.sock", nginx_params($frontController, $kestro, $host, $uri, $method))[0];
    }
    $label = "$method $host $uri";
    $php = $answers['php'];
    $report = null;
    if (preg_match('/\r\n\r\n(\{.*\})\n$/s', $php, $m)) {
        $report = json_decode($m[1], true);
    }
    foreach (['lookup', 'dispatch'] as $name) {
        $answer = $answers[$name];
        if ($report !== null && $name === 'dispatch') {
            // The one difference allowed: server.php did not run.
            $answer = str_replace('"front controller ran": false', '"front controller ran": true', $answer, $count);
            if ($count !== 1 && !$mayDefer) {
                fail("$label: the site's script did not run in place of the front controller\n{$answers[$name]}");
            }
            $dispatched += $count;
        }
        if ($answer !== $php) {
            fail("$label: the $name pool answers otherwise than server.php's PHP\n--- php\n$php\n--- $name\n{$answers[$name]}");
        }
    }
    if ($report !== null && $report['front controller ran'] !== true) {
        fail("$label: server.php did not run in the pool without the dispatch");
    }
    if ($expect !== null && !str_contains($php, $expect)) {
        fail("$label: expected '$expect' in\n$php");
    }
    $alike++;
    return ['answer' => $php, 'report' => $report];
}

// The site's script sees itself as the request's script and runs in the folder its
// path names. $file is where the script is ($script names it through a link).
function ask_script(string $host, string $uri, string $file, string $root, string $scriptName, string $method = 'GET', ?string $script = null): void
{
    $got = ask($host, $uri, $method);
    $report = $got['report'];
    if ($report === null) {
        fail("$method $host $uri: no script ran\n{$got['answer']}");
    }
    $want = ['file' => $file, 'cwd' => realpath(dirname($script ?? $file)), 'DOCUMENT_ROOT' => $root, 'SCRIPT_FILENAME' => $script ?? $file,
        'SCRIPT_NAME' => $scriptName, 'PHP_SELF' => $scriptName];
    $want['loader site'] = basename($root) === 'public' ? dirname($root) : $root;
    $have = ['file' => $report['file'], 'cwd' => $report['cwd'], 'loader site' => $report['loader site']]
        + array_intersect_key($report['server'], $want);
    if ($have != $want) {
        fail("$method $host $uri: " . var_export(['want' => $want, 'have' => $have], true));
    }
}

$p = $parked;
$notFound = 'HTTP/1.1 404';
// Sites found by their host: parked, linked, case, subdomains, ports.
ask_script('demo.test', '/', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('demo.test:8080', '/any/route?x=1&y=%20', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('DEMO.test', '/', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('www.demo.test', '/', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('a.b.demo.test.', '/', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('demo.test', '/info.php', "$p/demo/info.php", "$p/demo", '/info.php');
ask_script('demo.test', '/info.php?x=1', "$p/demo/info.php", "$p/demo", '/info.php');
ask_script('demo.test', '/blog/', "$p/demo/blog/index.php", "$p/demo", '/blog/index.php');
ask_script('demo.test', '/blog/?page=2', "$p/demo/blog/index.php", "$p/demo", '/blog/index.php');
ask_script('demo.test', '/blog', "$p/demo/blog/index.php", "$p/demo", '/blog/index.php', 'POST');
ask_script('demo.test', '/both/', "$p/demo/both/index.php", "$p/demo", '/both/index.php');
ask_script('demo.test', '/assets', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('demo.test', '/missing/page', "$p/demo/index.php", "$p/demo", '/index.php');
ask_script('demo.test', '/info%2ephp', "$p/demo/info.php", "$p/demo", '/info.php');
ask_script('shop.test', '/', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('SHOP.TEST', '/pages/about.php', "$p/Shop/public/pages/about.php", "$p/Shop/public", '/pages/about.php');
ask_script('shop.test', '/.env', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('shop.test', '/../.env', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('shop.test', '/%2e%2e/.env', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('shop.test', '/.well-known', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('shop.test', '/a%00b', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
ask_script('halfway.test', '/', "$p/halfway/index.php", "$p/halfway/public", '/index.php');
ask_script('halfway.test', '/nope', "$p/halfway/index.php", "$p/halfway/public", '/index.php');
ask_script('linked.test', '/', "$elsewhere/linked-site/index.php", "$kestro/Sites/linked", '/index.php', 'GET', "$kestro/Sites/linked/index.php");
// A linked site comes before a parked one of the same name; an exact name before one
// that differs in case.
ask_script('both.test', '/', "$elsewhere/linked-both/public/index.php", "$kestro/Sites/both/public", '/index.php', 'GET', "$kestro/Sites/both/public/index.php");
ask_script('mixed.test', '/', "$p/mixed/index.php", "$p/mixed", '/index.php');
ask_script('upper.test', '/', "$p/UPPER/index.php", "$p/UPPER", '/index.php');
ask('HEAD.upper.test', '/', 'HEAD');

// Answers server.php gives itself: redirects, static files, 404 pages.
ask('demo.test', '/blog', 'GET', 'Location: /blog/');
ask('demo.test', '/blog?page=2&x', 'GET', 'Location: /blog/?page=2&x');
ask('demo.test', '/blog', 'HEAD', 'Location: /blog/');
ask('demo.test', '//blog', 'GET', 'Location: /blog/');
ask('demo.test', '/\\blog', 'GET');
ask('demo.test', '/do%63s', 'GET', 'Location: /do%63s/');
ask('demo.test', '/docs/', 'GET', 'X-Accel-Redirect:');
ask('demo.test', '/assets/app.css', 'GET', 'X-Accel-Redirect:');
ask('shop.test', '/css/app%20style.css', 'GET', 'X-Accel-Redirect:');
ask('shop.test', '/.well-known/security.txt', 'GET', 'X-Accel-Redirect:');
ask('static.test', '/', 'GET', 'X-Accel-Redirect:');
ask('static.test', '/nope', 'GET', 'This site has no file at this address.');
ask('nofront.test', '/', 'GET', 'This site has no index file.');
foreach (['nope.test', 'dangling.test', 'notadir.test', 'filelink.test', 'NOTADIR.test', 'shop', 'test', 'evil.shop', 'shop.test.evil.example', 'demo%2f..%2fShop.test',
    '', 'de mo.test', 'demo..test', '.demo.test', 'demo.test:80:80', 'demo.tes'] as $host) {
    ask($host, '/', 'GET', 'Zenk has no site for this address.');
}

// The same hosts under other configurations: how the top-level domain and the paths
// are read, and names no browser sends but a FastCGI parameter can hold.
write_file("$work/kestro-app/parked/rel/index.php", $report);
$configs = [
    'dotted domain' => json_encode(['tld' => '.TEST.', 'paths' => ["$parked/"]]),
    'domain not a string' => json_encode(['tld' => 5, 'paths' => "$parked"]),
    'no domain, mixed paths' => json_encode(['paths' => [7, null, ['x' => 1], "$parked///"]]),
    'two-label domain' => json_encode(['tld' => 'dev.local', 'paths' => ["$parked"]]),
    'domain with a blank' => json_encode(['tld' => 'te st', 'paths' => ["$parked"]]),
    'domain ending in a newline' => json_encode(['tld' => "test\n", 'paths' => ["$parked"]]),
    'relative path' => json_encode(['paths' => ['parked', "$parked"]]),
    'paths not a list' => json_encode(['paths' => 12]),
    'broken' => '{"tld": "test", "paths": [',
    'missing' => null,
];
$hosts = ['demo.test', "demo.test\n", "demo.test:80\n", "demo.test\n:80", 'demo.tes', 'demo.dev.local', 'DEMO.DEV.LOCAL.',
    'demo.test:', 'demo.test:8x', '-x.demo.test', 'demo..test', 'x_y.demo.test', 'rel.test', 'shop.test', 'Shop.test',
    'demo.test.', 'demo.test..', 'demo.test:80:80', "demo\n.test", 'dev.local'];
foreach ($configs as $label => $text) {
    $folder = "$work/config " . str_replace(' ', '-', $label);
    mkdir($folder);
    if ($text !== null) {
        write_file("$folder/config.json", $text);
    }
    $saved = $kestro;
    $kestro = $folder;
    // Paths relative to server.php's folder are left to server.php.
    $mayDefer = $label === 'relative path';
    foreach ($hosts as $host) {
        ask($host, '/');
    }
    $kestro = $saved;
    $mayDefer = false;
}
// Paths and methods at the edges.
foreach (['', '?x=1', '/?', '/blog?', '/%zz', '/%', '/info.php/extra', '/x/.hidden/y', '/.well-known/', '/assets/',
    '/%2Fblog', '/blog/..', '/blog/.', '/./blog', '/docs?a?b', '/docs#frag', '/DOCS', '/info.PHP', '/both', '/both/'] as $uri) {
    foreach (['GET', 'get', 'HEAD', 'POST', 'OPTIONS', ''] as $method) {
        ask('demo.test', $uri, $method);
    }
}

// Sites change between requests of the same workers. Each change comes more than a
// second after the folder's previous one, so the workers trust what they kept.
$settle = static fn () => usleep(1200000);

$settle();
ask('later.test', '/', 'GET', 'Zenk has no site for this address.');
write_file("$p/later/index.php", $report);
ask_script('later.test', '/', "$p/later/index.php", "$p/later", '/index.php');

$settle();
ask_script('later.test', '/', "$p/later/index.php", "$p/later", '/index.php');
mkdir("$p/later/public");
write_file("$p/later/public/index.php", $report);
ask_script('later.test', '/', "$p/later/public/index.php", "$p/later/public", '/index.php');

$settle();
ask_script('later.test', '/', "$p/later/public/index.php", "$p/later/public", '/index.php');
unlink("$p/later/public/index.php");
ask_script('later.test', '/', "$p/later/index.php", "$p/later/public", '/index.php');

$settle();
ask_script('later.test', '/', "$p/later/index.php", "$p/later/public", '/index.php');
remove_tree("$p/later");
ask('later.test', '/', 'GET', 'Zenk has no site for this address.');

$settle();
ask_script('linked.test', '/', "$elsewhere/linked-site/index.php", "$kestro/Sites/linked", '/index.php', 'GET', "$kestro/Sites/linked/index.php");
// Relinked the way `ln -sfn` does it: a new link renamed over the old one.
symlink("$elsewhere/other-target", "$kestro/Sites/linked.new");
rename("$kestro/Sites/linked.new", "$kestro/Sites/linked");
ask_script('linked.test', '/', "$elsewhere/other-target/index.php", "$kestro/Sites/linked", '/index.php', 'GET', "$kestro/Sites/linked/index.php");

$settle();
ask_script('linked.test', '/', "$elsewhere/other-target/index.php", "$kestro/Sites/linked", '/index.php', 'GET', "$kestro/Sites/linked/index.php");
// The link's target goes away; the Sites folder itself does not change.
rename("$elsewhere/other-target", "$elsewhere/moved-target");
ask('linked.test', '/', 'GET', 'Zenk has no site for this address.');

$settle();
ask_script('shop.test', '/', "$p/Shop/public/index.php", "$p/Shop/public", '/index.php');
rename("$p/Shop", "$p/Store");
ask('shop.test', '/', 'GET', 'Zenk has no site for this address.');
ask_script('store.test', '/', "$p/Store/public/index.php", "$p/Store/public", '/index.php');

$settle();
ask_script('upper.test', '/', "$p/UPPER/index.php", "$p/UPPER", '/index.php');
// An exact name appears beside the one that differs in case.
write_file("$p/upper/index.php", $report);
ask_script('upper.test', '/', "$p/upper/index.php", "$p/upper", '/index.php');

$settle();
ask_script('demo.test', '/info.php', "$p/demo/info.php", "$p/demo", '/info.php');
unlink("$p/demo/info.php");
ask_script('demo.test', '/info.php', "$p/demo/index.php", "$p/demo", '/index.php');
write_file("$p/demo/info.php", $report);
ask_script('demo.test', '/info.php', "$p/demo/info.php", "$p/demo", '/info.php');

// A site's home page that is a link to a file elsewhere. The file goes away; no
// folder of the site changes, and the same address was answered twice before.
write_file("$elsewhere/pointer.html", "<html>pointer home</html>");
write_file("$p/pointer/readme.txt", "a site");
symlink("$elsewhere/pointer.html", "$p/pointer/index.html");
$settle();
foreach ([1, 2] as $time) {
    ask('pointer.test', '/', 'GET', 'X-Accel-Redirect: /__zenk_static__' . "$p/pointer/index.html");
}
unlink("$elsewhere/pointer.html");
ask('pointer.test', '/', 'GET', 'This site has no index file.');

// A site's script that is itself a link to a file in another folder: the script runs
// in the folder of the link, as server.php has it, on every request, and the next
// request in the same workers, another site's, runs in its own folder again.
write_file("$elsewhere/shared-front/index.php", $report);
write_file("$p/pointed/readme.txt", "a site");
symlink("$elsewhere/shared-front/index.php", "$p/pointed/index.php");
foreach ([1, 2] as $time) {
    ask_script('pointed.test', '/', "$elsewhere/shared-front/index.php", "$p/pointed", '/index.php', 'GET', "$p/pointed/index.php");
    ask_script('demo.test', '/info.php', "$p/demo/info.php", "$p/demo", '/info.php');
}

$settle();
ask_script('demo.test', '/', "$p/demo/index.php", "$p/demo", '/index.php');
// The configuration changes: another top-level domain.
write_file("$kestro/config.json", json_encode(['tld' => 'dev', 'paths' => ["$parked/"]]));
ask('demo.test', '/', 'GET', 'Zenk has no site for this address.');
ask_script('demo.dev', '/', "$p/demo/index.php", "$p/demo", '/index.php');

// Changes that follow one another within the same second: each shows on the very
// next request, whether the workers watch the folders or prove them by their times.
$noSite = 'Zenk has no site for this address.';
ask('quick.dev', '/', 'GET', $noSite);
write_file("$p/quick/index.php", $report);
ask_script('quick.dev', '/', "$p/quick/index.php", "$p/quick", '/index.php');
mkdir("$p/quick/public");
write_file("$p/quick/public/index.php", $report);
ask_script('quick.dev', '/', "$p/quick/public/index.php", "$p/quick/public", '/index.php');
rename("$p/quick/public", "$p/quick/public-off");
ask_script('quick.dev', '/', "$p/quick/index.php", "$p/quick", '/index.php');
remove_tree("$p/quick");
ask('quick.dev', '/', 'GET', $noSite);

// A saved configuration replaces the file (a new one renamed over it): a parked
// folder deeper down is added.
$deep = "$work/outer/inner";
write_file("$deep/alpha/index.php", $report);
$save = static function (array $config) use ($kestro): void {
    write_file("$kestro/config.json.new", json_encode($config));
    rename("$kestro/config.json.new", "$kestro/config.json");
};
$save(['tld' => 'dev', 'paths' => ["$parked/", $deep]]);
ask_script('alpha.dev', '/', "$deep/alpha/index.php", "$deep/alpha", '/index.php');
$settle();
ask_script('alpha.dev', '/', "$deep/alpha/index.php", "$deep/alpha", '/index.php');
// A folder above the parked one moves away and another takes its name: neither the
// parked folder nor the site folder changes.
rename("$work/outer", "$work/outer-before");
write_file("$deep/beta/index.php", $report);
ask('alpha.dev', '/', 'GET', $noSite);
ask_script('beta.dev', '/', "$deep/beta/index.php", "$deep/beta", '/index.php');

// A parked folder named through a link that is relinked to another folder.
write_file("$work/area-a/gamma/index.php", $report);
write_file("$work/area-b/delta/index.php", $report);
symlink("$work/area-a", "$work/via");
$save(['tld' => 'dev', 'paths' => ["$parked/", "$work/via"]]);
ask_script('gamma.dev', '/', "$work/area-a/gamma/index.php", "$work/via/gamma", '/index.php', 'GET', "$work/via/gamma/index.php");
$settle();
ask_script('gamma.dev', '/', "$work/area-a/gamma/index.php", "$work/via/gamma", '/index.php', 'GET', "$work/via/gamma/index.php");
symlink("$work/area-b", "$work/via.new");
rename("$work/via.new", "$work/via");
ask('gamma.dev', '/', 'GET', $noSite);
ask_script('delta.dev', '/', "$work/area-b/delta/index.php", "$work/via/delta", '/index.php', 'GET', "$work/via/delta/index.php");

// The configuration written in place, within the second of the previous save.
write_file("$kestro/config.json", json_encode(['tld' => 'loc', 'paths' => ["$parked/"]]));
ask('demo.dev', '/', 'GET', $noSite);
ask_script('demo.loc', '/', "$p/demo/index.php", "$p/demo", '/index.php');

// config.json as a link to a file elsewhere, that file then written in place.
write_file("$work/shared-config.json", json_encode(['tld' => 'lnk', 'paths' => ["$parked/"]]));
unlink("$kestro/config.json");
symlink("$work/shared-config.json", "$kestro/config.json");
ask_script('demo.lnk', '/', "$p/demo/index.php", "$p/demo", '/index.php');
$settle();
ask_script('demo.lnk', '/', "$p/demo/index.php", "$p/demo", '/index.php');
write_file("$work/shared-config.json", json_encode(['tld' => 'test', 'paths' => ["$parked/"]]));
ask('demo.lnk', '/', 'GET', $noSite);
ask_script('demo.test', '/', "$p/demo/index.php", "$p/demo", '/index.php');

foreach ($pools as $name => $pool) {
    $log = @file_get_contents("$work/fpm-$name/fpm.out") . @file_get_contents("$work/fpm-$name/fpm.log");
    if (preg_match('/PHP (Fatal error|Warning|Notice|Deprecated)|Uncaught|SIGSEGV|exited on signal|WARNING|ERROR/', $log)) {
        fail("the $name pool logged a problem:\n$log");
    }
}
if ($dispatched === 0) {
    fail('no request was dispatched');
}
echo "ok - $alike requests alike ($dispatched dispatched)\n";
exit(0);
