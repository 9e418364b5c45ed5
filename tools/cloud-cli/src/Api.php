<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

// The cloud service's API over PHP's own HTTP streams. The bearer token goes only to an
// HTTPS address or to this machine, and only to the service's own scheme, host and port.
final class Api
{
    private string $origin;

    public function __construct(private string $base, private string $token)
    {
        $origin = self::origin($base);
        $parts = parse_url($base);
        $host = strtolower((string) ($parts['host'] ?? ''));
        $loopback = $host === 'localhost' || $host === '[::1]'
            || (filter_var($host, FILTER_VALIDATE_IP, FILTER_FLAG_IPV4) !== false && str_starts_with($host, '127.'));
        $scheme = strtolower((string) ($parts['scheme'] ?? ''));
        if ($origin === null || ($scheme !== 'https' && !($scheme === 'http' && $loopback))) {
            throw new Failed("refusing to send credentials to {$base}");
        }
        $this->origin = $origin;
    }

    // "scheme://host:port" of an address as the HTTP stream will reach it, lower-cased,
    // the port spelled out; null for one without a host or with a user name or password
    // before it (which would make the address's start read like another host).
    private static function origin(string $url): ?string
    {
        $parts = parse_url($url);
        if (!is_array($parts) || !isset($parts['scheme'], $parts['host']) || isset($parts['user']) || isset($parts['pass'])) {
            return null;
        }
        $scheme = strtolower($parts['scheme']);
        $port = $parts['port'] ?? ['https' => 443, 'http' => 80][$scheme] ?? 0;
        return $scheme . '://' . strtolower($parts['host']) . ':' . $port;
    }

    public function get(string $path): array
    {
        return $this->request('GET', $path);
    }

    public function post(string $path, array $body): array
    {
        return $this->request('POST', $path, json_encode($body), 'application/json');
    }

    public function put(string $url, string $bytes): array
    {
        return $this->request('PUT', $url, $bytes, 'application/x-tar');
    }

    private function request(string $method, string $path, ?string $body = null, ?string $type = null): array
    {
        $url = preg_match('#^[A-Za-z][A-Za-z0-9+.\-]*:#', $path) ? $path : $this->base . $path;
        if (self::origin($url) !== $this->origin) {
            throw new Failed('the service named an address outside itself');
        }
        $headers = ["Authorization: Bearer {$this->token}", 'Accept: application/vnd.api+json'];
        if ($type !== null) {
            $headers[] = "Content-Type: {$type}";
        }
        $context = stream_context_create(['http' => [
            'method' => $method,
            'header' => implode("\r\n", $headers),
            'content' => $body ?? '',
            'ignore_errors' => true,
            'timeout' => 30,
        ]]);
        $answer = @file_get_contents($url, false, $context);
        $status = 0;
        foreach ($http_response_header ?? [] as $line) {
            if (preg_match('#^HTTP/\S+\s+(\d{3})#', $line, $m)) {
                $status = (int) $m[1];
            }
        }
        if ($answer === false || $status === 0) {
            throw new Failed("the cloud service could not be reached ({$method} {$path})");
        }
        $decoded = json_decode($answer, true);
        if ($status < 200 || $status >= 300) {
            $reason = is_array($decoded) ? ($decoded['message'] ?? $decoded['error'] ?? '') : '';
            throw new Failed("the cloud service answered {$status}" . ($reason !== '' ? ": {$reason}" : ''));
        }
        return is_array($decoded) ? $decoded : [];
    }
}
