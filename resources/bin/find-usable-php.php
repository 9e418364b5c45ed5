<?php
// Prints the path of the newest PHP binary in this folder (php86 … php74) that is at
// least the version given as the first argument ("8.2"); exits 1 when there is none.
$minimum = $argv[1] ?? '0';
$candidates = [];
foreach (glob(__DIR__ . DIRECTORY_SEPARATOR . 'php[0-9][0-9]') ?: [] as $path) {
    if (!is_file($path) || !is_executable($path)) {
        continue;
    }
    $digits = substr(basename($path), 3);
    $candidates[$digits[0] . '.' . substr($digits, 1)] = $path;
}
uksort($candidates, fn ($a, $b) => version_compare($b, $a));
foreach ($candidates as $version => $path) {
    if (version_compare($version, $minimum, '>=')) {
        echo $path . PHP_EOL;
        exit(0);
    }
}
fwrite(STDERR, "No PHP version >= {$minimum} is installed." . PHP_EOL);
exit(1);
