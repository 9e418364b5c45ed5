<?php
/*
 * What zenk_loader_boot() and zenk_loader_deferrable() read from files on every
 * request of a php-fpm worker (the settings in zenk.json, the API secret, the
 * framework a site's folder shows) must follow every change on the very next request,
 * however the change is made: written in place, replaced by a rename, removed, made
 * unreadable, reached through a link whose target changes. One worker answers every
 * request, so what it kept from the last request is what each change is tested against.
 *
 * Usage: php -n fpm_loader_files_test.php <php-fpm binary> <zenk extension .so>
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';

[$fpm, $ext] = fpm_test_binaries($argv);
$work = sys_get_temp_dir() . '/phpext-fpm-files-' . bin2hex(random_bytes(4));
$config = "$work/data/Zenk/config";
$site = "$work/site";
if (!mkdir($work, 0700) || !mkdir("$work/www", 0755) || !mkdir($config, 0700, true) || !mkdir($site, 0755)
    || !mkdir("$work/elsewhere", 0755)) {
    fail("cannot create $work");
}
$page = "$work/www/boot.php";
file_put_contents($page, <<<'PHP'
<?php
$deferrable = zenk_loader_deferrable();
$boot = zenk_loader_boot('/nowhere/server.php');
header('Content-Type: application/json');
echo json_encode(['port' => $boot[3], 'inPage' => $boot[4], 'capturing' => $boot[5], 'site' => $boot[6],
    'torvane' => $boot[7], 'wordpress' => $boot[8], 'secret' => $boot[9], 'deferrable' => $deferrable]);
PHP);
fpm_test_start($fpm, $ext, $work, "[global]\npid = $work/fpm.pid\nerror_log = $work/fpm.log\ndaemonize = no\n"
    . "[files]\nlisten = $work/files.sock\npm = static\npm.max_children = 1\n"
    . "env[XDG_DATA_HOME] = $work/data\nenv[HOME] = $work\n", ["$work/files.sock"]);

function boot(string $work, string $site): array
{
    [$out, $err] = fcgi_request("$work/files.sock", ['REQUEST_METHOD' => 'GET', 'SCRIPT_FILENAME' => "$work/www/boot.php",
        'DOCUMENT_ROOT' => $site, 'HTTP_HOST' => 'shop.test', 'CONTENT_LENGTH' => '0']);
    $answer = json_decode(explode("\r\n\r\n", $out, 2)[1] ?? '', true);
    if (!is_array($answer)) {
        fail("no answer\n$out\n$err\n" . @file_get_contents("$work/fpm.log"));
    }
    return $answer;
}

// Replaces a file by a rename, as editors and Zenk itself save.
function replace(string $path, string $text): void
{
    file_put_contents("$path.new", $text);
    rename("$path.new", $path);
}

$secretA = str_repeat('ab', 32);
$secretB = str_repeat('cd', 32);
$defaults = ['port' => 2304, 'inPage' => false, 'capturing' => true, 'secret' => '', 'torvane' => false, 'wordpress' => false];
// Each step changes something, then the next request must show `expect` (on top of
// the defaults); several steps change one file twice within the same second.
$steps = [
    // Without settings capture is off, as the application shows it.
    'nothing there' => [fn () => null, ['capturing' => false]],
    'settings written' => [fn () => file_put_contents("$config/zenk.json", '{"apiPort":4000,"dumps":true}'), ['port' => 4000]],
    'settings written in place, same size' => [fn () => file_put_contents("$config/zenk.json", '{"apiPort":4001,"dumps":true}'),
        ['port' => 4001]],
    'settings replaced by a rename' => [fn () => replace("$config/zenk.json", '{"apiPort":4002,"showDumpsInPage":true,"dumps":true}'),
        ['port' => 4002, 'inPage' => true]],
    'settings truncated and appended' => [function () use ($config) {
        $f = fopen("$config/zenk.json", 'w');
        fwrite($f, '{"dumps":true,"apiPort":');
        fflush($f);
        fwrite($f, '4003}');
        fclose($f);
    }, ['port' => 4003]],
    'dumps missing from the settings' => [fn () => replace("$config/zenk.json", '{"apiPort":4004}'),
        ['port' => 4004, 'capturing' => false]],
    'dumps turned off' => [fn () => replace("$config/zenk.json", '{"dumps":false}'), ['capturing' => false]],
    'settings removed' => [fn () => unlink("$config/zenk.json"), ['capturing' => false]],
    'secret written' => [fn () => file_put_contents("$config/api-secret", $secretA), ['secret' => $secretA, 'capturing' => false]],
    'secret rewritten in place' => [fn () => file_put_contents("$config/api-secret", "$secretB\n"),
        ['secret' => $secretB, 'capturing' => false]],
    'secret removed' => [fn () => unlink("$config/api-secret"), ['capturing' => false]],
    'settings as a link' => [function () use ($config, $work) {
        file_put_contents("$work/elsewhere/zenk.json", '{"apiPort":4100,"dumps":true}');
        symlink("$work/elsewhere/zenk.json", "$config/zenk.json");
    }, ['port' => 4100]],
    "the link's target rewritten" => [fn () => file_put_contents("$work/elsewhere/zenk.json", '{"apiPort":4101,"dumps":true}'),
        ['port' => 4101]],
    'the link removed' => [fn () => unlink("$config/zenk.json"), ['capturing' => false]],
    // Frameworks are looked for only while capturing.
    'capture turned on' => [fn () => file_put_contents("$config/zenk.json", '{"dumps":true}'), []],
    'a WordPress site' => [fn () => touch("$site/wp-config.php"), ['wordpress' => true]],
    'its configuration renamed to the sample' => [fn () => rename("$site/wp-config.php", "$site/wp-config-sample.php"), ['wordpress' => true]],
    'the sample removed' => [fn () => unlink("$site/wp-config-sample.php"), []],
    'the sample as a folder' => [fn () => mkdir("$site/wp-config-sample.php"), []],
    'the folder removed' => [fn () => rmdir("$site/wp-config-sample.php"), []],
    'a public folder without its marker' => [function () use ($site) {
        mkdir("$site/public");
        touch("$site/public/index.php");
    }, []],
    'the marker added' => [fn () => touch("$site/ostrel"), ['torvane' => true]],
    'public/index.php removed' => [fn () => unlink("$site/public/index.php"), []],
    'public/index.php back' => [fn () => touch("$site/public/index.php"), ['torvane' => true]],
    'public renamed away' => [fn () => rename("$site/public", "$site/public-old"), []],
    'public as a link' => [fn () => symlink("$site/public-old", "$site/public"), ['torvane' => true]],
    "the link's index.php removed" => [fn () => unlink("$site/public-old/index.php"), []],
    "the link's index.php back" => [fn () => touch("$site/public-old/index.php"), ['torvane' => true]],
    'the marker removed' => [fn () => unlink("$site/ostrel"), []],
];
if (!fpm_test_is_root()) {
    // Root reads whatever the mode says.
    $steps['settings unreadable'] = [function () use ($config) {
        file_put_contents("$config/zenk.json", '{"apiPort":4200,"dumps":true}');
        boot($GLOBALS['work'], $GLOBALS['site']);
        chmod("$config/zenk.json", 0);
    }, ['capturing' => false]];
    $steps['settings readable again'] = [fn () => chmod("$config/zenk.json", 0600), ['port' => 4200]];
}

$checked = 0;
foreach ($steps as $label => [$change, $expect]) {
    $change();
    // Each change is checked on the very next request and stays on the one after.
    foreach ([1, 2] as $round) {
        $got = boot($work, $site);
        $want = $expect + $defaults;
        if (!$want['capturing']) {
            $want['torvane'] = $want['wordpress'] = false;
        }
        foreach ($want as $key => $value) {
            if ($got[$key] !== $value) {
                fail("$label (request $round): $key is " . var_export($got[$key], true) . ', expected ' . var_export($value, true));
            }
        }
        if ($got['site'] !== $site) {
            fail("$label: the site is " . var_export($got['site'], true));
        }
        // The loader waits for a dump exactly when the start would not capture.
        if ($got['deferrable'] !== !$got['capturing']) {
            fail("$label (request $round): deferrable is " . var_export($got['deferrable'], true) . ' while capturing is '
                . var_export($got['capturing'], true));
        }
        $checked++;
    }
}
echo "ok - $checked answers follow their files\n";
