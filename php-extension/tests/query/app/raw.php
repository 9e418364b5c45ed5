<?php
// A file of the application that runs a statement on PDO itself.
$pdo->prepare('select name from people where id = ?')->execute([3]);
acmeRaw($pdo, 'select id from people where name = ?', ['grace']);
return true;
