<?php
/*
 * zenk_loader_boot() against the dump loader's own start: for every case of a
 * table (settings in config/zenk.json, the port from the environment, php.ini
 * or the settings, command capture switched on in each of its ways, API
 * secrets good and bad, configuration folders beside a php.ini or in the data
 * folder, sites holding frameworks), each case in a PHP process of its own,
 * the extension must come to the values the loader's PHP comes to.
 *
 * Usage: php -n -d extension=<zenk.so> loader_boot_test.php <dump-loader.php>
 */
error_reporting(E_ALL);
$loaderFile = (string) realpath($argv[1]);

if (($argv[2] ?? '') === '--child') {
    // One case: the loader boots through the extension; then its PHP start runs
    // again and both must agree.
    $before = microtime(true);
    $native = zenk_loader_boot(dirname($loaderFile) . '/server.php');
    require $loaderFile;
    $loader = new ReflectionClass('ZenkDumpLoader');
    $get = static function (string $name) use ($loader) {
        return $loader->getProperty($name)->getValue();
    };
    $problems = [];
    if (!is_array($native) || count($native) !== 10) {
        echo json_encode(['zenk_loader_boot gave ' . var_export($native, true)]), "\n";
        exit(0);
    }
    if (!preg_match('/^[0-9a-f]{16}$/D', $native[0]) || !preg_match('/^[0-9a-f]{16}$/D', $get('requestId'))
        || $native[0] === $get('requestId')) {
        $problems[] = 'request ids ' . $native[0] . ' and ' . $get('requestId') . ' are not two fresh ids';
    }
    if (!is_float($native[1]) || $native[1] < $before - 0.001 || $native[1] > microtime(true)) {
        $problems[] = 'start time ' . var_export($native[1], true) . ' is not now';
    }
    $method = $loader->getMethod('bootInPhp');
    $method->setAccessible(true);
    $method->invoke(null);
    $frameworks = $loader->getMethod('frameworksOf');
    $frameworks->setAccessible(true);
    [$torvane, $wordpress] = $get('capturing') ? $frameworks->invoke(null, $get('sitePath')) : [false, false];
    $loader->getProperty('secret')->setValue(null, null);
    $secret = $loader->getMethod('secret');
    $secret->setAccessible(true);
    $php = [$get('web'), $get('port'), $get('showInPage'), $get('capturing'), $get('sitePath'), $torvane, $wordpress,
        $secret->invoke(null)];
    $names = ['web', 'port', 'showInPage', 'capturing', 'sitePath', 'torvane', 'wordpress', 'secret'];
    foreach ($names as $i => $name) {
        if ($native[$i + 2] !== $php[$i]) {
            $problems[] = "$name: extension " . var_export($native[$i + 2], true) . ', PHP ' . var_export($php[$i], true);
        }
    }
    echo json_encode(['values' => array_combine($names, $php), 'problems' => $problems]), "\n";
    // The script's own end posts nothing.
    $loader->getProperty('capturing')->setValue(null, false);
    $loader->getProperty('finished')->setValue(null, true);
    exit(0);
}

if (!function_exists('zenk_loader_boot')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}
// The extension's file, as this process was given it.
$self = (string) file_get_contents('/proc/self/cmdline');
$extensionFile = '';
foreach (explode("\0", $self) as $argument) {
    if (strncmp($argument, 'extension=', 10) === 0) {
        $extensionFile = (string) realpath(substr($argument, 10));
    }
}
if ($extensionFile === '') {
    fwrite(STDERR, "FAIL: run with -d extension=<zenk.so>\n");
    exit(1);
}

$root = sys_get_temp_dir() . '/zenk-loader-boot-' . getmypid() . '-' . bin2hex(random_bytes(4));
$remove = static function (string $path) use (&$remove) {
    if (is_dir($path) && !is_link($path)) {
        foreach (scandir($path) as $entry) {
            if ($entry !== '.' && $entry !== '..') {
                $remove($path . '/' . $entry);
            }
        }
        rmdir($path);
    } elseif (file_exists($path) || is_link($path)) {
        unlink($path);
    }
};
register_shutdown_function(static function () use ($remove, $root) {
    $remove($root);
});

