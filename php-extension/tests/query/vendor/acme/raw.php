<?php
// A package that runs its statements on PDO itself, with no framework event: the
// statement is placed at the first caller outside the package.
function acmeRaw(PDO $pdo, string $sql, array $values): void
{
    $statement = $pdo->prepare($sql);
    $statement->execute($values);
}
