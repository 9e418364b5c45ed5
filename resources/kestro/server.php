<?php
// Zenk's front controller: nginx hands it every request for a host that has no server
// of its own. It finds the site folder for the host (a link in Sites/ or a folder in a
// parked path of the local-site configuration), then runs the site's PHP or hands a
// static file back to nginx. An unknown host gets a plain 404 page.

[$__zenkRoot, $__zenkScript, $__zenkStatic] = (static function (): array {
    $kestro = rtrim((string) ($_SERVER['ZENK_KESTRO_CONFIG'] ?? ''), '/');
    $config = json_decode((string) @file_get_contents($kestro . '/config.json'), true);
    $tld = strtolower((string) ($config['tld'] ?? 'test'));
    $parked = array_filter((array) ($config['paths'] ?? []), 'is_string');

    // The host without its port and top-level domain: "shop.demo.test:8080" → "shop.demo".
    $host = strtolower(rtrim(preg_replace('/:\d+$/', '', (string) ($_SERVER['HTTP_HOST'] ?? '')), '.'));
    if (str_ends_with($host, '.' . $tld)) {
        $host = substr($host, 0, -strlen($tld) - 1);
    }
    if (!preg_match('/^[a-z0-9_-]+(\.[a-z0-9_-]+)*$/', $host)) {
        return [null, null, null];
    }
    // The whole name first, then its last label, so subdomains reach their site.
    $labels = explode('.', $host);
    $folder = null;
    foreach (array_unique([$host, end($labels)]) as $name) {
        foreach ($parked as $path) {
            $path = rtrim($path, '/');
            if (is_dir("$path/$name")) {
                $folder = "$path/$name";
                break 2;
            }
            foreach (@scandir($path) ?: [] as $entry) {
                if (strtolower($entry) === $name && is_dir("$path/$entry")) {
                    $folder = "$path/$entry";
                    break 3;
                }
            }
        }
    }
    if ($folder === null) {
        return [null, null, null];
    }

    // The served folder: public/ when the site has one, the site folder otherwise.
    $root = is_dir("$folder/public") ? "$folder/public" : $folder;
    $front = is_file("$root/index.php") ? "$root/index.php" : (is_file("$folder/index.php") ? "$folder/index.php" : null);

    // A path with ".." or a hidden segment (.env, .git) is never served as a file.
    $path = rawurldecode((string) parse_url((string) ($_SERVER['REQUEST_URI'] ?? '/'), PHP_URL_PATH));
    $safe = $path !== '' && !str_contains($path, "\0") && !preg_match('#(^|/)\.(?!well-known/)#', $path);
    if ($safe && $path !== '/') {
        $file = $root . $path;
        if (is_dir($file) && is_file(rtrim($file, '/') . '/index.php')) {
            return [$root, rtrim($file, '/') . '/index.php', null];
        }
        if (is_file($file)) {
            return str_ends_with($file, '.php') ? [$root, $file, null] : [$root, null, $file];
        }
    }
    return [$root, $front, null];
})();

if ($__zenkStatic !== null) {
    // nginx sends the file itself, with its own content type and range support.
    ini_set('default_mimetype', '');
    header('X-Accel-Redirect: /__zenk_static__' . implode('/', array_map('rawurlencode', explode('/', $__zenkStatic))));
    return;
}

if ($__zenkScript === null) {
    http_response_code(404);
    header('Content-Type: text/html; charset=utf-8');
    echo "<!doctype html>\n<html><head><title>404 Not Found</title></head>"
        . "<body><h1>404 Not Found</h1><p>Zenk has no site for this address.</p></body></html>\n";
    return;
}

$_SERVER['DOCUMENT_ROOT'] = $__zenkRoot;
$_SERVER['SCRIPT_FILENAME'] = $__zenkScript;
$_SERVER['SCRIPT_NAME'] = $_SERVER['PHP_SELF'] = str_starts_with($__zenkScript, $__zenkRoot . '/')
    ? substr($__zenkScript, strlen($__zenkRoot)) : '/index.php';
chdir(dirname($__zenkScript));
unset($__zenkRoot, $__zenkStatic);
require $__zenkScript;
