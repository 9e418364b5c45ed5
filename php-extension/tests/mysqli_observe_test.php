<?php
// mysqli statements against a real MariaDB server on loopback, seen by the extension:
// plain queries, prepared statements with bound variables and with execute()'s values,
// the procedural twins, and a failing statement under mysqli's exceptions. The server
// runs as this user from a temporary folder, with a generated root password.
// Usage: php -d extension=zenk.so mysqli_observe_test.php
// Prints "ok - <n> mysqli statements recorded" when everything holds.

function fail(string $message): void
{
    fwrite(STDERR, "not ok - $message\n");
    exit(1);
}

function check(bool $holds, string $what, $seen = null): void
{
    if (!$holds) {
        fail($what . ($seen === null ? '' : ': ' . json_encode($seen, JSON_UNESCAPED_SLASHES)));
    }
}

foreach (['/usr/sbin/mariadbd', '/usr/bin/mariadb-install-db'] as $program) {
    check(is_executable($program), "$program is needed (scripts/setup installs mariadb-server)");
}
check(extension_loaded('mysqli'), 'the mysqli extension is needed (php8.2-mysql)');
check(function_exists('zenk_observe'), 'the zenk extension is not loaded');

$dir = sys_get_temp_dir() . '/zenk-mysqli-' . bin2hex(random_bytes(4));
mkdir("$dir/data", 0700, true);
$socket = "$dir/mariadb.sock";
$probe = stream_socket_server('tcp://127.0.0.1:0');
$port = (int) substr(strrchr(stream_socket_get_name($probe, false), ':'), 1);
fclose($probe);
$asRoot = function_exists('posix_geteuid') ? posix_geteuid() === 0 : trim((string) shell_exec('id -u')) === '0';
$user = $asRoot ? ['--user=root'] : [];
$server = null;
register_shutdown_function(static function () use (&$server, $dir) {
    if (is_resource($server)) {
        proc_terminate($server);
        for ($i = 0; $i < 100 && proc_get_status($server)['running']; $i++) {
            usleep(100000);
        }
    }
    exec('rm -rf ' . escapeshellarg($dir));
});

$install = proc_open(array_merge(['/usr/bin/mariadb-install-db', '--no-defaults', "--datadir=$dir/data", '--auth-root-authentication-method=normal',
    '--skip-test-db'], $user), [1 => ['file', "$dir/install.log", 'w'], 2 => ['file', "$dir/install.log", 'a']], $pipes);
check(proc_close($install) === 0, 'mariadb-install-db failed', @file_get_contents("$dir/install.log"));
$server = proc_open(array_merge(['/usr/sbin/mariadbd', '--no-defaults', "--datadir=$dir/data", "--socket=$socket", "--port=$port",
    '--bind-address=127.0.0.1', "--pid-file=$dir/mariadb.pid", "--log-error=$dir/error.log", '--skip-log-bin'], $user),
    [1 => ['file', '/dev/null', 'w'], 2 => ['file', '/dev/null', 'w']], $pipes);
mysqli_report(MYSQLI_REPORT_OFF);
$admin = null;
for ($i = 0; $i < 300 && !$admin; $i++) {
    usleep(100000);
    $admin = @mysqli_connect('localhost', 'root', '', '', 0, $socket) ?: null;
}
check($admin !== null, 'MariaDB did not start', @file_get_contents("$dir/error.log"));
// Never a server without a password on a loopback port.
$password = bin2hex(random_bytes(12));
check($admin->query("ALTER USER 'root'@'localhost' IDENTIFIED BY '$password'") === true, 'setting the password failed', $admin->error);
check($admin->query("CREATE USER 'shop'@'127.0.0.1' IDENTIFIED BY '$password'") === true, 'creating the user failed', $admin->error);
check($admin->query("CREATE DATABASE shop") === true && $admin->query("GRANT ALL ON shop.* TO 'shop'@'127.0.0.1'") === true,
    'creating the database failed', $admin->error);
$admin->close();

mysqli_report(MYSQLI_REPORT_ERROR | MYSQLI_REPORT_STRICT);
$db = new mysqli('127.0.0.1', 'shop', $password, 'shop', $port);
$db->query('create table people (id int primary key, name varchar(20))');
check(zenk_observed() === [], 'nothing is recorded before capture is on');

zenk_observe('/not/the/loader.php', ['/vendor/']);
$lines = [];
$db->query("insert into people values (1, 'ada'), (2, 'grace'), (3, 'edsger')"); $lines[] = __LINE__;
$db->query('select * from people order by id'); $lines[] = __LINE__;
$statement = $db->prepare('select name from people where id = ?');
$id = 1;
$statement->bind_param('i', $id);
$id = 3;                                                            // the value at execute
$statement->execute(); $lines[] = __LINE__;
$statement->execute([2]); $lines[] = __LINE__;                      // execute()'s own values
$statement->close();
$update = mysqli_prepare($db, 'update people set name = ? where id = ?');
$name = 'Ada';
$one = 1;
mysqli_stmt_bind_param($update, 'si', $name, $one);
mysqli_stmt_execute($update); $lines[] = __LINE__;
$db->execute_query('select * from people where id in (?, ?)', [1, 2]); $lines[] = __LINE__;
mysqli_real_query($db, 'delete from people where id = 3'); $lines[] = __LINE__;
try {
    $db->query('select * from nowhere');
} catch (mysqli_sql_exception $e) {
}
$lines[] = __LINE__ - 3;

$expected = [
    ["insert into people values (1, 'ada'), (2, 'grace'), (3, 'edsger')", null, 3],
    ['select * from people order by id', null, 3],
    ['select name from people where id = ?', [3], null],
    ['select name from people where id = ?', [2], null],
    ['update people set name = ? where id = ?', ['Ada', 1], 1],
    ['select * from people where id in (?, ?)', [1, 2], 2],
    ['delete from people where id = 3', null, 1],
    ['select * from nowhere', null, null],
];
$entries = array_values(zenk_observed());
check(count($entries) === count($expected), 'one entry per statement', $entries);
foreach ($expected as $i => [$sql, $bindings, $rows]) {
    $data = $entries[$i]['data'];
    check($entries[$i]['type'] === 'executed_query', "entry $i is a statement", $entries[$i]);
    check($data['sql'] === $sql, "entry $i's statement", $data);
    check(($data['bindings'] ?? null) === $bindings, "entry $i's values", $data);
    if ($rows !== null) {
        check(($data['rows'] ?? null) === $rows, "entry $i's rows", $data);
    }
    check($data['connection_name'] === 'mysql' && is_float($data['time']) && $data['time'] >= 0, "entry $i's connection and time", $data);
    check($entries[$i]['location'] === __FILE__ . ':' . $lines[$i], "entry $i's place", $entries[$i]['location']);
}
echo 'ok - ', count($entries), " mysqli statements recorded\n";
