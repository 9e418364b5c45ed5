<?php
/*
 * A plain page's capture run by the extension against the same page run by the dump
 * loader's PHP: for a table of pages (dumps of fixed and changing values, values past
 * the dumper's limits, dumps from a helper in the framework's folders, warnings with and
 * without the @ operator and with error_reporting() lowered, a status set by the page,
 * an uncaught exception, dd() in the middle of a page, a dump in the page's own shutdown
 * function, more dumps than one batch holds) each served once with the extension running the capture and once with
 * the loader's classes taking the request over before anything of it happens, the page
 * must answer the same and the API must receive the same batches: the same route, the
 * same payload texts in the same order and the same envelope. Only the request id, the
 * dates, the durations and the memory figures may differ.
 *
 * A child process plays the API (stand_in_api.php).
 *
 * Usage: php -n fpm_native_capture_test.php <php-fpm binary> <zenk extension .so> <dump-loader.php>
 */

error_reporting(E_ALL);

require __DIR__ . '/fcgi_client.php';
require __DIR__ . '/stand_in_api.php';

[$fpm, $ext] = fpm_test_binaries($argv);
$loader = (string) realpath($argv[3] ?? '');
if ($loader === '' || !is_file($loader)) {
    fail('the dump loader was not found: ' . var_export($argv[3] ?? null, true));
}

$work = sys_get_temp_dir() . '/phpext-fpm-native-' . bin2hex(random_bytes(4));
$config = "$work/data/Zenk/config";
if (!mkdir("$work/www/vendor/glimmant", 0755, true) || !mkdir($config, 0700, true)) {
    fail("cannot create $work");
}
$api = stand_in_api_folder('fpm-native');
$port = stand_in_api_start($api);
file_put_contents("$config/zenk.json", json_encode(['dumps' => true, 'apiPort' => $port]));
file_put_contents("$config/api-secret", str_repeat('0123456789abcdef', 4) . "\n");

file_put_contents("$work/www/vendor/glimmant/helper.php", <<<'PHP'
<?php
function helper_dump($value)
{
    return dump($value);
}
PHP);
$page = <<<'PHP'
<?php
header('X-Native: ' . (ZENK_DUMP_LOADER === 2 && !class_exists('ZenkDumpLoader', false) ? 'yes' : 'no'));
if (isset($_GET['php'])) {
    // The loader's classes take the request over from the extension.
    require '@LOADER@';
    header('X-Native: ' . (class_exists('ZenkDumpLoader', false) ? 'no' : 'yes'));
}
switch ($_GET['case']) {
    case 'dumps':
        for ($i = 0; $i < 5; $i++) {
            dump(['id' => $i, 'name' => str_repeat('n', 40)]);
        }
        break;
    case 'values':
        $object = new ArrayObject([1, 2]);
        // The loader's own objects take handles too: the dump names the page's object as
        // the page itself knows it.
        header('X-Object: ' . spl_object_id($object));
        $shared = [1, [2, [3]]];
        echo json_encode(dump(1, 'two', 3.0, -0.5, null, true, $shared, $object, "a+b \u{e9}\x01", PHP_INT_MAX, 1.0e25));
        $object->append(3);   // written when dumped: the later change is not in it
        $shared[] = 4;
        break;
    case 'limits':
        // Past the dumper's item count, string length and depth.
        $deep = 'bottom';
        for ($i = 0; $i < 12; $i++) {
            $deep = [$deep];
        }
        dump(range(1, 300), str_repeat('x', 10050), $deep);
        break;
    case 'helper':
        require __DIR__ . '/vendor/glimmant/helper.php';
        echo helper_dump('through the framework');
        break;
    case 'warnings':
        echo @$undefined;
        echo $undefined;
        @trigger_error('hidden', E_USER_WARNING);
        trigger_error('1+1 shown "quoted"', E_USER_NOTICE);
        error_reporting(E_ALL & ~E_USER_NOTICE);
        trigger_error('not reported', E_USER_NOTICE);
        error_reporting(E_ALL);
        trigger_error('deprecated', E_USER_DEPRECATED);
        dump('after the warnings');
        break;
    case 'status':
        http_response_code(404);
        dump('missing');
        break;
    case 'fatal':
        dump('before the exception');
        throw new RuntimeException('boom');
    case 'dd':
        dump('first');
        dd('last', 2);
        echo 'never';
        break;
    case 'shutdown':
        register_shutdown_function(static function () {
            dump('at shutdown');
        });
        dump('in the page');
        break;
    case 'many':
        for ($i = 0; $i < 620; $i++) {
            dump($i);
        }
        break;
}
echo "\nend\n";
PHP;
file_put_contents("$work/www/page.php", str_replace('@LOADER@', $loader, $page));

