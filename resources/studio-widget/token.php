<?php
// GET /zenk-studio/token: a one-time token for the studio socket of this site.
//
// Run by the user's own PHP-FPM pool, so it can read the studio key that the
// application writes to config/studio-auth/key (0600). It answers only a same-origin
// request of a *.test site made from a loopback connection whose socket belongs to this
// same user, and it sends no CORS headers: no other site, and no other account on the
// machine, can obtain a token. The token is the payload {"origin","site","expires"} in
// base64url, ".", and its HMAC-SHA256 under the key text, valid 55 seconds, once.

const ZENK_STUDIO_TOKEN_LIFETIME = 55.0;

function zenk_studio_key_file(array $server): string
{
    if (isset($server['ZENK_STUDIO_KEY_FILE']) && is_string($server['ZENK_STUDIO_KEY_FILE']) && $server['ZENK_STUDIO_KEY_FILE'] !== '') {
        return $server['ZENK_STUDIO_KEY_FILE'];
    }
    $data = getenv('XDG_DATA_HOME');
    if (!is_string($data) || $data === '' || $data[0] !== '/') {
        $home = function_exists('posix_getpwuid') ? (posix_getpwuid(posix_geteuid())['dir'] ?? '') : '';
        if ($home === '') {
            $home = (string) getenv('HOME');
        }
        $data = rtrim($home, '/') . '/.local/share';
    }
    return rtrim($data, '/') . '/Zenk/config/studio-auth/key';
}

// The address as /proc/net/tcp{,6} writes it: each 32-bit word in host byte order, hex.
function zenk_studio_proc_address(string $ip, int $port): ?array
{
    $packed = @inet_pton($ip);
    if ($packed === false) {
        return null;
    }
    $words = str_split($packed, 4);
    $hex = '';
    foreach ($words as $word) {
        $hex .= strtoupper(bin2hex(pack('V', unpack('N', $word)[1])));
    }
    $forms = [$hex . sprintf(':%04X', $port)];
    if (strlen($packed) === 4) {
        // The same connection as an IPv6 socket sees it (::ffff:a.b.c.d).
        $mapped = "\0\0\0\0\0\0\0\0\0\0\xff\xff" . $packed;
        $hex6 = '';
        foreach (str_split($mapped, 4) as $word) {
            $hex6 .= strtoupper(bin2hex(pack('V', unpack('N', $word)[1])));
        }
        $forms[] = $hex6 . sprintf(':%04X', $port);
    }
    return $forms;
}

function zenk_studio_is_loopback(string $ip): bool
{
    if ($ip === '::1') {
        return true;
    }
    if (str_starts_with($ip, '::ffff:')) {
        $ip = substr($ip, 7);
    }
    return filter_var($ip, FILTER_VALIDATE_IP, FILTER_FLAG_IPV4) !== false && str_starts_with($ip, '127.');
}

// The uid owning the client's end of the connection (local address = the client's
// address and port, remote = the server's), or null when no table lists it.
function zenk_studio_client_uid(array $server, array $procFiles): ?int
{
    $client = zenk_studio_proc_address((string) ($server['REMOTE_ADDR'] ?? ''), (int) ($server['REMOTE_PORT'] ?? 0));
    $peer = zenk_studio_proc_address((string) ($server['SERVER_ADDR'] ?? ''), (int) ($server['SERVER_PORT'] ?? 0));
    if ($client === null || $peer === null) {
        return null;
    }
    foreach ($procFiles as $file) {
        $lines = @file($file, FILE_IGNORE_NEW_LINES | FILE_SKIP_EMPTY_LINES);
        if ($lines === false) {
            continue;
        }
        foreach (array_slice($lines, 1) as $line) {
            $f = preg_split('/\s+/', trim($line));
            if (count($f) < 8) {
                continue;
            }
            if (in_array($f[1], $client, true) && in_array($f[2], $peer, true)) {
                return (int) $f[7];
            }
        }
    }
    return null;
}

