<?php
// Zenk's front controller: nginx hands it every request for a host that has no server
// of its own. It finds the site folder for the host (a link in Sites/ or a folder in a
// parked path of the local-site configuration), then runs the site's PHP or hands a
// static file back to nginx. A host outside the local top-level domain, or one with no
// site, gets a plain 404 page.

// Zenk's extension does the same lookup in C (and in its PHP-FPM pools runs a site's
// script in place of this one, so that this file then sees only the other answers).
// Its file checks do not know open_basedir; with one set, the PHP below decides.
$__zenk = function_exists('zenk_front_lookup') && !ini_get('open_basedir') ? zenk_front_lookup(
    (string) ($_SERVER['ZENK_KESTRO_CONFIG'] ?? ''),
    (string) ($_SERVER['HTTP_HOST'] ?? ''),
    (string) ($_SERVER['REQUEST_URI'] ?? '/'),
    (string) ($_SERVER['REQUEST_METHOD'] ?? 'GET')
) : (static function (): array {
    $notFound = static fn (string $message): array => ['notFound' => $message];

    $kestro = rtrim((string) ($_SERVER['ZENK_KESTRO_CONFIG'] ?? ''), '/');
    // With Zenk's extension the worker keeps the file's text and reads it again only
    // once it changed; without it, it is read for every request.
    $configFile = $kestro . '/config.json';
    $text = function_exists('zenk_cached_file') ? zenk_cached_file($configFile, 16777216) : @file_get_contents($configFile);
    $config = json_decode((string) $text, true);
    $config = is_array($config) ? $config : [];
    $tld = strtolower(trim(is_string($config['tld'] ?? null) ? $config['tld'] : 'test', '.'));
    $parked = array_filter((array) ($config['paths'] ?? []), 'is_string');
    $noSite = $notFound('Zenk has no site for this address.');

    // Only names inside the local top-level domain are ours: "shop.demo.test:8080" →
    // "shop.demo". Anything else (a bare "shop", a foreign "evil.shop" that a rebinding
    // DNS points here) is refused, so no outside name reads a local site.
    $host = strtolower(rtrim(preg_replace('/:\d+$/', '', (string) ($_SERVER['HTTP_HOST'] ?? '')), '.'));
    $label = '[a-z0-9_-]+';
    if (!preg_match("/^$label(\\.$label)*$/", $tld) || !str_ends_with($host, '.' . $tld)) {
        return $noSite;
    }
    $host = substr($host, 0, -strlen($tld) - 1);
    if (!preg_match("/^$label(\\.$label)*$/", $host)) {
        return $noSite;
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
        return $noSite;
    }

    // The served folder: public/ when the site has one, the site folder otherwise.
    $root = is_dir("$folder/public") ? "$folder/public" : $folder;
    // The site's front controller, looked for only when no file or folder answers.
    $front = static fn (): ?string => is_file("$root/index.php") ? "$root/index.php" : (is_file("$folder/index.php") ? "$folder/index.php" : null);
    $script = static fn (string $file): array => ['root' => $root, 'script' => $file];
    $static = static fn (string $file): array => ['static' => $file];

    // A path with ".." or a hidden segment (.env, .git) is never served as a file.
    // The path is what comes before the query ("//x" is a path here, not a host).
    $uri = (string) ($_SERVER['REQUEST_URI'] ?? '/');
    [$rawPath, $query] = array_pad(explode('?', $uri, 2), 2, null);
    $path = rawurldecode($rawPath);
    $safe = $path !== '' && !str_contains($path, "\0") && !preg_match('#(^|/)\.(?!well-known/)#', $path);
    if ($safe) {
        $file = $root . $path;
        // The site's home is the served folder itself, a folder already found: no
        // second look at the disk for the most asked address.
        if ($path === '/' || is_dir($file)) {
            $dir = rtrim($file, '/');
            $index = is_file("$dir/index.php") ? "$dir/index.php" : (is_file("$dir/index.html") ? "$dir/index.html" : null);
            $method = strtoupper((string) ($_SERVER['REQUEST_METHOD'] ?? 'GET'));
            if ($index !== null && !str_ends_with($path, '/') && ($method === 'GET' || $method === 'HEAD')) {
                // A folder's page runs at the folder's address with its slash, as its
                // relative links expect; the query string goes along. Leading slashes
                // (and backslashes, which browsers read as slashes) collapse to one, so
                // the address cannot become another host's.
                $location = '/' . ltrim($rawPath, '/\\') . '/' . ($query === null ? '' : "?$query");
                return ['redirect' => $location];
            }
            if ($index !== null && str_ends_with($index, '.php')) {
                return $script($index);
            }
            if ($index !== null) {
                return $static($index);
            }
        } elseif (is_file($file)) {
            return str_ends_with($file, '.php') ? $script($file) : $static($file);
        }
    }
    $frontScript = $front();
    if ($frontScript !== null) {
        return $script($frontScript);
    }
    return $notFound(is_file("$root/index.html")
        ? 'This site has no file at this address.'
        : 'This site has no index file.');
})();

// Answered here, without a site's code: the dump loader reports nothing of it.
if (!isset($__zenk['script']) && class_exists('ZenkDumpLoader', false)) {
    ZenkDumpLoader::answeredByZenk();
}

if (isset($__zenk['redirect'])) {
    http_response_code(301);
    header('Location: ' . $__zenk['redirect']);
    unset($__zenk);
    return;
}

if (isset($__zenk['static'])) {
    // nginx sends the file itself, with its own content type and range support.
    ini_set('default_mimetype', '');
    header('X-Accel-Redirect: /__zenk_static__' . implode('/', array_map('rawurlencode', explode('/', $__zenk['static']))));
    unset($__zenk);
    return;
}

if (isset($__zenk['notFound'])) {
    http_response_code(404);
    header('Content-Type: text/html; charset=utf-8');
    echo "<!doctype html>\n<html><head><title>404 Not Found</title></head>"
        . "<body><h1>404 Not Found</h1><p>" . htmlspecialchars($__zenk['notFound']) . "</p></body></html>\n";
    unset($__zenk);
    return;
}

$_SERVER['DOCUMENT_ROOT'] = $__zenk['root'];
$_SERVER['SCRIPT_FILENAME'] = $__zenk['script'];
$_SERVER['SCRIPT_NAME'] = $_SERVER['PHP_SELF'] = str_starts_with($__zenk['script'], $__zenk['root'] . '/')
    ? substr($__zenk['script'], strlen($__zenk['root'])) : '/index.php';
chdir(dirname($__zenk['script']));
$__zenkScript = $__zenk['script'];
unset($__zenk);
// The dump loader ran before the site was known: it learns it now, before the site's
// code runs, so that it can attach to the application the site builds.
if (class_exists('ZenkDumpLoader', false)) {
    ZenkDumpLoader::siteFound($_SERVER['DOCUMENT_ROOT']);
}
require $__zenkScript;