fpm_test_start($fpm, $ext, $work, "[global]\npid = $work/fpm.pid\nerror_log = $work/fpm.log\ndaemonize = no\n"
    . "[native]\nlisten = $work/native.sock\npm = static\npm.max_children = 1\n"
    . "php_admin_value[auto_prepend_file] = $loader\nphp_admin_flag[display_errors] = off\nphp_admin_value[error_log] = $work/php-errors.log\ncatch_workers_output = yes\n"
    . "env[XDG_DATA_HOME] = $work/data\nenv[HOME] = $work\n", ["$work/native.sock"]);

// The records of a body as batches: request_id, payloads (texts) and request (the envelope).
function records(string $text): array
{
    $batches = [];
    $at = 0;
    while ($at < strlen($text)) {
        if (!preg_match('/\G([BPE])(\d+):/', $text, $m, 0, $at)) {
            fail('a malformed record at ' . $at . ': ' . substr($text, $at, 80));
        }
        $at += strlen($m[0]);
        $bytes = substr($text, $at, (int) $m[2]);
        $at += (int) $m[2];
        if ($m[1] === 'B') {
            $batches[] = ['request_id' => $bytes, 'payloads' => []];
        } elseif ($m[1] === 'P') {
            $batches[count($batches) - 1]['payloads'][] = $bytes;
        } else {
            $batches[count($batches) - 1]['request'] = json_decode($bytes, true, 512, JSON_THROW_ON_ERROR);
        }
    }
    return $batches;
}

// A post's batches as what may be compared (batches the sending thread found waiting
// together go out in one post): each with its route, and with the request id, the dates,
// the durations and the memory figures taken out.
function comparable(string $post): array
{
    [$head, $body] = explode("\r\n\r\n", $post, 2);
    $route = explode(' ', $head)[1] ?? '';
    if ($route === '/payload-records') {
        $batches = records($body);
    } else {
        $batch = json_decode($body, true, 512, JSON_THROW_ON_ERROR);
        $batches = [['request_id' => $batch['request_id'], 'payloads' => $batch['payloads'], 'request' => $batch['request']]];
    }
    foreach ($batches as &$batch) {
        unset($batch['request_id'], $batch['request']['memory_peak'], $batch['request']['duration_ms']);
        $batch['payloads'] = preg_replace(['/"request_id":"[0-9a-f]{16}"/', '/"date":"[^"]*"/', '/"Duration":[0-9.eE-]+/'],
            ['"request_id":""', '"date":""', '"Duration":0'], $batch['payloads']);
        $batch['route'] = $route;
    }
    return $batches;
}

// The page's answer and the posts it made, once every batch of it arrived (its last is final).
function serve(string $work, string $api, string $case, bool $php): array
{
    $before = count(stand_in_api_requests($api));
    [$out] = fcgi_request("$work/native.sock", ['REQUEST_METHOD' => 'GET', 'SCRIPT_FILENAME' => "$work/www/page.php",
        'DOCUMENT_ROOT' => "$work/www", 'HTTP_HOST' => 'shop.test', 'REQUEST_URI' => "/page.php?case=$case",
        'QUERY_STRING' => "case=$case" . ($php ? '&php=1' : ''), 'CONTENT_LENGTH' => '0']);
    for ($i = 0; $i < 400; $i++) {
        $posts = array_slice(stand_in_api_requests($api), $before);
        $batches = array_merge([], ...array_map('comparable', $posts));
        if ($batches !== [] && ($batches[count($batches) - 1]['request']['final'] ?? false) === true) {
            if (preg_match('/\r\nX-Object: (\d+)\r\n/', $out, $m)) {
                $out = str_replace($m[0], "\r\n", $out);
                foreach ($batches as &$batch) {
                    $batch['payloads'] = str_replace(['"class":"ArrayObject","id":' . $m[1] . ',', 'ArrayObject #' . $m[1] . ' '],
                        ['"class":"ArrayObject","id":"the page\'s",', 'ArrayObject #(the page\'s) '], $batch['payloads']);
                }
            }
            return [$out, $batches];
        }
        usleep(10000);
    }
    fail("$case: no final batch arrived\n$out\n" . @file_get_contents("$work/fpm.log"));
}

