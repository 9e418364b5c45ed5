<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

// The cloud service's API over PHP's own HTTP streams. The bearer token goes only to an
// HTTPS address or to this machine.
final class Api
{
    public function __construct(private string $base, private string $token)
    {
        $parts = parse_url($base);
        $scheme = $parts['scheme'] ?? '';
        $host = $parts['host'] ?? '';
        $loopback = $host === 'localhost' || $host === '::1' || $host === '[::1]' || str_starts_with($host, '127.');
        if ($scheme !== 'https' && !($scheme === 'http' && $loopback)) {
            throw new Failed("refusing to send credentials to {$base}");
        }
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
        $url = str_starts_with($path, 'http') ? $path : $this->base . $path;
        if (!str_starts_with($url, $this->base)) {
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
