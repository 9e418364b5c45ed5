<?php
declare(strict_types=1);

// Entry point of the archive run on its own: questions on the terminal.
require_once __DIR__ . '/bootstrap.php';

exit(\TorvaneCloudCli\run(array_slice($argv, 1), new \TorvaneCloudCli\TerminalPrompter(), getcwd() ?: '.', getenv()));
