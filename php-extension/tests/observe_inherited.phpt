--TEST--
Statements run through classes extending PDO, through callables, and statements that throw: each call runs and returns as without capture, and the plain PDO ones are recorded
--EXTENSIONS--
pdo
pdo_sqlite
--FILE--
<?php
// The page's own classes extending the watched ones hold copies of the inherited methods.
class Db extends PDO {}
class Stmt extends PDOStatement {}

var_dump(zenk_observe('/not/the/loader.php', ['/vendor/']));
$db = new Db('sqlite::memory:');
$db->setAttribute(PDO::ATTR_STATEMENT_CLASS, [Stmt::class]);
$db->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
var_dump($db->exec('create table t (id integer)'));
$insert = $db->prepare('insert into t values (?)');
var_dump(get_class($insert), $insert->execute([1]), $insert->execute([2]));
var_dump(call_user_func([$db, 'query'], 'select count(*) from t')->fetchColumn());
try {
    $db->exec('select * from missing_in_db');
} catch (PDOException $e) {
    echo "Db threw\n";
}

$pdo = new PDO('sqlite::memory:');
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
foreach (['exec', 'query'] as $method) {
    try {
        $pdo->$method('select * from missing');
    } catch (PDOException $e) {
        echo "$method threw: ", $e->getCode(), "\n";
    }
}
var_dump(array_map([$pdo, 'exec'], ['create table u (id integer)', 'insert into u values (7)']));
var_dump(call_user_func_array([$pdo, 'query'], ['select id from u'])->fetchColumn());
foreach (zenk_observed() as $e) {
    echo $e['data']['sql'], ' | rows ', json_encode($e['data']['rows'] ?? null), ' | ', basename($e['location']), "\n";
}
--EXPECT--
bool(true)
int(0)
string(4) "Stmt"
bool(true)
bool(true)
int(2)
Db threw
exec threw: HY000
query threw: HY000
array(2) {
  [0]=>
  int(0)
  [1]=>
  int(1)
}
int(7)
select * from missing | rows null | observe_inherited.php:24
select * from missing | rows null | observe_inherited.php:24
create table u (id integer) | rows 0 | observe_inherited.php:29
insert into u values (7) | rows 1 | observe_inherited.php:29
select id from u | rows null | observe_inherited.php:30
