<?php
// A file of the application whose top level runs a statement.
\Torvane\Database\Connection::$default->select('select count(*) from people');
return true;
