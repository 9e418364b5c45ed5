--TEST--
PDO statements of any code are recorded with their values, rows and the first caller outside the packages
--EXTENSIONS--
pdo
pdo_sqlite
--FILE--
<?php
// A package's query helper: its statement runs two calls below the page.
$package = __DIR__ . '/fx-observe/vendor/acme/db/src';
@mkdir($package, 0777, true);
file_put_contents("$package/Finder.php", <<<'PHP'
<?php
final class AcmeFinder
{
    public function __construct(private PDO $pdo) {}
    public function find(int $id): array { return $this->run('select name from people where id = ?', [$id]); }
    private function run(string $sql, array $values): array
    {
        $statement = $this->pdo->prepare($sql);
        $statement->execute($values);
        return $statement->fetchAll(PDO::FETCH_COLUMN);
    }
}
PHP);
require "$package/Finder.php";
function show(array $entries): void
{
    foreach ($entries as $e) {
        $d = $e['data'];
        echo $e['type'], ' ', $d['sql'], ' | ', json_encode($d['bindings'] ?? null), ' | rows ', json_encode($d['rows'] ?? null),
            ' | ', $d['connection_name'], ' | ', str_replace(__DIR__ . '/', '', $e['location']),
            ' | timed ', is_float($d['time']) && $d['time'] >= 0 ? 'yes' : 'no', "\n";
    }
}

$pdo = new PDO('sqlite::memory:');
// Before capture is on nothing is recorded, and the statement's handlers, set up by the
// engine on this first call, do not keep it off afterwards.
$pdo->exec('create table people (id integer primary key, name text)');
$insert = $pdo->prepare('insert into people (id, name) values (?, ?)');
$insert->execute([1, 'ada']);
var_dump(zenk_observed());

var_dump(zenk_observe('/not/the/loader.php', ['/vendor/']));
$insert->execute([2, 'grace']);
$pdo->exec("update people set name = upper(name)");
$select = $pdo->prepare('select * from people where id = :id and name <> :name');
$select->bindValue(':name', 'nobody');
$id = 1;
$select->bindParam(':id', $id, PDO::PARAM_INT);
$id = 2;                                                         // bound by reference: the value at execute
$select->execute();
$pdo->query('select count(*) from people');
(new AcmeFinder($pdo))->find(1);   // the package's statement, placed here
show(zenk_observed());
var_dump(zenk_observed());   // taken

echo "-- a claimed statement is taken out, the latest first\n";
foreach ([1, 2] as $n) {
    $pdo->query("select $n");
}
$pdo->query('select 1');
var_dump(zenk_observed_claim('executed_query', 'select 1')['sql']);
var_dump(zenk_observed_claim('executed_query', 'select 3'));
show(zenk_observed());
--EXPECT--
array(0) {
}
bool(true)
executed_query insert into people (id, name) values (?, ?) | [2,"grace"] | rows 1 | sqlite | observe_pdo.php:39 | timed yes
executed_query update people set name = upper(name) | null | rows 2 | sqlite | observe_pdo.php:40 | timed yes
executed_query select * from people where id = :id and name <> :name | [2,"nobody"] | rows null | sqlite | observe_pdo.php:46 | timed yes
executed_query select count(*) from people | null | rows null | sqlite | observe_pdo.php:47 | timed yes
executed_query select name from people where id = ? | [1] | rows null | sqlite | observe_pdo.php:48 | timed yes
array(0) {
}
-- a claimed statement is taken out, the latest first
string(8) "select 1"
NULL
executed_query select 1 | null | rows null | sqlite | observe_pdo.php:54 | timed yes
executed_query select 2 | null | rows null | sqlite | observe_pdo.php:54 | timed yes
