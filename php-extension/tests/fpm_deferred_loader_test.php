<?php
/*
 * The dump loader prepended to a php-fpm page: with capture off it starts nothing until
 * the page dumps, and a dump then still shows in the page as it does without Zenk's
 * extension; with capture on it starts before the page. Each settings change holds on
 * the very next request of the same worker. A command always starts the loader.
 *
 * Usage: php -n fpm_deferred_loader_test.php <php-fpm binary> <zenk extension .so> <dump-loader.php>
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';

[$fpm, $ext] = fpm_test_binaries($argv);
$loader = (string) realpath($argv[3] ?? '');
if ($loader === '' || !is_file($loader)) {
    fail('the dump loader was not found: ' . var_export($argv[3] ?? null, true));
}
$work = sys_get_temp_dir() . '/phpext-fpm-deferred-' . bin2hex(random_bytes(4));
$config = "$work/data/Zenk/config";
if (!mkdir($work, 0700) || !mkdir("$work/www", 0755) || !mkdir($config, 0700, true)) {
    fail("cannot create $work");
}
register_shutdown_function(static function () use ($work) {
    if (getenv('ZENK_TEST_KEEP') !== '1') {
        exec('rm -rf ' . escapeshellarg($work));
    }
});
file_put_contents("$work/www/page.php", <<<'PHP'
<?php
// The loader runs for the page: in PHP (its classes are declared), or in Zenk's
// extension, which runs a plain page's capture itself (ZENK_DUMP_LOADER is 2 then).
$running = static function (): bool {
    return class_exists('ZenkDumpLoader', false) || (defined('ZENK_DUMP_LOADER') && ZENK_DUMP_LOADER === 2);
};
$before = $running();
ob_start();
$returned = isset($_GET['dump']) ? dump('deferred-value-7f3a') : null;
$shown = ob_get_clean();
header('Content-Type: application/json');
echo json_encode(['started' => $before, 'after' => $running(),
    'returned' => $returned, 'shown' => str_contains($shown, 'deferred-value-7f3a')]);
PHP);
// The API's port is closed: a capturing page posts nothing anywhere.
fpm_test_start($fpm, $ext, $work, "[global]\npid = $work/fpm.pid\nerror_log = $work/fpm.log\ndaemonize = no\n"
    . "[deferred]\nlisten = $work/deferred.sock\npm = static\npm.max_children = 1\n"
    . "php_admin_value[auto_prepend_file] = $loader\n"
    . "env[XDG_DATA_HOME] = $work/data\nenv[HOME] = $work\nenv[ZENK_API_PORT] = 9\n", ["$work/deferred.sock"]);

function page(string $work, bool $dump): array
{
    [$out, $err] = fcgi_request("$work/deferred.sock", ['REQUEST_METHOD' => 'GET', 'SCRIPT_FILENAME' => "$work/www/page.php",
        'DOCUMENT_ROOT' => "$work/www", 'HTTP_HOST' => 'shop.test', 'QUERY_STRING' => $dump ? 'dump=1' : '',
        'CONTENT_LENGTH' => '0']);
    $answer = json_decode(explode("\r\n\r\n", $out, 2)[1] ?? '', true);
    if (!is_array($answer)) {
        fail("no answer\n$out\n$err\n" . @file_get_contents("$work/fpm.log"));
    }
    return $answer;
}

// [settings, whether the page dumps, what the page must see]
$steps = [
    'capture off, no dump' => ['{"dumps":false}', false, ['started' => false, 'after' => false]],
    'capture off, a dump' => ['{"dumps":false}', true, ['started' => false, 'after' => true, 'returned' => 'deferred-value-7f3a', 'shown' => true]],
    'capture on' => ['{"dumps":true}', false, ['started' => true, 'after' => true]],
    // Captured and not shown in the page: the loader had started before the page ran.
    'capture on, a dump' => ['{"dumps":true}', true, ['started' => true, 'returned' => 'deferred-value-7f3a', 'shown' => false]],
    'capture off again' => ['{"dumps":false}', false, ['started' => false, 'after' => false]],
    'no settings' => [null, true, ['started' => false, 'after' => true, 'shown' => true]],
];
$checked = 0;
foreach ($steps as $label => [$settings, $dump, $want]) {
    if ($settings === null) {
        @unlink("$config/zenk.json");
    } else {
        file_put_contents("$config/zenk.json.new", $settings);
        rename("$config/zenk.json.new", "$config/zenk.json");
    }
    $got = page($work, $dump);
    foreach ($want as $key => $value) {
        if (($got[$key] ?? null) !== $value) {
            fail("$label: $key is " . var_export($got[$key] ?? null, true) . ', expected ' . var_export($value, true));
        }
    }
    $checked++;
}

// A command starts the loader whatever the settings say.
// (A prepended file runs before a script, not before code given with -r.)
file_put_contents("$config/zenk.json", '{"dumps":false}');
file_put_contents("$work/www/command.php", "<?php echo class_exists('ZenkDumpLoader', false) ? 'started' : 'deferred';");
$cli = shell_exec('XDG_DATA_HOME=' . escapeshellarg("$work/data") . ' ' . implode(' ', array_map('escapeshellarg', [PHP_BINARY, '-n',
    '-d', "extension=$ext", '-d', "auto_prepend_file=$loader", "$work/www/command.php"])) . ' 2>&1');
if ($cli !== 'started') {
    fail('a command saw the loader ' . var_export($cli, true));
}
$checked++;
echo "ok - $checked pages and commands start the loader when they should\n";