$checked = 0;
foreach (['dumps', 'values', 'limits', 'helper', 'warnings', 'status', 'fatal', 'dd', 'shutdown', 'many'] as $case) {
    [$nativeOut, $nativePosts] = serve($work, $api, $case, false);
    [$phpOut, $phpPosts] = serve($work, $api, $case, true);
    if (!str_contains($nativeOut, "X-Native: yes\r\n") || !str_contains($phpOut, "X-Native: no\r\n")) {
        fail("$case: the page did not run as intended\n--- extension\n$nativeOut\n--- loader\n$phpOut\n"
            . @file_get_contents("$work/php-errors.log"));
    }
    $nativeOut = str_replace("X-Native: yes\r\n", '', $nativeOut);
    $phpOut = str_replace("X-Native: no\r\n", '', $phpOut);
    if ($nativeOut !== $phpOut) {
        fail("$case: the page answers otherwise\n--- extension\n$nativeOut\n--- loader\n$phpOut");
    }
    if ($nativePosts !== $phpPosts) {
        fail("$case: the API received otherwise\n--- extension\n" . json_encode($nativePosts, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES)
            . "\n--- loader\n" . json_encode($phpPosts, JSON_PRETTY_PRINT | JSON_UNESCAPED_SLASHES));
    }
    $checked++;
}

// What the table compares is there: dumps placed in the page's own code, the warnings
// that are reported and none that is not, the exception, dd() stopping the page, the chunks.
[, $batches] = serve($work, $api, 'warnings', false);
$texts = implode("\n", $batches[0]['payloads']);
foreach (['Undefined variable $undefined', '1\u002b1 shown \"quoted\"', '"level":"deprecated"', 'after the warnings',
    '"location":"' . "$work/www/page.php:"] as $needle) {
    if (!str_contains($texts, $needle)) {
        fail("warnings: '$needle' is missing from\n$texts");
    }
}
if (str_contains($texts, 'hidden') || str_contains($texts, 'not reported')) {
    fail("warnings: a warning that is not reported was\n$texts");
}
[, $batches] = serve($work, $api, 'helper', false);
if (!str_contains(implode("\n", $batches[0]['payloads']), '"location":"' . "$work/www/page.php:")) {
    fail("helper: the dump is not placed in the page\n" . implode("\n", $batches[0]['payloads']));
}
[, $batches] = serve($work, $api, 'fatal', false);
if (!str_contains(implode("\n", $batches[0]['payloads']), '"level":"critical","message":"Uncaught RuntimeException: boom')
    || !str_contains(implode("\n", $batches[0]['payloads']), '"context":{"exception":{"class":"RuntimeException"}}')) {
    fail("fatal: no critical log of the exception\n" . implode("\n", $batches[0]['payloads']));
}
[$out, $batches] = serve($work, $api, 'dd', false);
if (str_contains($out, 'never') || !str_contains($out, '<pre class="zenk-dump">&quot;last&quot;</pre>')
    || substr_count(implode("\n", $batches[0]['payloads']), ',"dd":true}') !== 2) {
    fail("dd: the page did not stop after showing and reporting its values\n$out\n" . json_encode($batches));
}
[, $batches] = serve($work, $api, 'many', false);
$chunks = [];
foreach ($batches as $batch) {
    $chunks[] = [$batch['request']['chunk'], $batch['request']['final'], count($batch['payloads'])];
}
if ($chunks !== [[1, false, 500], [2, true, 121]]) {
    fail('many: the chunks are ' . json_encode($chunks));
}
$checked++;

echo "ok - $checked pages captured alike by the extension and the loader\n";
