<?php
// Builds cloud.phar from src/: php -d phar.readonly=0 build-phar.php OUTPUT
declare(strict_types=1);

$output = $argv[1] ?? '';
if ($output === '') {
    fwrite(STDERR, "usage: build-phar.php OUTPUT\n");
    exit(2);
}
$temporary = $output . '.tmp.phar';
@unlink($temporary);
$phar = new Phar($temporary, 0, 'cloud.phar');
$phar->startBuffering();
foreach (glob(__DIR__ . '/src/*.php') as $file) {
    $phar->addFromString('src/' . basename($file), file_get_contents($file));
}
$phar->setStub("#!/usr/bin/env php\n<?php Phar::mapPhar('cloud.phar'); require 'phar://cloud.phar/src/main.php'; __HALT_COMPILER();");
$phar->stopBuffering();
unset($phar);
rename($temporary, $output);
chmod($output, 0755);