$secret = str_repeat('0123456789abcdef', 4);
$cases = [
    'nothing configured' => [],
    'a command, capture asked for in the environment' => ['env' => ['ZENK_CAPTURE_CLI' => '1'],
        'files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 5555, "dumps": true}', 'data/Zenk/config/api-secret' => $secret]],
    'capture asked for, dumps missing from the settings' => ['env' => ['ZENK_CAPTURE_CLI' => '1'],
        'files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 5555}']],
    'port from the environment over the settings' => ['env' => ['ZENK_API_PORT' => '7777', 'ZENK_CAPTURE_CLI' => '1'],
        'files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 5555}']],
    'a port of "0" in the environment counts as none' => ['env' => ['ZENK_API_PORT' => '0'],
        'files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 5555}']],
    'port from php.ini' => ['ini' => ['zenk_api_port' => '6000'], 'files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 5555}']],
    'port as a text with a tail' => ['files' => ['data/Zenk/config/zenk.json' => '{"apiPort": "8080abc"}']],
    'port null' => ['files' => ['data/Zenk/config/zenk.json' => '{"apiPort": null}']],
    'port zero' => ['files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 0}']],
    'port as a fraction' => ['files' => ['data/Zenk/config/zenk.json' => '{"apiPort": 4321.9}']],
    'dumps off' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'files' => ['data/Zenk/config/zenk.json' => '{"dumps": false}']],
    'dumps null' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'files' => ['data/Zenk/config/zenk.json' => '{"dumps": null}']],
    'dumps "no" is no true' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'files' => ['data/Zenk/config/zenk.json' => '{"dumps": "no"}']],
    'commands watched in the settings' => ['files' => ['data/Zenk/config/zenk.json' => '{"watchViaCLI": true, "dumps": true}']],
    'watchViaCLI 1 is no true' => ['files' => ['data/Zenk/config/zenk.json' => '{"watchViaCLI": 1}']],
    'capture asked for in php.ini' => ['ini' => ['zenk_capture_cli' => '1']],
    'capture "0" in php.ini' => ['ini' => ['zenk_capture_cli' => '0']],
    'ZENK_CAPTURE_CLI other than 1' => ['env' => ['ZENK_CAPTURE_CLI' => 'yes']],
    'dumps shown in the page' => ['files' => ['data/Zenk/config/zenk.json' => '{"showDumpsInPage": true, "dumps": true}']],
    'settings that are no JSON' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'files' => ['data/Zenk/config/zenk.json' => '{"dumps": false']],
    'settings that are a list' => ['files' => ['data/Zenk/config/zenk.json' => '[false, 1]']],
    'empty settings file' => ['files' => ['data/Zenk/config/zenk.json' => '']],
    'secret with blanks around it' => ['files' => ['data/Zenk/config/api-secret' => "  $secret\n\n"]],
    'secret in capitals' => ['files' => ['data/Zenk/config/api-secret' => strtoupper($secret)]],
    'secret one short' => ['files' => ['data/Zenk/config/api-secret' => substr($secret, 1)]],
    'secret with a header after it' => ['files' => ['data/Zenk/config/api-secret' => "$secret\r\nX-Other: 1"]],
    'no data folder set: the home folder' => ['env' => ['XDG_DATA_HOME' => null, 'HOME' => '{root}/home'],
        'files' => ['home/.local/share/Zenk/config/api-secret' => $secret, 'home/.local/share/Zenk/config/zenk.json' => '{"apiPort": 2400}']],
    'folders beside a php.ini Zenk wrote' => ['phpIni' => 'base/config/php/82/php.ini',
        'files' => ['base/config/php/82/php.ini' => "memory_limit=256M\n", 'base/config/api-secret' => $secret,
            'base/config/zenk.json' => '{"apiPort": 2500, "watchViaCLI": true, "dumps": true}',
            'data/Zenk/config/zenk.json' => '{"apiPort": 9}']],
    'a php.ini elsewhere' => ['phpIni' => 'etc/php.ini', 'files' => ['etc/php.ini' => "memory_limit=256M\n",
        'data/Zenk/config/zenk.json' => '{"apiPort": 2600}']],
    'a WordPress site' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'cwd' => 'site',
        'files' => ['site/wp-config-sample.php' => '<?php', 'data/Zenk/config/zenk.json' => '{"dumps": true}']],
    'a Torvane application' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'cwd' => 'app',
        'files' => ['app/public/index.php' => '<?php', 'app/ostrel' => '#!/usr/bin/env php',
            'data/Zenk/config/zenk.json' => '{"dumps": true}']],
    'a public folder without the console' => ['env' => ['ZENK_CAPTURE_CLI' => '1'], 'cwd' => 'app2',
        'files' => ['app2/public/index.php' => '<?php', 'data/Zenk/config/zenk.json' => '{"dumps": true}']],
    'frameworks are not looked for without capture' => ['cwd' => 'site2', 'files' => ['site2/wp-config.php' => '<?php']],
];

