<?php
// Prints a fresh random application key ("base64:...") for a new project's .env.
$length = (int) ($argv[1] ?? 32);
if ($length < 16 || $length > 64) {
    fwrite(STDERR, "key length must be between 16 and 64 bytes" . PHP_EOL);
    exit(1);
}
echo 'base64:' . base64_encode(random_bytes($length)) . PHP_EOL;
