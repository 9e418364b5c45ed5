--TEST--
Posts to the API: one kept connection, order kept, a closed connection replaced, a stalled one dropped, nothing listening
--FILE--
<?php
$server = stream_socket_server('tcp://127.0.0.1:0', $errno, $errstr);
$port = (int) substr(strrchr(stream_socket_get_name($server, false), ':'), 1);

// Everything that has arrived on a connection so far.
function received($connection): string
{
    $data = '';
    stream_set_blocking($connection, false);
    for ($i = 0; $i < 50; $i++) {
        $chunk = fread($connection, 1 << 20);
        if ($chunk !== '' && $chunk !== false) {
            $data .= $chunk;
            $i = 0;
            continue;
        }
        usleep(2000);
    }
    return $data;
}

function accepted($server)
{
    $connection = @stream_socket_accept($server, 0.5);
    return $connection === false ? null : $connection;
}

echo "-- posts of one process share one connection, in order\n";
var_dump(zenk_api_post($port, "POST /a HTTP/1.1\r\n\r\n"));
var_dump(zenk_api_post($port, "POST /b HTTP/1.1\r\n\r\n"));
$first = accepted($server);
var_dump(received($first));
var_dump(accepted($server));

echo "-- answers waiting on the connection are dropped before the next post\n";
fwrite($first, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
usleep(20000);
var_dump(zenk_api_post($port, "POST /c HTTP/1.1\r\n\r\n"));
var_dump(received($first));

echo "-- a connection the API closed is replaced; the post arrives whole on the new one\n";
fclose($first);
usleep(20000);
var_dump(zenk_api_post($port, "POST /d HTTP/1.1\r\n\r\n"));
$second = accepted($server);
var_dump($second !== null ? received($second) : 'no new connection');

echo "-- another port closes the old connection\n";
$other = stream_socket_server('tcp://127.0.0.1:0');
$otherPort = (int) substr(strrchr(stream_socket_get_name($other, false), ':'), 1);
var_dump(zenk_api_post($otherPort, "POST /e HTTP/1.1\r\n\r\n"));
$third = accepted($other);
var_dump(received($third));
var_dump(fread($second, 10) === '' && feof($second));

echo "-- an API that stops reading: the post gives up within its time and drops the connection\n";
// More than the socket buffers of both ends hold.
$big = "POST /big HTTP/1.1\r\n\r\n" . str_repeat('x', 24 << 20);
$started = microtime(true);
var_dump(zenk_api_post($otherPort, $big, 0.05));
$seconds = microtime(true) - $started;
echo $seconds < 5 ? "gave up in time\n" : "took $seconds s\n";
unset($big);
var_dump(zenk_api_post($otherPort, "POST /f HTTP/1.1\r\n\r\n"));
$fourth = accepted($other);
var_dump($fourth !== null ? received($fourth) : 'no new connection');

echo "-- a forked child opens its own connection; the parent keeps its one\n";
$child = pcntl_fork();
if ($child === 0) {
    zenk_api_post($otherPort, "POST /child HTTP/1.1\r\n\r\n");
    usleep(100000);
    exit(0);
}
pcntl_waitpid($child, $status);
var_dump(zenk_api_post($otherPort, "POST /parent HTTP/1.1\r\n\r\n"));
$childConnection = accepted($other);
var_dump($childConnection !== null ? received($childConnection) : 'no child connection');
var_dump(received($fourth));
var_dump(accepted($other));

echo "-- nothing listening\n";
fclose($other);
fclose($third);
fclose($fourth);
$started = microtime(true);
var_dump(zenk_api_post($otherPort, "POST /g HTTP/1.1\r\n\r\n", 0.2));
echo microtime(true) - $started < 5 ? "answered at once\n" : "waited\n";

echo "-- arguments\n";
foreach ([[0, 'x'], [65536, 'x'], [$port, 'x', 0.0], [$port, 'x', -1.0], [$port, 'x', 61.0]] as $args) {
    try {
        zenk_api_post(...$args);
        echo "no error\n";
    } catch (ValueError $e) {
        echo $e->getMessage(), "\n";
    }
}
?>
--EXPECT--
-- posts of one process share one connection, in order
bool(true)
bool(true)
string(40) "POST /a HTTP/1.1

POST /b HTTP/1.1

"
NULL
-- answers waiting on the connection are dropped before the next post
bool(true)
string(20) "POST /c HTTP/1.1

"
-- a connection the API closed is replaced; the post arrives whole on the new one
bool(true)
string(20) "POST /d HTTP/1.1

"
-- another port closes the old connection
bool(true)
string(20) "POST /e HTTP/1.1

"
bool(true)
-- an API that stops reading: the post gives up within its time and drops the connection
bool(false)
gave up in time
bool(true)
string(20) "POST /f HTTP/1.1

"
-- a forked child opens its own connection; the parent keeps its one
bool(true)
string(24) "POST /child HTTP/1.1

"
string(25) "POST /parent HTTP/1.1

"
NULL
-- nothing listening
bool(false)
answered at once
-- arguments
zenk_api_post(): Argument #1 ($port) must be a port number (1 to 65535)
zenk_api_post(): Argument #1 ($port) must be a port number (1 to 65535)
zenk_api_post(): Argument #3 ($timeout) must be a number of seconds above 0 and at most 60
zenk_api_post(): Argument #3 ($timeout) must be a number of seconds above 0 and at most 60
zenk_api_post(): Argument #3 ($timeout) must be a number of seconds above 0 and at most 60
