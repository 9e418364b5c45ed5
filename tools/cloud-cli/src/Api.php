<?php
declare(strict_types=1);

namespace TorvaneCloudCli;

// The cloud service's API over PHP's own HTTP streams. The bearer token goes only to an
// HTTPS address or to this machine, and only to the service's own scheme, host and port.
final class Api
{
    private const ATTEMPTS = 3;
    private const MAX_RETRY_AFTER = 30;
    private string $origin;
    private float $timeout;
    private int $firstDelayMs;

    // $env: ZENK_CLOUD_HTTP_TIMEOUT (seconds per attempt, 30) and ZENK_CLOUD_RETRY_DELAY_MS
    // (the first pause before a repeat, 500), for tests.
    public function __construct(private string $base, private string $token, array $env = [])
    {
        $this->timeout = (float) ($env['ZENK_CLOUD_HTTP_TIMEOUT'] ?? 30);
        $this->firstDelayMs = (int) ($env['ZENK_CLOUD_RETRY_DELAY_MS'] ?? 500);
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

    // $until (microtime(true) seconds): the caller's own deadline. No attempt outlives
    // it and no repeat starts past it; a request it cuts off throws DeadlinePassed.
    public function get(string $path, ?float $until = null): array
    {
        return $this->request('GET', $path, null, null, $until);
    }

    public function post(string $path, array $body): array
    {
        return $this->request('POST', $path, json_encode($body), 'application/json');
    }

    public function put(string $url, string $bytes): array
    {
        return $this->request('PUT', $url, $bytes, 'application/x-tar');
    }

    private function request(string $method, string $path, ?string $body = null, ?string $type = null,
                             ?float $until = null): array
    {
        $url = preg_match('#^[A-Za-z][A-Za-z0-9+.\-]*:#', $path) ? $path : $this->base . $path;
        if (self::origin($url) !== $this->origin) {
            throw new Failed('the service named an address outside itself');
        }
        $headers = ["Authorization: Bearer {$this->token}", 'Accept: application/vnd.api+json'];
        if ($type !== null) {
            $headers[] = "Content-Type: {$type}";
        }
        // Only a request that may be sent twice is repeated: after a 429 or 503, a time-out,
        // a refused connection or a body cut short, with a doubling pause or the
        // service's Retry-After (never longer than MAX_RETRY_AFTER seconds).
        $repeatable = in_array($method, ['GET', 'HEAD', 'PUT', 'DELETE', 'OPTIONS'], true);
        for ($attempt = 1; ; ++$attempt) {
            $limit = $this->timeout;
            if ($until !== null) {
                $limit = min($limit, $until - microtime(true));
                if ($limit <= 0) {
                    throw new DeadlinePassed();
                }
            }
            $answer = $this->send($method, $url, implode("\r\n", $headers), $body ?? '', $limit);
            $again = $answer['status'] === 429 || $answer['status'] === 503
                || in_array($answer['failure'], ['timeout', 'refused', 'truncated'], true);
            if ($until !== null && $answer['status'] === 0 && microtime(true) >= $until) {
                throw new DeadlinePassed();
            }
            if (!$repeatable || !$again || $attempt >= self::ATTEMPTS) {
                break;
            }
            $wait = $answer['retryAfter'] ?? ($this->firstDelayMs * 2 ** ($attempt - 1)) / 1000;
            if ($answer['retryAfter'] !== null && $answer['retryAfter'] > self::MAX_RETRY_AFTER) {
                break;
            }
            if ($until !== null && microtime(true) + $wait >= $until) {
                throw new DeadlinePassed();
            }
            usleep((int) ($wait * 1000000));
        }
        $status = $answer['status'];
        $request = "({$method} {$path})";
        $reached = 'the Torvane Cloud API could not be reached: ';
        switch ($answer['failure']) {
            case 'timeout':
                throw new Failed("{$reached}it did not answer in time {$request}");
            case 'refused':
                throw new Failed("{$reached}the connection was refused {$request}");
            case 'tls':
                throw new Failed("{$reached}the secure connection failed ({$answer['error']}) {$request}");
            case 'truncated':
                throw new Failed('the Torvane Cloud API answer was cut short: the connection closed before it was complete '
                    . $request);
            case 'network':
                throw new Failed("{$reached}{$answer['error']} {$request}");
        }
        if ($status === 429) {
            throw new Failed('the Torvane Cloud API is limiting requests: try again '
                . ($answer['retryAfter'] !== null ? "in {$answer['retryAfter']} s" : 'later'));
        }
        $decoded = json_decode($answer['body'], true);
        if ($status < 200 || $status >= 300) {
            $reason = is_array($decoded) ? ($decoded['message'] ?? $decoded['error'] ?? '') : '';
            throw new Failed("the cloud service answered {$status}" . ($reason !== '' ? ": {$reason}" : ''));
        }
        return is_array($decoded) ? $decoded : [];
    }

    // One exchange: the status (0 without a whole answer), the body, Retry-After in
    // seconds, and what failed below HTTP ("timeout", "refused", "tls", "truncated",
    // "network") with PHP's own words for it.
    private function send(string $method, string $url, string $headers, string $body, float $timeout): array
    {
        $context = stream_context_create(['http' => [
            'method' => $method,
            'header' => $headers,
            'content' => $body,
            'ignore_errors' => true,
            'timeout' => $timeout,
        ]]);
        $errors = [];
        set_error_handler(function (int $level, string $text) use (&$errors): bool {
            $errors[] = preg_replace(['#^\w+\([^)]*\):\s*#', '#\s+#'], ['', ' '], $text);
            return true;
        });
        $began = microtime(true);
        try {
            $stream = fopen($url, 'rb', false, $context);
            $content = $stream === false ? false : stream_get_contents($stream);
            $meta = $stream === false ? [] : stream_get_meta_data($stream);
            if ($stream !== false) {
                fclose($stream);
            }
        } finally {
            restore_error_handler();
        }
        $error = implode('; ', $errors);
        $answer = ['status' => 0, 'body' => '', 'retryAfter' => null, 'failure' => null, 'error' => $error];
        if ($stream === false) {
            // PHP says "HTTP request failed" both for a closed connection and for no
            // answer before the time limit: the time taken tells them apart.
            $answer['failure'] = match (true) {
                stripos($error, 'refused') !== false => 'refused',
                stripos($error, 'timed out') !== false || microtime(true) - $began >= $timeout * 0.9 => 'timeout',
                stripos($error, 'SSL') !== false || stripos($error, 'crypto') !== false
                    || stripos($error, 'certificate') !== false => 'tls',
                default => 'network',
            };
            foreach ($errors as $text) {
                if ($answer['failure'] === 'tls' && stripos($text, 'certificate') !== false) {
                    $answer['error'] = $text;
                    break;
                }
            }
            return $answer;
        }
        if (!empty($meta['timed_out'])) {
            $answer['failure'] = 'timeout';
            return $answer;
        }
        $length = null;
        foreach ($meta['wrapper_data'] ?? [] as $line) {
            if (preg_match('#^HTTP/\S+\s+(\d{3})#', $line, $m)) {
                $answer['status'] = (int) $m[1];
                $length = null;
            } elseif (preg_match('#^Content-Length:\s*(\d+)#i', $line, $m)) {
                $length = (int) $m[1];
            } elseif (preg_match('#^Retry-After:\s*(\S.*)$#i', $line, $m)) {
                $when = trim($m[1]);
                $answer['retryAfter'] = preg_match('#^\d+$#', $when) ? (int) $when
                    : (($at = strtotime($when)) !== false ? max(0, $at - time()) : null);
            }
        }
        $answer['body'] = (string) $content;
        if ($answer['status'] === 0 || ($length !== null && strlen($answer['body']) < $length)) {
            $answer['failure'] = 'truncated';
            $answer['status'] = 0;
        }
        return $answer;
    }
}
