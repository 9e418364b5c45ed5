<?php
// Prepended to every PHP script by php.ini (auto_prepend_file). Collects what the
// script reports (dump() calls, PHP warnings and notices as log lines) and posts it
// to the application's loopback API: one JSON batch with the request envelope to
// "/payloads" when the script ends, or single payloads to "/payload" while a
// command-line script runs. Each post carries the API secret that the application
// keeps in config/api-secret (readable by this user only), read once per script. It
// never lets a failed post disturb the script.

if (!defined('ZENK_DUMP_LOADER')) {
    define('ZENK_DUMP_LOADER', 1);

    final class ZenkDumpLoader
    {
        private static $payloads = [];
        private static $chunk = 0;
        private static $requestId = '';
        private static $started = 0.0;
        private static $port = 2304;
        private static $enabled = true;
        private static $web = true;
        private static $sitePath = '';
        private static $secret = null;
        private const CHUNK_SIZE = 200;

        public static function boot(): void
        {
            self::$started = microtime(true);
            self::$requestId = bin2hex(random_bytes(8));
            self::$web = PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg';
            $config = self::readConfig();
            self::$port = (int) (getenv('ZENK_API_PORT') ?: get_cfg_var('zenk_api_port') ?: ($config['apiPort'] ?? 2304));
            self::$enabled = ($config['dumps'] ?? true) !== false
                && (self::$web || getenv('ZENK_CAPTURE_CLI') === '1' || get_cfg_var('zenk_capture_cli'));
            self::$sitePath = self::findSitePath();
            if (!self::$enabled) {
                return;
            }
            $previous = null;
            $previous = set_error_handler(static function ($level, $message, $file = '', $line = 0) use (&$previous) {
                self::add('log', 'log', [
                    'level' => self::levelName($level),
                    'message' => (string) $message,
                ], $file . ':' . $line);
                return $previous ? $previous($level, $message, $file, $line) : false;
            });
            // Registered from a shutdown function so that it runs after the script's own
            // shutdown functions (which may still render output or report).
            register_shutdown_function(static function () {
                register_shutdown_function([self::class, 'finish']);
            });
        }

        public static function enabled(): bool
        {
            return self::$enabled;
        }

        public static function add(string $type, string $name, $data, string $location = ''): void
        {
            if (!self::$enabled) {
                return;
            }
            $payload = [
                'payload_type' => $type,
                'payload_name' => $name,
                'data' => $data,
                'site_path' => self::$sitePath,
                'request_id' => self::$requestId,
                'location' => $location,
                'date' => gmdate('Y-m-d\TH:i:s\Z'),
            ];
            $text = self::encode($payload);
            if (!self::$web) {
                self::post('/payload', 'application/x-www-form-urlencoded',
                    http_build_query(['json' => $text, 'request_id' => self::$requestId]), true);
                return;
            }
            self::$payloads[] = $text;
            if (count(self::$payloads) >= self::CHUNK_SIZE) {
                self::flush(false);
            }
        }

        public static function finish(): void
        {
            if (!self::$web) {
                return;
            }
            // The visitor gets the page before the payloads go out.
            if (function_exists('fastcgi_finish_request')) {
                fastcgi_finish_request();
            }
            self::flush(true);
        }

        private static function flush(bool $final): void
        {
            self::$chunk++;
            $batch = [
                'version' => 1,
                'request_id' => self::$requestId,
                'payloads' => self::$payloads,
                'request' => self::envelope($final),
            ];
            self::$payloads = [];
            $body = json_encode($batch, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_PARTIAL_OUTPUT_ON_ERROR | JSON_INVALID_UTF8_SUBSTITUTE);
            if ($body !== false) {
                // Waiting for the answer keeps posts of one script in order; only the
                // last batch, which nothing follows, goes without waiting.
                self::post('/payloads', 'application/json', $body, !$final);
            }
        }

        private static function envelope(bool $final): array
        {
            $server = $_SERVER;
            $envelope = [
                'sapi' => PHP_SAPI,
                'kind' => self::$web ? 'web' : 'command',
                'final' => $final,
                'chunk' => self::$chunk,
                'pid' => getmypid(),
                'site_path' => self::$sitePath,
                'duration_ms' => (microtime(true) - self::$started) * 1000.0,
                'memory_peak' => memory_get_peak_usage(true),
                'memory_limit' => self::bytes((string) ini_get('memory_limit')),
                'xdebug' => extension_loaded('xdebug'),
            ];
            if (self::$web) {
                $envelope['method'] = (string) ($server['REQUEST_METHOD'] ?? 'GET');
                $envelope['uri'] = (string) ($server['REQUEST_URI'] ?? '/');
                $envelope['host'] = (string) ($server['HTTP_HOST'] ?? '');
                $status = http_response_code();
                $envelope['status'] = is_int($status) ? $status : 200;
            } else {
                $envelope['command'] = implode(' ', array_map('strval', $server['argv'] ?? []));
            }
            return $envelope;
        }

        // A payload text must not carry a literal "+": the intake reads it as a blank.
        // Inside strings it becomes "\u002b"; outside strings it only appears in an
        // exponent ("1.0e+25"), where it can simply go.
        public static function encode(array $payload): string
        {
            $json = json_encode($payload, JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_PARTIAL_OUTPUT_ON_ERROR | JSON_INVALID_UTF8_SUBSTITUTE | JSON_PRESERVE_ZERO_FRACTION);
            if ($json === false) {
                $json = '{}';
            }
            return preg_replace_callback('/"(?:[^"\\\\]|\\\\.)*"|\+/s', static function ($m) {
                return $m[0] === '+' ? '' : str_replace('+', '\\u002b', $m[0]);
            }, $json);
        }

        private static function post(string $path, string $type, string $body, bool $waitForAnswer): void
        {
            // Without the secret the API would refuse the post: do not send it.
            $secret = self::secret();
            if ($secret === '') {
                return;
            }
            $socket = @fsockopen('127.0.0.1', self::$port, $errno, $errstr, 0.5);
            if (!$socket) {
                return;
            }
            stream_set_timeout($socket, 1);
            $request = "POST {$path} HTTP/1.1\r\nHost: 127.0.0.1:" . self::$port . "\r\n"
                . "X-Zenk-Secret: {$secret}\r\n"
                . "Content-Type: {$type}\r\nContent-Length: " . strlen($body) . "\r\nConnection: close\r\n\r\n" . $body;
            for ($written = 0; $written < strlen($request); $written += $n) {
                $n = @fwrite($socket, substr($request, $written));
                if (!$n) {
                    break;
                }
            }
            if ($waitForAnswer) {
                @fgets($socket);   // the intake answers at once, before it handles the post
            } else {
                @stream_socket_shutdown($socket, STREAM_SHUT_WR);
            }
            @fclose($socket);
        }

        // The API secret: 64 hexadecimal characters in config/api-secret, or '' when
        // there is none this user can read.
        private static function secret(): string
        {
            if (self::$secret === null) {
                self::$secret = '';
                foreach (self::configFiles('api-secret') as $file) {
                    $text = @file_get_contents($file, false, null, 0, 128);
                    if ($text !== false) {
                        // Only what can be a secret goes into a header line.
                        $text = trim($text);
                        self::$secret = preg_match('/^[0-9a-f]{64}$/D', $text) ? $text : '';
                        break;
                    }
                }
            }
            return self::$secret;
        }

        // A file of the application's configuration folder: beside the php.ini the
        // application wrote for this version ({base}/config/php/NN/php.ini, which Zenk's
        // FPM reads as a scanned file after PHP's own php.ini), else in the user's data
        // folder.
        private static function configFiles(string $name): array
        {
            $candidates = [];
            $inis = array_merge([php_ini_loaded_file()], explode(',', (string) php_ini_scanned_files()));
            foreach ($inis as $ini) {
                $ini = is_string($ini) ? trim($ini) : '';
                if ($ini !== '' && basename(dirname($ini, 2)) === 'php') {
                    $candidates[] = dirname($ini, 3) . '/' . $name;
                }
            }
            $data = getenv('XDG_DATA_HOME') ?: ((getenv('HOME') ?: '') . '/.local/share');
            $candidates[] = $data . '/Zenk/config/' . $name;
            return $candidates;
        }

        // config/zenk.json.
        private static function readConfig(): array
        {
            foreach (self::configFiles('zenk.json') as $file) {
                if (is_readable($file)) {
                    $config = json_decode((string) @file_get_contents($file), true);
                    return is_array($config) ? $config : [];
                }
            }
            return [];
        }

        private static function findSitePath(): string
        {
            $root = (string) ($_SERVER['DOCUMENT_ROOT'] ?? '');
            if ($root === '' || PHP_SAPI === 'cli') {
                $cwd = getcwd();
                return $cwd === false ? '' : $cwd;
            }
            $root = rtrim($root, '/');
            return basename($root) === 'public' ? dirname($root) : $root;
        }

        private static function levelName(int $level): string
        {
            switch ($level) {
                case E_WARNING: case E_USER_WARNING: case E_CORE_WARNING: case E_COMPILE_WARNING: return 'warning';
                case E_NOTICE: case E_USER_NOTICE: return 'notice';
                case E_DEPRECATED: case E_USER_DEPRECATED: return 'deprecated';
                default: return 'error';
            }
        }

        private static function bytes(string $value): int
        {
            $value = trim($value);
            if ($value === '' || $value === '-1') {
                return -1;
            }
            $number = (int) $value;
            switch (strtolower(substr($value, -1))) {
                case 'g': return $number * 1073741824;
                case 'm': return $number * 1048576;
                case 'k': return $number * 1024;
                default: return $number;
            }
        }
    }

    ZenkDumpLoader::boot();

    if (!function_exists('dump')) {
        function dump(...$values)
        {
            if (ZenkDumpLoader::enabled()) {
                $frame = debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, 1)[0] ?? [];
                $location = ($frame['file'] ?? '') . ':' . ($frame['line'] ?? 0);
                foreach ($values as $value) {
                    ZenkDumpLoader::add('dump', 'dump', [
                        'type' => get_debug_type($value),
                        'value' => is_scalar($value) || $value === null ? $value : print_r($value, true),
                    ], $location);
                }
            }
            return $values[0] ?? null;
        }
    }

    // A prepend file the user had before keeps running after ours.
    $zenkPreviousPrepend = get_cfg_var('zenk_auto_prepend_file');
    if (is_string($zenkPreviousPrepend) && $zenkPreviousPrepend !== '' && is_file($zenkPreviousPrepend)
        && strpos($zenkPreviousPrepend, 'dump-loader.php') === false) {
        require_once $zenkPreviousPrepend;
    }
    unset($zenkPreviousPrepend);
}
