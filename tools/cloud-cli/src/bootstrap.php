<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

require_once __DIR__ . '/Prompter.php';
require_once __DIR__ . '/Api.php';
require_once __DIR__ . '/Ship.php';

const VERSION = '1.0.0';

// Runs one command with the given prompter; the exit status.
function run(array $argv, Prompter $prompter, string $folder, array $env): int
{
    $command = $argv[0] ?? 'help';
    switch ($command) {
        case 'ship':
            return (new Ship($prompter, $folder, $env))->run();
        case '--version':
        case 'version':
            echo 'Torvane Cloud CLI ' . VERSION . "\n";
            return 0;
        default:
            echo "Usage: cloud ship\n";
            return $command === 'help' ? 0 : 2;
    }
}