// "scheme://host[:port]" of a URL as a browser writes it in a Referer, or null.
function zenk_studio_origin_of(string $url): ?string
{
    $parts = parse_url($url);
    if (!is_array($parts) || !isset($parts['scheme'], $parts['host'])) {
        return null;
    }
    return strtolower($parts['scheme']) . '://' . strtolower($parts['host']) . (isset($parts['port']) ? ':' . $parts['port'] : '');
}

function zenk_studio_base64url(string $bytes): string
{
    return rtrim(strtr(base64_encode($bytes), '+/', '-_'), '=');
}

// [status, headers, body] for one request.
function zenk_studio_mint(array $server, string $keyFile, float $now, array $procFiles, int $uid): array
{
    $headers = ['Content-Type' => 'application/json', 'Cache-Control' => 'no-store', 'X-Content-Type-Options' => 'nosniff'];
    $refuse = fn (int $status, string $why) => [$status, $headers, json_encode(['error' => $why])];
    if (($server['REQUEST_METHOD'] ?? '') !== 'GET') {
        return $refuse(405, 'GET only');
    }
    $host = strtolower((string) ($server['HTTP_HOST'] ?? ''));
    if (!preg_match('/^([a-z0-9]([a-z0-9-]*[a-z0-9])?\.)+test(:[0-9]{1,5})?$/', $host)) {
        return $refuse(403, 'not a .test site');
    }
    $site = preg_replace('/:[0-9]+$/', '', $host);
    $https = !empty($server['HTTPS']) && $server['HTTPS'] !== 'off';
    $origin = ($https ? 'https' : 'http') . '://' . $host;
    if (isset($server['HTTP_ORIGIN']) && $server['HTTP_ORIGIN'] !== $origin) {
        return $refuse(403, 'cross-origin request');
    }
    if (isset($server['HTTP_SEC_FETCH_SITE'])) {
        if ($server['HTTP_SEC_FETCH_SITE'] !== 'same-origin') {
            return $refuse(403, 'same-origin requests only');
        }
    } elseif (!isset($server['HTTP_ORIGIN'])
              && zenk_studio_origin_of((string) ($server['HTTP_REFERER'] ?? '')) !== $origin) {
        // Browsers send fetch metadata to secure origins only: a page served over http
        // names itself in its Referer (or Origin) instead, which no other site can set.
        return $refuse(403, 'the request names no page of ' . $origin . ' (no Origin or Referer of it)');
    }
    if (!zenk_studio_is_loopback((string) ($server['REMOTE_ADDR'] ?? ''))) {
        return $refuse(403, 'loopback clients only');
    }
    if (zenk_studio_client_uid($server, $procFiles) !== $uid) {
        return $refuse(403, 'the client belongs to another user');
    }
    $key = @file_get_contents($keyFile);
    if (!is_string($key) || !preg_match('/^[0-9a-f]{64}$/', $key)) {
        return $refuse(503, 'the studio is not running');
    }
    // The build dashboard page ("?for=dashboard") opens the socket of the dashboard, not
    // the one of the site that serves it; every check above holds for it all the same.
    parse_str((string) ($server['QUERY_STRING'] ?? ''), $query);
    if (($query['for'] ?? '') === 'dashboard') {
        $site = '__zenk-build__';
    }
    $expires = round($now + ZENK_STUDIO_TOKEN_LIFETIME, 3);
    $payload = zenk_studio_base64url(json_encode(['origin' => $origin, 'site' => $site, 'expires' => $expires],
                                                 JSON_UNESCAPED_SLASHES));
    $token = $payload . '.' . hash_hmac('sha256', $payload, $key);
    return [200, $headers, json_encode(['token' => $token, 'site' => $site, 'expires' => $expires], JSON_UNESCAPED_SLASHES)];
}

if (PHP_SAPI !== 'cli') {
    [$status, $headers, $body] = zenk_studio_mint($_SERVER, zenk_studio_key_file($_SERVER), microtime(true),
                                                  ['/proc/net/tcp', '/proc/net/tcp6'],
                                                  function_exists('posix_geteuid') ? posix_geteuid() : getmyuid());
    http_response_code($status);
    foreach ($headers as $name => $value) {
        header($name . ': ' . $value);
    }
    echo $body;
}
