<?php
// Runs the cloud tool (cloud.phar) for Zenk's deploy: every question the tool asks goes
// to Zenk's loopback API ("/cli-prompt"), which shows it in the deploy popover and
// answers with {"value", "cancelled"}; the exit goes to "/cli-exit".
//
// Environment: ZENK_CLOUD_PHAR (the archive), ZENK_BRIDGE_URL (http://127.0.0.1:<port>),
// ZENK_BRIDGE_SESSION (this run's session), ZENK_API_SECRET_FILE (the API secret's file).
// The secret is sent only to a listener that belongs to this user (the kernel's socket
// tables say who listens on the port): any local user could bind a free loopback port.
declare(strict_types=1);

namespace ZenkCloudRunner;

$phar = getenv('ZENK_CLOUD_PHAR') ?: '';
if ($phar === '' || !is_file($phar)) {
    fwrite(STDERR, "The cloud tool archive was not found.\n");
    exit(127);
}
require 'phar://' . $phar . '/src/bootstrap.php';

final class Bridge implements \TorvaneCloudCli\Prompter
{
    private int $counter = 0;
    private ?string $secret = null;

    public function __construct(private string $host, private int $port, private string $session, private string $secretFile)
    {
    }

    public static function fromEnvironment(): ?self
    {
        $url = getenv('ZENK_BRIDGE_URL') ?: '';
        $session = getenv('ZENK_BRIDGE_SESSION') ?: '';
        $parts = parse_url($url);
        if ($session === '' || !is_array($parts) || ($parts['scheme'] ?? '') !== 'http'
            || ($parts['host'] ?? '') !== '127.0.0.1' || !isset($parts['port'])) {
            return null;
        }
        return new self('127.0.0.1', (int) $parts['port'], $session, getenv('ZENK_API_SECRET_FILE') ?: '');
    }

    public function ask(array $question): mixed
    {
        $question['session'] = $this->session;
        $question['requestId'] = sprintf('%s-%d', substr($this->session, 0, 8), ++$this->counter);
        $answer = $this->post('/cli-prompt', $question, 1000);
        if (!is_array($answer) || ($answer['cancelled'] ?? true) === true) {
            throw new \TorvaneCloudCli\Cancelled('the question was cancelled');
        }
        return $answer['value'] ?? null;
    }

    public function exited(int $code): void
    {
        $this->post('/cli-exit', ['session' => $this->session, 'exitCode' => $code], 10);
    }

    private function post(string $path, array $body, int $timeout): ?array
    {
        $secret = $this->secret();
        if ($secret === null || !self::listenerIsOurs($this->port)) {
            fwrite(STDERR, "Zenk's API is not reachable as this user; the question cannot be asked.\n");
            return null;
        }
        $json = json_encode($body);
        $socket = @stream_socket_client("tcp://{$this->host}:{$this->port}", $errno, $errstr, 5);
        if (!$socket) {
            return null;
        }
        stream_set_timeout($socket, $timeout);
        fwrite($socket, "POST {$path} HTTP/1.1\r\nHost: 127.0.0.1:{$this->port}\r\nContent-Type: application/json\r\n"
            . "X-Zenk-Secret: {$secret}\r\nContent-Length: " . strlen($json) . "\r\nConnection: close\r\n\r\n" . $json);
        $answer = stream_get_contents($socket);
        fclose($socket);
        if ($answer === false || !preg_match('#^HTTP/1\.\d 200#', $answer)) {
            return null;
        }
        $parts = explode("\r\n\r\n", $answer, 2);
        $decoded = json_decode($parts[1] ?? '', true);
        return is_array($decoded) ? $decoded : [];
    }

    private function secret(): ?string
    {
        if ($this->secret !== null) {
            return $this->secret;
        }
        if ($this->secretFile === '' || is_link($this->secretFile)) {
            return null;
        }
        $info = @stat($this->secretFile);
        if ($info === false || ($info['mode'] & 0777) !== 0600 || $info['uid'] !== posix_geteuid()) {
            return null;
        }
        $text = trim((string) @file_get_contents($this->secretFile));
        return $this->secret = preg_match('/^[0-9a-f]{64}$/D', $text) ? $text : null;
    }

    // True only when what listens for 127.0.0.1:$port is this user's socket.
    private static function listenerIsOurs(int $port): bool
    {
        $uid = posix_geteuid();
        $own = false;
        foreach (['/proc/net/tcp', '/proc/net/tcp6'] as $table) {
            $text = @file_get_contents($table);
            if ($text === false) {
                if ($table === '/proc/net/tcp') {
                    return false;
                }
                continue;
            }
            foreach (explode("\n", $text) as $line) {
                $fields = preg_split('/\s+/', trim($line));
                if (count($fields) < 8 || $fields[3] !== '0A' || !str_contains($fields[1], ':')) {
                    continue;
                }
                [$address, $hexPort] = explode(':', $fields[1], 2);
                if (hexdec($hexPort) !== $port || !self::takesLoopback($address)) {
                    continue;
                }
                if ((string) $uid !== $fields[7]) {
                    return false;
                }
                $own = true;
            }
        }
        return $own;
    }

    private static function takesLoopback(string $hex): bool
    {
        if (!preg_match('/^(?:[0-9A-F]{8}|[0-9A-F]{32})$/Di', $hex)) {
            return false;
        }
        $bytes = '';
        foreach (str_split($hex, 8) as $word) {
            $bytes .= pack('L', hexdec($word));
        }
        if (strlen($bytes) === 16) {
            if ($bytes === str_repeat("\0", 16)) {
                return true;
            }
            if (substr($bytes, 0, 12) !== str_repeat("\0", 10) . "\xff\xff") {
                return false;
            }
            $bytes = substr($bytes, 12);
        }
        return $bytes === "\x7f\0\0\x01" || $bytes === "\0\0\0\0";
    }
}

$bridge = Bridge::fromEnvironment();
if ($bridge === null) {
    fwrite(STDERR, "ZENK_BRIDGE_URL and ZENK_BRIDGE_SESSION must name Zenk's loopback API.\n");
    exit(2);
}
$code = \TorvaneCloudCli\run(array_slice($argv, 1), $bridge, getcwd() ?: '.', getenv());
$bridge->exited($code);
exit($code);