$failures = [];
$alike = 0;
$seen = [];
foreach ($cases as $name => $case) {
    $dir = $root . '/' . md5($name);
    mkdir($dir . '/data', 0700, true);
    mkdir($dir . '/home', 0700, true);
    foreach ($case['files'] ?? [] as $file => $content) {
        @mkdir(dirname($dir . '/' . $file), 0700, true);
        file_put_contents($dir . '/' . $file, $content);
    }
    $env = ['PATH' => (string) getenv('PATH'), 'HOME' => $dir . '/home', 'XDG_DATA_HOME' => $dir . '/data'];
    foreach ($case['env'] ?? [] as $variable => $value) {
        if ($value === null) {
            unset($env[$variable]);
        } else {
            $env[$variable] = str_replace('{root}', $dir, $value);
        }
    }
    $command = [PHP_BINARY];
    if (isset($case['phpIni'])) {
        array_push($command, '-c', $dir . '/' . $case['phpIni']);
        $env['PHP_INI_SCAN_DIR'] = '';
    } else {
        $command[] = '-n';
    }
    array_push($command, '-d', 'extension=' . $extensionFile);
    foreach ($case['ini'] ?? [] as $setting => $value) {
        array_push($command, '-d', $setting . '=' . $value);
    }
    array_push($command, __FILE__, $loaderFile, '--child');
    $cwd = $dir . '/' . ($case['cwd'] ?? '');
    @mkdir($cwd, 0700, true);
    $process = proc_open($command, [1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, $cwd, $env);
    $out = stream_get_contents($pipes[1]);
    $err = stream_get_contents($pipes[2]);
    proc_close($process);
    $result = json_decode(trim((string) $out), true);
    if (!is_array($result) || !isset($result['problems'])) {
        $failures[] = "$name: the case gave no answer: " . trim($out . ' ' . $err);
    } elseif ($result['problems']) {
        $failures[] = "$name: " . implode('; ', $result['problems']);
    } elseif (trim($err) !== '') {
        $failures[] = "$name: $err";
    } else {
        $alike++;
        $seen[$name] = $result['values'];
    }
}

// The table must reach the values it is about, not only agree on defaults.
$expect = [
    'a command, capture asked for in the environment' => ['port' => 5555, 'capturing' => true, 'secret' => $secret],
    'port from the environment over the settings' => ['port' => 7777],
    'port from php.ini' => ['port' => 6000],
    'capture asked for, dumps missing from the settings' => ['capturing' => false],
    'dumps off' => ['capturing' => false],
    'dumps null' => ['capturing' => false],
    'dumps "no" is no true' => ['capturing' => false],
    'commands watched in the settings' => ['capturing' => true],
    'no data folder set: the home folder' => ['port' => 2400, 'secret' => $secret],
    'folders beside a php.ini Zenk wrote' => ['port' => 2500, 'capturing' => true, 'secret' => $secret],
    'a WordPress site' => ['wordpress' => true, 'torvane' => false],
    'a Torvane application' => ['torvane' => true],
    'secret in capitals' => ['secret' => ''],
];
foreach ($expect as $name => $values) {
    foreach ($values as $key => $value) {
        if (isset($seen[$name]) && $seen[$name][$key] !== $value) {
            $failures[] = "$name: $key is " . var_export($seen[$name][$key], true) . ', expected ' . var_export($value, true);
        }
    }
}

if ($failures) {
    fwrite(STDERR, "FAIL:\n" . implode("\n", $failures) . "\n");
    exit(1);
}
echo "ok - $alike starts alike\n";
