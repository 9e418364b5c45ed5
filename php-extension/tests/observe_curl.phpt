--TEST--
Outgoing HTTP calls through curl are recorded once each, without the URL's credentials
--EXTENSIONS--
curl
--FILE--
<?php
// A far side on loopback that answers after 30 ms.
$root = __DIR__ . '/fx-curl';
@mkdir($root);
file_put_contents("$root/pay.php", '<?php usleep(30000); http_response_code(402); echo "no";');
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int) substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$server = proc_open([PHP_BINARY, '-n', '-S', "127.0.0.1:$port", '-t', $root], [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
for ($i = 0; $i < 100 && !@fsockopen('127.0.0.1', $port); $i++) {
    usleep(50000);
}
// Transfers that run together may end in either order: sorted lines.
function show(array $entries): void
{
    global $port;
    $lines = [];
    foreach ($entries as $e) {
        $d = $e['data'];
        $lines[] = $e['type'] . ' ' . $e['name'] . ' ' . $d['Method'] . ' ' . str_replace(":$port/", ':PORT/', $d['URL']) . ' '
            . $d['Status'] . ' | at least 30 ms: ' . ($d['Duration'] >= 30 ? 'yes' : 'no') . ' | ' . basename($e['location']);
    }
    sort($lines);
    echo implode("\n", $lines), "\n";
}
function handle(string $url, ?string $method = null)
{
    $h = curl_init($url);
    curl_setopt($h, CURLOPT_RETURNTRANSFER, true);
    if ($method) {
        curl_setopt($h, CURLOPT_CUSTOMREQUEST, $method);
    }
    return $h;
}
zenk_observe('/not/the/loader.php', ['/vendor/']);
$base = "http://127.0.0.1:$port/pay.php";

curl_exec(handle("http://merchant:s3cret@127.0.0.1:$port/pay.php?order=7"));
show(zenk_observed());

echo "-- a multi handle whose ends are read, then removed: each once\n";
$multi = curl_multi_init();
$a = handle($base, 'POST');
$b = handle("$base?b");
curl_multi_add_handle($multi, $a);
curl_multi_add_handle($multi, $b);
do {
    curl_multi_exec($multi, $running);
    curl_multi_select($multi, 0.05);
    while ($info = curl_multi_info_read($multi)) {
    }
} while ($running);
curl_multi_remove_handle($multi, $a);
curl_multi_remove_handle($multi, $b);
show(zenk_observed());

echo "-- ends never read: recorded when removed; added again: a new transfer\n";
curl_multi_add_handle($multi, $a);
do {
    curl_multi_exec($multi, $running);
    curl_multi_select($multi, 0.05);
} while ($running);
curl_multi_remove_handle($multi, $a);
show(zenk_observed());
proc_terminate($server);
--EXPECT--
table Response GET http://127.0.0.1:PORT/pay.php?order=7 402 | at least 30 ms: yes | observe_curl.php:38
-- a multi handle whose ends are read, then removed: each once
table Response GET http://127.0.0.1:PORT/pay.php?b 402 | at least 30 ms: yes | observe_curl.php:50
table Response POST http://127.0.0.1:PORT/pay.php 402 | at least 30 ms: yes | observe_curl.php:50
-- ends never read: recorded when removed; added again: a new transfer
table Response POST http://127.0.0.1:PORT/pay.php 402 | at least 30 ms: yes | observe_curl.php:63
