<?php
// Runs the cloud tool (cloud.phar) for Zenk's deploy: every question the tool asks goes
// to Zenk's loopback API ("/cli-prompt"), which shows it in the deploy popover and
// answers with {"value", "cancelled"}; the exit goes to "/cli-exit".
//
// Environment: ZENK_CLOUD_PHAR (the archive), ZENK_BRIDGE_URL (http://127.0.0.1:<port>),
// ZENK_BRIDGE_SESSION (this run's session), ZENK_API_SECRET_FILE (the API secret's file).
// The secret is sent only over a connection whose server end belongs to this user (the
// kernel's socket tables say whose socket took it): any local user could bind a free
// loopback port.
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
        $socket = $secret === null ? false : @stream_socket_client("tcp://{$this->host}:{$this->port}", $errno, $errstr, 5);
        if (!$socket || !self::serverEndIsOurs($socket, $this->port)) {
            if ($socket) {
                fclose($socket);
            }
            fwrite(STDERR, "Zenk's API is not reachable as this user; the question cannot be asked.\n");
            return null;
        }
        $json = json_encode($body);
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

    // True only when the server's end of the connection $socket (from this process to
    // 127.0.0.1:$port: the socket accepted for it, which takes the uid of the listener that
    // took it) is this user's. The connection itself is judged, so no other socket can take
    // the place of the one checked before anything is sent.
    private static function serverEndIsOurs($socket, int $port): bool
    {
        $local = (string) @stream_socket_get_name($socket, false);
        if (!preg_match('/^127\.0\.0\.1:(\d+)$/D', $local, $m)) {
            return false;
        }
        // An "ADDR:PORT" field that is 127.0.0.1:$wanted, as tcp writes it or as tcp6 writes
        // IPv4 (::ffff:127.0.0.1); each 32-bit word of the address is in this machine's order.
        $end = function (string $field, int $wanted): bool {
            if (!preg_match('/^((?:[0-9A-F]{8}){1,4}):([0-9A-F]{4})$/Di', $field, $e) || hexdec($e[2]) !== $wanted) {
                return false;
            }
            $bytes = implode('', array_map(fn (string $word): string => pack('L', hexdec($word)), str_split($e[1], 8)));
            return $bytes === "\x7f\0\0\x01" || $bytes === str_repeat("\0", 10) . "\xff\xff\x7f\0\0\x01";
        };
        // The accepted end shows up as the handshake's last step lands, which on a busy
        // machine may trail the connect by a moment.
        for ($attempt = 0; $attempt < 5; $attempt++) {
            foreach (['/proc/net/tcp', '/proc/net/tcp6'] as $table) {
                $text = @file_get_contents($table);
                if ($text === false) {
                    if ($table === '/proc/net/tcp' || file_exists($table)) {
                        return false;
                    }
                    continue;
                }
                foreach (explode("\n", $text) as $line) {
                    // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."
                    $fields = preg_split('/\s+/', trim($line));
                    if (count($fields) >= 8 && $fields[3] !== '0A' && $end($fields[1], $port) && $end($fields[2], (int) $m[1])) {
                        return $fields[7] === (string) posix_geteuid();
                    }
                }
            }
            usleep(2000);
        }
        return false;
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
