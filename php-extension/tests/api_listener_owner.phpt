--TEST--
Posts to the API go only over a connection whose server end is this user's: another user's listener on the port gets nothing, a checked connection is kept, a new one is checked again by its own server end
--FILE--
<?php
// A listener of another user (nobody) on 127.0.0.1:$port, or on "::" as an IPv6-only
// socket, which may share a port with this user's IPv4 listener.
function foreign_listener(int $port, string $family): array
{
    $program = file_get_contents(getenv('ZENK_SOURCE_DIR') . '/tests/support/foreign_listener.py');
    $process = proc_open(['sudo', '-n', 'runuser', '-u', 'nobody', '--', '/usr/bin/python3', '-c', $program, (string) $port, $family],
        [0 => ['pipe', 'r'], 1 => ['pipe', 'w'], 2 => ['pipe', 'w']], $pipes, '/');
    $first = is_resource($process) ? trim((string) fgets($pipes[1])) : '';
    if (!preg_match('/^listening (\d+)$/', $first, $m) || (int) $m[1] === getmyuid()) {
        echo "FAIL: no listener of another user (sudo -n and runuser are needed): $first ", stream_get_contents($pipes[2]), "\n";
        exit(1);
    }
    stream_set_blocking($pipes[1], false);
    return [$process, $pipes];
}

// What the listener's connections sent so far (the connection markers left out).
function foreign_received(array $listener): string
{
    usleep(200000);
    return str_replace("\n[connection]\n", '', (string) stream_get_contents($listener[1][1]));
}

function foreign_stop(array $listener): void
{
    fclose($listener[1][0]);
    proc_close($listener[0]);
}

function received($connection): string
{
    $data = '';
    stream_set_blocking($connection, false);
    for ($i = 0; $i < 50; $i++) {
        $chunk = fread($connection, 65536);
        if ($chunk !== '' && $chunk !== false) {
            $data .= $chunk;
            $i = 0;
            continue;
        }
        usleep(2000);
    }
    return $data;
}

function owner_cases(): void
{
    $probe = stream_socket_server('tcp://127.0.0.1:0');
    $port = (int) substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
    fclose($probe);
    $secret = str_repeat('5e', 32);
    $post = static fn (string $path): string => "POST $path HTTP/1.1\r\nX-Zenk-Secret: $secret\r\nContent-Length: 0\r\n\r\n";

    echo "-- another user listens on the port: the post does not go out\n";
    $foreign = foreign_listener($port, 'v4');
    var_dump(zenk_api_post($port, $post('/a')));
    var_dump(zenk_api_post($port, $post('/b'), 0.25, true));
    var_dump(foreign_received($foreign));
    foreign_stop($foreign);

    echo "-- the port is this user's again: the post goes out\n";
    $server = stream_socket_server("tcp://127.0.0.1:$port");
    var_dump(zenk_api_post($port, $post('/c')));

    echo "-- the checked connection is kept: another user's IPv6 listener joining the port does not stop it\n";
    // Started before the connection is accepted: sudo keeps what it inherits open.
    $foreign = foreign_listener($port, 'v6');
    $connection = stream_socket_accept($server, 1);
    var_dump(received($connection) === $post('/c'));
    var_dump(zenk_api_post($port, $post('/d')));
    var_dump(received($connection) === $post('/d'));

    echo "-- the API closed the connection: the new one is checked by the end that took it, this user's, though another user's IPv6-only listener shares the port\n";
    fclose($connection);
    usleep(20000);
    var_dump(zenk_api_post($port, $post('/e')));
    $again = stream_socket_accept($server, 1);
    var_dump($again !== false && received($again) === $post('/e'));
    var_dump(foreign_received($foreign));
    foreign_stop($foreign);

    echo "-- another user's listener once more: a new connection, checked, carries nothing\n";
    fclose($again);
    fclose($server);
    usleep(20000);
    $foreign = foreign_listener($port, 'v4');
    var_dump(zenk_api_post($port, $post('/f')));
    var_dump(foreign_received($foreign));
    foreign_stop($foreign);
}

// The same cases for each way of asking whose the server's end is, alone.
putenv('ZENK_API_OWNER_CHECK=diag');
echo "== the kernel asked about the one socket\n";
owner_cases();
putenv('ZENK_API_OWNER_CHECK=tables');
echo "== the socket tables read\n";
owner_cases();
?>
--EXPECT--
== the kernel asked about the one socket
-- another user listens on the port: the post does not go out
bool(false)
bool(false)
string(0) ""
-- the port is this user's again: the post goes out
bool(true)
-- the checked connection is kept: another user's IPv6 listener joining the port does not stop it
bool(true)
bool(true)
bool(true)
-- the API closed the connection: the new one is checked by the end that took it, this user's, though another user's IPv6-only listener shares the port
bool(true)
bool(true)
string(0) ""
-- another user's listener once more: a new connection, checked, carries nothing
bool(false)
string(0) ""
== the socket tables read
-- another user listens on the port: the post does not go out
bool(false)
bool(false)
string(0) ""
-- the port is this user's again: the post goes out
bool(true)
-- the checked connection is kept: another user's IPv6 listener joining the port does not stop it
bool(true)
bool(true)
bool(true)
-- the API closed the connection: the new one is checked by the end that took it, this user's, though another user's IPv6-only listener shares the port
bool(true)
bool(true)
string(0) ""
-- another user's listener once more: a new connection, checked, carries nothing
bool(false)
string(0) ""
