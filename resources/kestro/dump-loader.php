<?php
// Prepended to every PHP script by php.ini (auto_prepend_file). Collects what the script
// does and reports it to the application's loopback API: dump() and dd() values, log
// records, PHP warnings and errors, the database statements and outgoing HTTP calls
// of any code (seen by Zenk's extension, zenk_observe), and, for applications of the
// Torvane framework, its query, job, cache, HTTP-client and routing events (listeners
// attached to the application its bootstrap file returns, through zenk_inject_cb); for
// WordPress sites without the extension, WordPress's own query log. A statement or call
// that both the extension and a framework event report is sent once, as the event
// describes it. Everything of one request, job or command
// goes out as one JSON batch with its request envelope to "/payloads" when it ends (with
// Zenk's extension, as the same batch in records to "/payload-records"), after
// the visitor already has the page. Each post carries the API secret that the application
// keeps in config/api-secret (readable by this user only), read once per script, and goes
// only over a connection whose server end is this user's (see serverEndIsOurs). A failing post, a missing
// extension or an API that is down never disturbs the script: nothing is printed and the
// response is left alone.

if (!defined('ZENK_DUMP_LOADER')) {
    // With capture off, a page served by PHP-FPM needs nothing of the loader unless it
    // dumps: its classes are then declared and started by the first dump() or dd(),
    // which include this file again. Commands always start it (Zenk's extension says
    // which; without the extension the loader always starts).
    $zenkFirst = true;
    // A plain page (no framework to attach to, dumps shown in Zenk only) has its whole
    // capture run by Zenk's extension, which keeps the request's state itself: true.
    // The classes below are then declared only when the page needs them, and take the
    // request over from the extension (see boot()). False for a page that waits for a
    // dump, else the extension's start values, or null. The folders are the class's
    // PACKAGE_FOLDERS and FRAMEWORK_FOLDERS.
    if (function_exists('zenk_loader_start')) {
        $zenkStarted = zenk_loader_start(__FILE__, __DIR__ . '/server.php', ['/vendor/'], ['/vendor/torvane/', '/vendor/glimmant/']);
        $zenkDeferred = $zenkStarted === false;
    } else {
        $zenkStarted = null;
        $zenkDeferred = function_exists('zenk_loader_deferrable') && zenk_loader_deferrable();
    }
    // 2: dump() asks the extension first.
    define('ZENK_DUMP_LOADER', $zenkStarted === true ? 2 : 1);
} else {
    $zenkFirst = false;
    $zenkDeferred = false;
    $zenkStarted = null;
}

if (!$zenkDeferred && $zenkStarted !== true && !class_exists('ZenkDumpLoader', false)) {
    // A PHP value as a structured tree for the dumps page and the tools: type, class,
    // property visibility, array keys, string length, references, recursion and repeated
    // objects marked, cut past a depth, an item count and a string length.
    final class ZenkDumper
    {
        private $maxDepth;
        private $maxItems;
        private $maxString;
        private $budget;
        private $path = [];      // object ids and array references on the way down
        private $seen = [];      // object ids shown already in this value

        public function __construct(int $maxDepth, int $maxItems, int $maxString)
        {
            $this->maxDepth = max(1, $maxDepth);
            $this->maxItems = max(1, $maxItems);
            $this->maxString = max(16, $maxString);
            $this->budget = 5000;
        }

        public static function forThisProcess(): self
        {
            return new self(...self::limits());
        }

        // Depth, items and string length from php.ini, read once per script.
        public static function limits(): array
        {
            static $limits = null;
            if ($limits === null) {
                $limits = [];
                foreach (['zenk_dump_max_depth' => 10, 'zenk_dump_max_items' => 250, 'zenk_dump_max_string' => 10000] as $name => $fallback) {
                    $value = get_cfg_var($name);
                    $limits[] = is_string($value) && ctype_digit($value) && (int) $value > 0 ? (int) $value : $fallback;
                }
            }
            return $limits;
        }

        public function node($value, int $depth = 0): array
        {
            $this->budget--;
            if ($value === null) {
                return ['t' => 'null'];
            }
            if (is_bool($value)) {
                return ['t' => 'bool', 'v' => $value];
            }
            if (is_int($value)) {
                return ['t' => 'int', 'v' => $value];
            }
            if (is_float($value)) {
                // As text: NAN, INF and every digit survive the JSON on the way.
                return ['t' => 'float', 'v' => is_finite($value) ? var_export($value, true) : (string) $value];
            }
            if (is_string($value)) {
                return $this->stringNode($value);
            }
            if (is_array($value)) {
                return $this->arrayNode($value, $depth);
            }
            if (is_object($value)) {
                return $this->objectNode($value, $depth);
            }
            if (is_resource($value) || gettype($value) === 'resource (closed)') {
                return ['t' => 'resource', 'type' => get_resource_type($value), 'id' => (int) $value];
            }
            return ['t' => 'string', 'v' => gettype($value)];
        }

        private function stringNode(string $value): array
        {
            $node = ['t' => 'string', 'len' => strlen($value)];
            $text = $value;
            if (strlen($text) > $this->maxString) {
                $text = function_exists('mb_strcut') ? mb_strcut($text, 0, $this->maxString, 'UTF-8') : substr($text, 0, $this->maxString);
                $node['cut'] = strlen($value) - strlen($text);
            }
            if (!preg_match('//u', $text) || preg_match('/[\x00-\x08\x0B\x0C\x0E-\x1F\x7F]/', $text)) {
                // Binary: every byte that is not printable ASCII written as \xNN.
                $node['bin'] = true;
                $text = preg_replace_callback('/[^\x20-\x7E]|\\\\/', static function ($m) {
                    return $m[0] === '\\' ? '\\\\' : sprintf('\\x%02X', ord($m[0]));
                }, $text);
            }
            $node['v'] = $text;
            return $node;
        }

        private function arrayNode(array $value, int $depth): array
        {
            $node = ['t' => 'array', 'n' => count($value)];
            if ($depth >= $this->maxDepth || $this->budget <= 0) {
                $node['depthCut'] = true;
                return $node;
            }
            $items = [];
            $shown = 0;
            foreach ($value as $key => $item) {
                if ($shown >= $this->maxItems || $this->budget <= 0) {
                    break;
                }
                $entry = ['k' => $key];
                $reference = ReflectionReference::fromArrayElement($value, $key);
                if ($reference !== null) {
                    $entry['ref'] = true;
                    $id = 'r' . $reference->getId();
                    if (is_array($item) && isset($this->path[$id])) {
                        $entry['v'] = ['t' => 'array', 'n' => count($item), 'recursion' => true];
                        $items[] = $entry;
                        $shown++;
                        continue;
                    }
                    $this->path[$id] = true;
                    $entry['v'] = $this->node($item, $depth + 1);
                    unset($this->path[$id]);
                } else {
                    $entry['v'] = $this->node($item, $depth + 1);
                }
                $items[] = $entry;
                $shown++;
            }
            $node['items'] = $items;
            if ($shown < count($value)) {
                $node['cut'] = count($value) - $shown;
            }
            return $node;
        }

        private function objectNode(object $value, int $depth): array
        {
            if (function_exists('enum_exists') && $value instanceof UnitEnum) {
                return ['t' => 'enum', 'class' => get_class($value), 'case' => $value->name];
            }
            $id = spl_object_id($value);
            $node = ['t' => 'object', 'class' => get_class($value), 'id' => $id];
            if (isset($this->path['o' . $id])) {
                $node['recursion'] = true;
                return $node;
            }
            if (isset($this->seen[$id])) {
                $node['repeat'] = true;
                return $node;
            }
            $this->seen[$id] = true;
            if ($depth >= $this->maxDepth || $this->budget <= 0) {
                $node['depthCut'] = true;
                return $node;
            }
            $this->path['o' . $id] = true;
            $props = [];
            $all = $value instanceof Closure ? [] : (array) $value;
            $shown = 0;
            foreach ($all as $key => $item) {
                if ($shown >= $this->maxItems || $this->budget <= 0) {
                    break;
                }
                $name = (string) $key;
                $visibility = 'public';
                if ($name !== '' && $name[0] === "\0") {
                    $parts = explode("\0", $name);
                    $visibility = $parts[1] === '*' ? 'protected' : 'private';
                    $name = $parts[2] ?? $name;
                }
                $props[] = ['k' => $name, 'vis' => $visibility, 'v' => $this->node($item, $depth + 1)];
                $shown++;
            }
            unset($this->path['o' . $id]);
            $node['props'] = $props;
            if ($shown < count($all)) {
                $node['cut'] = count($all) - $shown;
            }
            return $node;
        }

        // The tree as plain text, for the terminal, the page and the command-line tool.
        public static function text(array $node, int $indent = 0): string
        {
            $pad = str_repeat('  ', $indent);
            switch ($node['t'] ?? '') {
                case 'null': return 'null';
                case 'bool': return $node['v'] ? 'true' : 'false';
                case 'int': case 'float': return (string) $node['v'];
                case 'enum': return $node['class'] . '::' . $node['case'];
                case 'resource': return 'resource(' . $node['type'] . ') #' . $node['id'];
                case 'string':
                    $text = '"' . $node['v'] . '"';
                    if (!empty($node['cut'])) {
                        $text .= '…';
                    }
                    return $text;
                case 'array':
                case 'object':
                    $head = $node['t'] === 'array' ? 'array:' . $node['n'] : $node['class'] . ' #' . $node['id'];
                    foreach (['recursion' => ' (recursion)', 'repeat' => ' (shown above)', 'depthCut' => ' …'] as $flag => $note) {
                        if (!empty($node[$flag])) {
                            return $head . $note;
                        }
                    }
                    $children = $node['t'] === 'array' ? $node['items'] : $node['props'];
                    $lines = [$head . ' ['];
                    foreach ($children as $child) {
                        $key = $node['t'] === 'array'
                            ? (is_int($child['k']) ? $child['k'] : '"' . $child['k'] . '"')
                            : ($child['vis'] === 'public' ? '' : ($child['vis'] === 'protected' ? '#' : '-')) . $child['k'];
                        $lines[] = $pad . '  ' . $key . ' => ' . (!empty($child['ref']) ? '&' : '') . self::text($child['v'], $indent + 1);
                    }
                    if (!empty($node['cut'])) {
                        $lines[] = $pad . '  … ' . $node['cut'] . ' more';
                    }
                    $lines[] = $pad . ']';
                    return implode("\n", $lines);
            }
            return '';
        }
    }

    final class ZenkDumpLoader
    {
        private const CHUNK_SIZE = 500;
        private const CONNECT_TIMEOUT = 0.25;
        private const WRITE_STALL_US = 250000;
        private const WORKER_COMMANDS = ['queue:work', 'queue:listen'];
        private const FRAMEWORK_FOLDERS = ['/vendor/torvane/', '/vendor/glimmant/'];
        // Where a statement or an outgoing call is placed: the first caller outside the
        // packages (and WordPress's own folders on a WordPress site).
        private const PACKAGE_FOLDERS = ['/vendor/'];
        private const WORDPRESS_FOLDERS = ['/wp-includes/', '/wp-admin/'];
        // The framework's components whose statements the insights explain by name.
        private const VIA = ['Torvane\\Validation\\' => 'Validation', 'Torvane\\Queue\\' => 'Queue',
            'Torvane\\Cache\\' => 'Cache', 'Torvane\\Session\\' => 'Session'];
        // The framework's method that runs a relation read as a property.
        private const LAZY_RELATION = 'getRelationshipFromMethod';

        private static $payloads = [];
        private static $chunk = 0;
        private static $requestId = '';
        private static $started = 0.0;
        private static $port = 2304;
        private static $capturing = false;
        private static $web = true;
        private static $kind = 'web';
        private static $command = null;
        private static $sitePath = '';
        private static $showInPage = false;
        private static $route = null;
        private static $handledMs = null;
        private static $job = null;          // the job a queue worker is running
        private static $wordpress = false;
        private static $finished = false;
        private static $secret = null;
        private static $fastcgi = false;
        private static $serverValues = null;
        private static $configFolders = null;
        private static $dateSecond = -1;
        private static $date = '';
        private static $native = false;      // batches are built and posted by Zenk's extension
        private static $nativeDumps = false; // and dumps' payloads written by it
        private static $nativeCaller = false; // and callers found by it
        private static $observing = false;   // the extension records statements and outgoing calls
        private static $nativeQueries = false; // and writes their payloads

        // $started: what Zenk's extension gave at the file's start (see zenk_loader_start).
        public static function boot(?array $started = null): void
        {
            // A request whose capture Zenk's extension ran so far: its state, with the
            // payloads gathered, the chunks sent and whether its last batch went out.
            $handed = function_exists('zenk_loader_handover') ? zenk_loader_handover() : null;
            if ($handed !== null) {
                $started = $handed;
                [, , , , , , , , , , self::$payloads, self::$chunk, self::$finished] = $handed;
            } elseif ($started === null) {
                // Zenk's extension does the start's work for commands and FastCGI pages in
                // one call (null elsewhere): the same values, at a fraction of the cost.
                $started = function_exists('zenk_loader_boot') ? zenk_loader_boot(__DIR__ . '/server.php') : null;
            }
            if ($started !== null) {
                [self::$requestId, self::$started, self::$web, self::$port, self::$showInPage, self::$capturing,
                    self::$sitePath, $torvane, $wordpress, self::$secret] = $started;
                self::$fastcgi = self::$web;
                self::$native = function_exists('zenk_send_batch');
                self::$nativeDumps = function_exists('zenk_dump_payload');
                self::$nativeCaller = function_exists('zenk_caller_location');
            } else {
                self::bootInPhp();
                if (self::$capturing) {
                    [$torvane, $wordpress] = self::frameworksOf(self::$sitePath);
                }
            }
            if (!self::$capturing) {
                return;
            }
            self::describeRun();
            $previous = set_error_handler([self::class, 'reportError']);
            if ($previous !== null) {
                set_error_handler(self::errorHandler($previous));
            }
            // Registered from a shutdown function so that it runs after the script's own
            // shutdown functions (which may still render output or report).
            register_shutdown_function(static function () {
                register_shutdown_function([self::class, 'finish']);
            });
            self::useFrameworks($torvane, $wordpress);
        }

        private static function bootInPhp(): void
        {
            self::$started = microtime(true);
            self::$requestId = bin2hex(random_bytes(8));
            self::$web = PHP_SAPI !== 'cli' && PHP_SAPI !== 'phpdbg';
            self::$fastcgi = PHP_SAPI === 'fpm-fcgi' || PHP_SAPI === 'cgi-fcgi';
            // The extension reads a page's server values as FastCGI parameters.
            self::$native = (!self::$web || self::$fastcgi) && function_exists('zenk_send_batch');
            $config = self::readConfig();
            self::$port = (int) (getenv('ZENK_API_PORT') ?: get_cfg_var('zenk_api_port') ?: ($config['apiPort'] ?? 2304));
            self::$showInPage = ($config['showDumpsInPage'] ?? false) === true;
            $cli = ($config['watchViaCLI'] ?? false) === true || getenv('ZENK_CAPTURE_CLI') === '1' || get_cfg_var('zenk_capture_cli');
            // Capture is on only when the file says so, as the application reads it:
            // a missing key, null or anything but true is off.
            self::$capturing = ($config['dumps'] ?? false) === true && (self::$web || $cli);
            // Zenk's front controller finds the site after this: it tells (siteFound).
            $frontController = self::$web && self::server('SCRIPT_FILENAME') === __DIR__ . '/server.php';
            self::$sitePath = $frontController ? '' : self::findSitePath();
        }

        public static function capturing(): bool
        {
            return self::$capturing;
        }

        // Zenk's front controller answered the request itself (a redirect, a file nginx
        // sends, its own "not found" page): no code of a site ran, so nothing is reported.
        // Reported, such a request (a browser's favicon.ico, say) would take the place
        // of the page before it in the Insights window.
        public static function answeredByZenk(): void
        {
            self::$capturing = false;
            self::$finished = true;
            self::$payloads = [];
        }

        // The served folder of the site that Zenk's front controller is about to run.
        public static function siteFound(string $documentRoot): void
        {
            $root = rtrim($documentRoot, '/');
            self::$sitePath = basename($root) === 'public' ? dirname($root) : $root;
            if (self::$capturing) {
                self::prepareFrameworks();
            }
        }

        // --- what runs ------------------------------------------------------------------

        private static function describeRun(): void
        {
            if (self::$web) {
                self::$kind = 'web';
                return;
            }
            $argv = self::serverValues()['argv'] ?? [];
            $argv = is_array($argv) ? array_map('strval', $argv) : [];
            $script = basename($argv[0] ?? '');
            if ($script === 'ostrel') {
                $arguments = array_slice($argv, 1);
                self::$command = implode(' ', $arguments);
                $name = $arguments[0] ?? '';
                if (in_array($name, self::WORKER_COMMANDS, true)) {
                    self::$kind = 'worker';
                } elseif ($name === 'test') {
                    self::$kind = 'test';
                } else {
                    self::$kind = 'command';
                }
                return;
            }
            self::$command = implode(' ', array_merge([$script], array_slice($argv, 1)));
            self::$kind = in_array($script, ['phpunit', 'pest', 'paratest'], true) ? 'test' : 'command';
        }

        private static function prepareFrameworks(): void
        {
            self::useFrameworks(...self::frameworksOf(self::$sitePath));
        }

        // [a Torvane application, a WordPress site] in the site's folder.
        private static function frameworksOf(string $site): array
        {
            if ($site === '') {
                return [false, false];
            }
            return [is_file($site . '/public/index.php') && file_exists($site . '/ostrel'),
                is_file($site . '/wp-config.php') || is_file($site . '/wp-config-sample.php')];
        }

        private static function useFrameworks(bool $torvane, bool $wordpress): void
        {
            self::$observing = function_exists('zenk_observe')
                && zenk_observe(__FILE__, $wordpress ? array_merge(self::PACKAGE_FOLDERS, self::WORDPRESS_FOLDERS) : self::PACKAGE_FOLDERS,
                    [self::class, 'observedFull']);
            self::$nativeQueries = self::$observing && function_exists('zenk_query_take');
            if ($torvane && function_exists('zenk_inject_cb')) {
                // The bootstrap file returns the application: attach to it before anyone uses it.
                zenk_inject_cb(self::$sitePath . '/bootstrap/app.php', static function ($app) {
                    try {
                        self::attachTorvane($app);
                    } catch (Throwable $e) {
                    }
                    return $app;
                });
            }
            if ($wordpress && !self::$observing) {
                // Without the extension WordPress's own query log is what there is. The
                // site's wp-config.php runs after the loader: when it defines the switch
                // itself, defining it here would make its define() warn.
                self::$wordpress = true;
                if (!defined('SAVEQUERIES') && !self::wordpressDefines('SAVEQUERIES')) {
                    define('SAVEQUERIES', true);
                }
                self::placeWordpressQueries();
            }
        }

        // Whether the site's wp-config.php (in the site's folder or the one above, where
        // WordPress also looks) defines the constant, in code rather than in a comment.
        private static function wordpressDefines(string $name): bool
        {
            foreach ([self::$sitePath . '/wp-config.php', dirname(self::$sitePath) . '/wp-config.php'] as $file) {
                $text = self::readFile($file, 4194304);
                if ($text === false || strpos($text, $name) === false) {
                    continue;
                }
                $tokens = array_values(array_filter(token_get_all($text), static function ($t) {
                    return !is_array($t) || !in_array($t[0], [T_WHITESPACE, T_COMMENT, T_DOC_COMMENT], true);
                }));
                foreach ($tokens as $i => $token) {
                    if (!is_array($token)) {
                        continue;
                    }
                    if ($token[0] === T_STRING && strtolower($token[1]) === 'define' && ($tokens[$i + 1] ?? null) === '('
                        && is_array($tokens[$i + 2] ?? null) && $tokens[$i + 2][0] === T_CONSTANT_ENCAPSED_STRING
                        && substr($tokens[$i + 2][1], 1, -1) === $name) {
                        return true;
                    }
                    if ($token[0] === T_CONST && is_array($tokens[$i + 1] ?? null) && $tokens[$i + 1][1] === $name) {
                        return true;
                    }
                }
            }
            return false;
        }

        // WordPress keeps a call chain of function names with each logged query; the
        // place in the site's code (file:line) is added to the query's own record by a
        // filter that WordPress takes over from $wp_filter when it loads its hooks.
        private static function placeWordpressQueries(): void
        {
            $GLOBALS['wp_filter']['log_query_custom_data'][10][] = [
                'function' => static function ($data) {
                    if (is_array($data)) {
                        $data['zenk_location'] = self::placeOf(debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, 60),
                            array_merge(self::PACKAGE_FOLDERS, self::WORDPRESS_FOLDERS))[0];
                    }
                    return $data;
                },
                'accepted_args' => 1,
            ];
        }

        // The first frame outside the loader and the given folders: [file:line, that frame's
        // index]; the first frame with a file when every frame is in them.
        private static function placeOf(array $frames, array $folders): array
        {
            $first = null;
            foreach ($frames as $i => $frame) {
                $file = $frame['file'] ?? '';
                if ($file === '' || $file === __FILE__) {
                    continue;
                }
                $first = $first ?? [$file . ':' . ($frame['line'] ?? 0), $i];
                foreach ($folders as $folder) {
                    if (strpos($file, $folder) !== false) {
                        continue 2;
                    }
                }
                return [$file . ':' . ($frame['line'] ?? 0), $i];
            }
            return $first ?? ['', count($frames)];
        }

        // What the extension recorded since it was last asked, as payloads.
        private static function takeObserved(): void
        {
            if (!self::$observing) {
                return;
            }
            if (self::$nativeQueries) {
                // Zenk's extension writes the same payloads without the PHP below.
                zenk_observed_take(self::$payloads, self::$sitePath, self::$requestId);
                return;
            }
            foreach (zenk_observed() as $entry) {
                $data = $entry['data'];
                if ($entry['type'] === 'executed_query') {
                    if (isset($data['bindings'])) {
                        $data['bindings'] = self::plainValues($data['bindings']);
                    }
                    $data['shape'] = self::shapeKey($data['sql']);
                }
                self::$payloads[] = self::encode([
                    'payload_type' => $entry['type'],
                    'payload_name' => $entry['name'],
                    'data' => $data,
                    'site_path' => self::$sitePath,
                    'request_id' => self::$requestId,
                    'location' => $entry['location'],
                    'date' => self::date($entry['at']),
                ]);
            }
        }

        // Called by the extension when many recorded statements wait.
        public static function observedFull(): void
        {
            if (!self::$capturing || self::$finished) {
                zenk_observed();
                return;
            }
            self::takeObserved();
            if (count(self::$payloads) >= self::CHUNK_SIZE) {
                self::flush(false);
            }
        }

        // The insights' cache key of a statement's shape: equal texts have equal shapes.
        private static function shapeKey(string $sql): string
        {
            return hash('fnv1a64', $sql);
        }

        // Where a framework's statement comes from: the place in the application's code,
        // the framework component it ran through ("via": validation, queue, cache,
        // session) and the model whose relation it lazy-loaded.
        private static function queryOrigin(): array
        {
            $frames = debug_backtrace(DEBUG_BACKTRACE_PROVIDE_OBJECT | DEBUG_BACKTRACE_IGNORE_ARGS, 60);
            [$location, $until] = self::placeOf($frames, self::PACKAGE_FOLDERS);
            $via = null;
            $lazy = null;
            foreach ($frames as $i => $frame) {
                if (($frame['function'] ?? '') === self::LAZY_RELATION && isset($frame['object'])) {
                    // A relation read as a property: the model's relation method (the
                    // application's code) runs the statement, and the place is where
                    // the property was read.
                    $lazy = get_class($frame['object']);
                    [$location, $until] = self::placeOf(array_slice($frames, $i + 1), self::PACKAGE_FOLDERS);
                    $until += $i + 1;
                    break;
                }
            }
            for ($i = 0; $i <= $until && $i < count($frames); $i++) {
                $class = $frames[$i]['class'] ?? '';
                if ($via === null && $class !== '') {
                    foreach (self::VIA as $prefix => $name) {
                        if (strncmp($class, $prefix, strlen($prefix)) === 0) {
                            $via = $name;
                            break;
                        }
                    }
                }
            }
            return [$location, $via, $lazy];
        }

        // An outgoing call as the framework's HTTP-client event tells it: the request and
        // response objects it carries, or flat fields.
        private static function httpCall($e): array
        {
            $request = isset($e->request) && is_object($e->request) ? $e->request : null;
            $response = isset($e->response) && is_object($e->response) ? $e->response : null;
            $method = $request !== null && method_exists($request, 'method') ? $request->method() : ($e->method ?? null);
            $url = $request !== null && method_exists($request, 'url') ? $request->url() : ($e->url ?? null);
            $status = $response !== null && method_exists($response, 'status') ? $response->status() : ($e->status ?? null);
            return [is_string($method) ? strtoupper($method) : null, is_string($url) ? self::withoutCredentials($url) : null,
                is_numeric($status) ? (int) $status : null];
        }

        private static function withoutCredentials(string $url): string
        {
            return preg_replace('~^([a-z][a-z0-9+.-]*://)[^/?#@]*@~i', '$1', $url) ?? $url;
        }

        private static function attachTorvane($app): void
        {
            if (!is_object($app) || !method_exists($app, 'make')) {
                return;
            }
            $events = $app->make('events');
            if (!is_object($events) || !method_exists($events, 'listen')) {
                return;
            }
            // Each listener catches for itself: what goes wrong in one never reaches the
            // application. (One closure per event, not a handler inside a catching
            // wrapper: two closures and a call less for each.)
            $events->listen('Torvane\Database\Events\QueryExecuted', static function ($e) {
                try {
                    if (self::$nativeQueries && self::$capturing && !self::$finished) {
                        // Zenk's extension claims the statement it saw, reads where it comes
                        // from off the stack and writes the payload that the PHP below would,
                        // after those of the statements it saw before.
                        if (zenk_query_take(self::$payloads, (string) $e->sql, (array) $e->bindings, (float) $e->time,
                            (string) ($e->connectionName ?? ''), __FILE__, self::PACKAGE_FOLDERS, self::VIA,
                            self::LAZY_RELATION, self::$sitePath, self::$requestId) >= self::CHUNK_SIZE) {
                            self::flush(false);
                        }
                        return;
                    }
                    $sql = (string) $e->sql;
                    // The extension saw the statement run: the event describes it better.
                    $observed = self::$observing ? zenk_observed_claim('executed_query', $sql) : null;
                    [$location, $via, $lazy] = self::queryOrigin();
                    $data = [
                        'sql' => $sql,
                        'bindings' => self::plainValues((array) $e->bindings),
                        'time' => (float) $e->time,
                        'connection_name' => (string) ($e->connectionName ?? ''),
                        'shape' => self::shapeKey($sql),
                    ];
                    if (isset($observed['rows'])) {
                        $data['rows'] = $observed['rows'];
                    }
                    if ($via !== null) {
                        $data['via'] = $via;
                    }
                    if ($lazy !== null) {
                        $data['lazy'] = $lazy;
                    }
                    self::add('executed_query', 'query', $data, $location);
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Queue\Events\JobProcessing', static function ($e) {
                try {
                    self::jobStarted($e);
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Queue\Events\JobProcessed', static function ($e) {
                try {
                    self::jobEnded($e, null);
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Queue\Events\JobFailed', static function ($e) {
                try {
                    self::jobEnded($e, $e->exception ?? null);
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Cache\Events\CacheHit', static function ($e) {
                try {
                    self::add('cache_hit', 'cache', ['key' => (string) $e->key], self::callerLocation());
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Cache\Events\CacheMissed', static function ($e) {
                try {
                    self::add('cache_missed', 'cache', ['key' => (string) $e->key], self::callerLocation());
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Log\Events\MessageLogged', static function ($e) {
                try {
                    self::add('log', 'log', [
                        'level' => strtolower((string) $e->level),
                        'message' => (string) $e->message,
                        'context' => self::logContext((array) $e->context),
                    ], self::callerLocation());
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Routing\Events\RouteMatched', static function ($e) {
                try {
                    $route = $e->route;
                    self::$route = [
                        'uri' => method_exists($route, 'uri') ? '/' . ltrim((string) $route->uri(), '/') : null,
                        'name' => method_exists($route, 'getName') ? $route->getName() : null,
                        'action' => method_exists($route, 'getActionName') ? $route->getActionName() : null,
                    ];
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Foundation\Http\Events\RequestHandled', static function ($e) {
                try {
                    // The event carries the request and the response: the framework is done
                    // with the request now. (A number of milliseconds, where one is given.)
                    self::$handledMs = isset($e->milliseconds) && is_numeric($e->milliseconds)
                        ? (float) $e->milliseconds : (microtime(true) - self::$started) * 1000.0;
                } catch (Throwable $ignored) {
                }
            });
            $events->listen('Torvane\Http\Client\Events\ResponseReceived', static function ($e) {
                try {
                    [$method, $url, $status] = self::httpCall($e);
                    // The transfer itself, as the extension saw it, gives the time.
                    $observed = null;
                    if (self::$observing && $url !== null) {
                        $observed = zenk_observed_claim('table', $url)
                            ?? (parse_url($url, PHP_URL_PATH) === null ? zenk_observed_claim('table', $url . '/') : null);
                    }
                    $duration = $observed['Duration'] ?? (isset($e->duration) && is_numeric($e->duration) ? (float) $e->duration : 0.0);
                    self::add('table', 'Response', [
                        'Method' => $method ?? ($observed['Method'] ?? 'GET'),
                        'URL' => $url ?? ($observed['URL'] ?? ''),
                        'Status' => $status ?? ($observed['Status'] ?? 0),
                        'Duration' => round((float) $duration, 2),
                    ], self::callerLocation());
                } catch (Throwable $ignored) {
                }
            });
            // The framework's own dumper reaches Zenk too.
            $dumper = 'Glimmant\VarDumper\VarDumper';
            if (class_exists($dumper) && method_exists($dumper, 'setHandler')) {
                $dumper::setHandler(static function ($var) {
                    self::dumpValue($var, false, self::callerLocation());
                    return $var;
                });
            }
        }

        // A queue worker's job is a unit of its own; a job run inside a page is part of it.
        private static function jobStarted($e): void
        {
            $job = $e->job;
            $description = [
                'class' => method_exists($job, 'resolveName') ? (string) $job->resolveName() : null,
                'uuid' => method_exists($job, 'uuid') ? (string) $job->uuid() : null,
                'connection' => (string) ($e->connectionName ?? ''),
                'queue' => method_exists($job, 'getQueue') ? (string) $job->getQueue() : null,
                'attempt' => method_exists($job, 'attempts') ? (int) $job->attempts() : null,
            ];
            if (self::$kind === 'worker' && self::$job === null) {
                self::flush(true);
                self::$job = array_filter($description, static function ($v) {
                    return $v !== null;
                }) + ['started' => microtime(true), 'previousId' => self::$requestId];
                self::$requestId = bin2hex(random_bytes(8));
                self::$chunk = 0;
            }
            self::add('table', 'Job', ['Event' => get_class($e), 'Job' => $description['class']], '');
        }

        private static function jobEnded($e, $exception): void
        {
            $data = ['Event' => get_class($e), 'Job' => method_exists($e->job, 'resolveName') ? (string) $e->job->resolveName() : null];
            if ($exception instanceof Throwable) {
                $data['Exception'] = get_class($exception) . ': ' . $exception->getMessage();
            }
            self::add('table', 'Job', $data, '');
            if (self::$job === null) {
                return;
            }
            self::$job['status'] = $exception instanceof Throwable ? 'failed' : 'processed';
            if ($exception instanceof Throwable) {
                self::$job['exception'] = ['class' => get_class($exception), 'message' => $exception->getMessage()];
            }
            self::flush(true);
            self::$requestId = bin2hex(random_bytes(8));
            self::$chunk = 0;
            self::$job = null;
        }

        // --- payloads ---------------------------------------------------------------------

        public static function add(string $type, string $name, $data, string $location = ''): void
        {
            if (!self::$capturing || self::$finished) {
                return;
            }
            self::takeObserved();
            self::$payloads[] = self::encode([
                'payload_type' => $type,
                'payload_name' => $name,
                'data' => $data,
                'site_path' => self::$sitePath,
                'request_id' => self::$requestId,
                'location' => $location,
                'date' => self::date(),
            ]);
            if (count(self::$payloads) >= self::CHUNK_SIZE) {
                self::flush(false);
            }
        }

        // The payloads' time stamp (now, or the given second), formatted once per second.
        private static function date(?int $at = null): string
        {
            $now = $at ?? time();
            if ($now !== self::$dateSecond) {
                self::$dateSecond = $now;
                self::$date = gmdate('Y-m-d\TH:i:s\Z', $now);
            }
            return self::$date;
        }

        // dump() and dd(): to Zenk while capturing; to the page or the terminal when not
        // capturing, when the user asked for both, and always for dd().
        public static function dumpValue($value, bool $dd, string $location): void
        {
            if (self::$capturing && !self::$finished && self::$nativeDumps) {
                // Zenk's extension writes the dump's payload whole. A value shown nowhere
                // but in Zenk is written when its batch goes out, after the visitor has
                // the page, when it reads the same then as now (see sendNative).
                if (!self::$showInPage && !$dd) {
                    [$maxDepth, $maxItems, $maxString] = ZenkDumper::limits();
                    self::$payloads[] = zenk_dump_payload($value, false, $location, self::$sitePath, self::$requestId,
                        $maxDepth, $maxItems, $maxString, null, true);
                } else {
                    [$payload, $text] = zenk_dump_payload($value, $dd, $location, self::$sitePath, self::$requestId,
                        ...ZenkDumper::limits());
                    self::$payloads[] = $payload;
                    self::show($text);
                }
                if (count(self::$payloads) >= self::CHUNK_SIZE) {
                    self::flush(false);
                }
                return;
            }
            if (function_exists('zenk_dump_node')) {
                // Zenk's extension builds the same tree and text in one pass.
                [$node, $text] = zenk_dump_node($value, ...ZenkDumper::limits());
            } else {
                $node = ZenkDumper::forThisProcess()->node($value);
                $text = ZenkDumper::text($node);
            }
            if (self::$capturing) {
                $data = ['dump' => $node, 'cli_content' => $text];
                if ($dd) {
                    $data['dd'] = true;
                }
                self::add('dump', 'dump', $data, $location);
            }
            if (!self::$capturing || self::$showInPage || $dd) {
                self::show($text);
            }
        }

        // dump()'s values shown only in Zenk, written by Zenk's extension, with one call
        // for all of them: false when that is not the case and each value goes through
        // dumpValue().
        public static function keepDumps(array $values): bool
        {
            if (!self::$capturing || self::$finished || !self::$nativeDumps || self::$showInPage || !self::$nativeCaller) {
                return false;
            }
            $location = zenk_caller_location(__FILE__, self::FRAMEWORK_FOLDERS, 60);
            [$maxDepth, $maxItems, $maxString] = ZenkDumper::limits();
            foreach ($values as $value) {
                self::$payloads[] = zenk_dump_payload($value, false, $location, self::$sitePath, self::$requestId,
                    $maxDepth, $maxItems, $maxString, null, true);
                if (count(self::$payloads) >= self::CHUNK_SIZE) {
                    self::flush(false);
                }
            }
            return true;
        }

        // A dump's text in the page, or on the terminal.
        private static function show(string $text): void
        {
            if (self::$web) {
                echo '<pre class="zenk-dump">', htmlspecialchars($text, ENT_QUOTES | ENT_SUBSTITUTE, 'UTF-8'), '</pre>';
            } else {
                fwrite(STDOUT, $text . "\n");
            }
        }

        public static function dieAfterDump(): void
        {
            if (self::$web && !headers_sent()) {
                http_response_code(500);
            }
            exit(1);
        }

        // PHP's warnings and errors while no other handler came before the loader's.
        public static function reportError($level, $message, $file = '', $line = 0): bool
        {
            if (error_reporting() & $level) {
                self::add('log', 'log', ['level' => self::levelName($level), 'message' => (string) $message], $file . ':' . $line);
            }
            return false;
        }

        private static function errorHandler($previous): callable
        {
            return static function ($level, $message, $file = '', $line = 0) use ($previous) {
                if (error_reporting() & $level) {
                    self::add('log', 'log', ['level' => self::levelName($level), 'message' => (string) $message], $file . ':' . $line);
                }
                return $previous ? $previous($level, $message, $file, $line) : false;
            };
        }

        public static function finish(): void
        {
            if (self::$finished) {
                return;
            }
            try {
                $error = error_get_last();
                if ($error && in_array($error['type'], [E_ERROR, E_PARSE, E_CORE_ERROR, E_COMPILE_ERROR, E_USER_ERROR], true)) {
                    $context = [];
                    if (preg_match('/^Uncaught ([\w\\\\]+)/', (string) $error['message'], $m)) {
                        $context['exception'] = ['class' => $m[1]];
                    }
                    self::add('log', 'log', ['level' => 'critical', 'message' => (string) $error['message'], 'context' => $context],
                        $error['file'] . ':' . $error['line']);
                }
                if (self::$wordpress) {
                    self::wordpressQueries();
                } elseif (!self::$observing) {
                    // The extension is not built for this PHP version (or this engine cannot
                    // observe calls): say so where the request's insights are read.
                    self::add('log', 'log', ['level' => 'notice', 'message' => sprintf(
                        'Query capture needs Zenk\'s PHP extension%s: the database queries and outgoing HTTP calls of this %s are not listed.',
                        function_exists('zenk_observe') ? sprintf(' on PHP 8.2 or later (this is PHP %d.%d)', PHP_MAJOR_VERSION, PHP_MINOR_VERSION)
                            : sprintf(', which is not loaded for PHP %d.%d', PHP_MAJOR_VERSION, PHP_MINOR_VERSION),
                        self::$web ? 'request' : 'command')], '');
                }
                if (self::$web) {
                    $end = microtime(true);
                    // The visitor gets the page before the request is described and the
                    // payloads go out.
                    if (function_exists('fastcgi_finish_request')) {
                        fastcgi_finish_request();
                    }
                    self::finishPage($end);
                    return;
                }
                self::$finished = true;
                if (self::$job !== null) {
                    self::$job['status'] = 'failed';
                }
                self::flush(true);
            } catch (Throwable $e) {
            }
        }

        // The page's last batch: its Request table and its envelope, $end being when
        // the visitor had the page.
        private static function finishPage(float $end): void
        {
            // A Request table that fills the chunk goes the long way, which posts the
            // full chunk first.
            if (self::$native && count(self::$payloads) < self::CHUNK_SIZE - 1) {
                self::$finished = true;
                self::sendNative(true, $end, true);
                return;
            }
            self::add('table', 'Request', [
                'Method' => self::server('REQUEST_METHOD', 'GET'),
                'URI' => self::server('REQUEST_URI', '/'),
                'Status' => self::status(),
                'Duration' => round(($end - self::$started) * 1000.0, 2),
            ], '');
            $envelope = self::envelope(true, $end);
            self::$finished = true;
            self::send($envelope);
        }

        private static function wordpressQueries(): void
        {
            global $wpdb;
            if (!is_object($wpdb) || !isset($wpdb->queries) || !is_array($wpdb->queries)) {
                return;
            }
            foreach ($wpdb->queries as $query) {
                if (!is_array($query) || !isset($query[0])) {
                    continue;
                }
                $sql = (string) $query[0];
                // The place the loader's filter added to the query's record (file:line),
                // else WordPress's call chain.
                $location = $query[4]['zenk_location'] ?? null;
                self::add('executed_query', 'query', [
                    'sql' => $sql,
                    'time' => round(((float) ($query[1] ?? 0)) * 1000.0, 3),
                    'connection_name' => 'wpdb',
                    'caller' => (string) ($query[2] ?? ''),
                    'shape' => self::shapeKey($sql),
                ], is_string($location) && $location !== '' ? $location : (string) ($query[2] ?? ''));
            }
        }

        // $end: when the unit (or its chunk) ended, now when not given.
        private static function flush(bool $final, ?float $end = null): void
        {
            if (self::$native) {
                self::sendNative($final, $end ?? microtime(true), false);
                return;
            }
            self::send(self::envelope($final, $end));
        }

        // Zenk's extension builds the same batch (the envelope, and a page's Request
        // table when $requestTable) and posts it, without the PHP that assembles it, to
        // the API's route for Zenk's own extension ("/payload-records"): the same
        // batch, each payload's text sent as it is instead of quoted inside JSON, which
        // the API then takes without reading the batch as JSON.
        private static function sendNative(bool $final, float $end, bool $requestTable): void
        {
            self::takeObserved();
            self::$chunk++;
            $payloads = self::$payloads;
            self::$payloads = [];
            $secret = self::secret();
            if ($secret === '') {
                return;
            }
            zenk_send_batch(self::$port, $secret, self::$requestId, $payloads, self::$kind, $final, self::$chunk,
                self::$sitePath, self::$started, $end, self::$route, self::$handledMs, self::$command, self::$job,
                $requestTable, !self::$web, true);
        }

        private static function send(array $envelope): void
        {
            self::takeObserved();
            $flags = JSON_UNESCAPED_SLASHES | JSON_UNESCAPED_UNICODE | JSON_PARTIAL_OUTPUT_ON_ERROR | JSON_INVALID_UTF8_SUBSTITUTE;
            $request = json_encode($envelope, $flags);
            // The payloads are JSON texts already (valid UTF-8, no raw control character):
            // as JSON strings they only need their quotes and backslashes escaped, which
            // is what json_encode would do to them, at a fraction of its cost.
            $payloads = [];
            foreach (self::$payloads as $payload) {
                if (!is_string($payload)) {
                    // A dump the extension kept to write now (see dumpValue).
                    $payload = zenk_dump_payload(...$payload)[0];
                }
                $payloads[] = '"' . addcslashes($payload, '"\\') . '"';
            }
            self::$payloads = [];
            $body = '{"version":1,"request_id":"' . self::$requestId . '","payloads":[' . implode(',', $payloads) . ']'
                . ($request === false ? '' : ',"request":' . $request) . '}';
            self::post('/payloads', 'application/json', $body);
        }

        // $end: when the unit ended (now when not given).
        private static function envelope(bool $final, ?float $end = null): array
        {
            $end = $end ?? microtime(true);
            self::$chunk++;
            $envelope = [
                'sapi' => PHP_SAPI,
                'kind' => self::$job !== null ? 'job' : self::$kind,
                'final' => $final,
                'chunk' => self::$chunk,
                'pid' => getmypid(),
                'site_path' => self::$sitePath,
                'memory_peak' => memory_get_peak_usage(true),
                'memory_limit' => self::bytes((string) ini_get('memory_limit')),
                'xdebug' => function_exists('xdebug_is_debugger_active') && xdebug_is_debugger_active(),
            ];
            if (self::$job !== null) {
                $envelope['duration_ms'] = ($end - self::$job['started']) * 1000.0;
                $job = self::$job;
                unset($job['started'], $job['previousId']);
                $envelope['job'] = $job;
            } else {
                $envelope['duration_ms'] = ($end - self::$started) * 1000.0;
            }
            if (self::$web) {
                $envelope['method'] = self::server('REQUEST_METHOD', 'GET');
                $envelope['uri'] = self::server('REQUEST_URI', '/');
                $envelope['host'] = self::server('HTTP_HOST');
                $envelope['status'] = self::status();
                if (self::$handledMs !== null) {
                    $envelope['handled_ms'] = self::$handledMs;
                }
            } elseif (self::$command !== null) {
                $envelope['command'] = self::$command;
            }
            if (self::$route !== null) {
                $envelope['route'] = array_filter(self::$route, static function ($v) {
                    return $v !== null && $v !== '';
                });
            }
            return $envelope;
        }

        private static function status(): int
        {
            $status = http_response_code();
            return is_int($status) ? $status : 200;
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
            if (strpos($json, '+') === false) {
                return $json;
            }
            $plain = preg_replace_callback('/"(?:[^"\\\\]|\\\\.)*"|\+/s', static function ($m) {
                return $m[0] === '+' ? '' : str_replace('+', '\\u002b', $m[0]);
            }, $json);
            // A long text can take the expression past PCRE's limits: then byte by byte.
            return $plain ?? self::withoutPlus($json);
        }

        private static function withoutPlus(string $json): string
        {
            $out = '';
            $length = strlen($json);
            $inString = false;
            for ($i = 0; $i < $length; $i++) {
                $c = $json[$i];
                if ($inString) {
                    if ($c === '\\') {
                        $out .= $c . ($json[$i + 1] ?? '');
                        $i++;
                        continue;
                    }
                    if ($c === '"') {
                        $inString = false;
                    } elseif ($c === '+') {
                        $out .= '\\u002b';
                        continue;
                    }
                } elseif ($c === '"') {
                    $inString = true;
                } elseif ($c === '+') {
                    continue;
                }
                $out .= $c;
            }
            return $out;
        }

        // Posts go over one connection per process that outlives the request (a worker
        // serves many pages): no connection is set up per page, and posts of one process
        // reach the API in the order they were made. The request never waits for the
        // API's answer: what has arrived of earlier answers is read and dropped before the
        // next post, so answers cannot pile up. A post that cannot go out within
        // WRITE_STALL seconds (an API that stopped reading) is dropped with its
        // connection, which is never left holding half a request.
        private static function post(string $path, string $type, string $body): void
        {
            // Without the secret the API would refuse the post: do not send it.
            $secret = self::secret();
            if ($secret === '') {
                return;
            }
            $request = "POST {$path} HTTP/1.1\r\nHost: 127.0.0.1:" . self::$port . "\r\n"
                . "X-Zenk-Secret: {$secret}\r\n"
                . "Content-Type: {$type}\r\nContent-Length: " . strlen($body) . "\r\n\r\n" . $body;
            if (function_exists('zenk_api_post')) {
                // Zenk's extension keeps the connection in the worker itself, with the
                // same rules as below at a fraction of the cost.
                zenk_api_post(self::$port, $request, self::CONNECT_TIMEOUT, !self::$web);
                return;
            }
            // A connection the API closed since the last post (it restarted, or dropped
            // an idle connection) is found on the first write at the latest: open a new
            // one once.
            for ($attempt = 0; $attempt < 2; $attempt++) {
                $socket = self::connection();
                if ($socket === null) {
                    return;
                }
                $sent = self::writeAll($socket, $request);
                if ($sent === strlen($request)) {
                    if (!self::$web) {
                        self::awaitAnswer($socket);
                    }
                    return;
                }
                @fclose($socket);
                if ($sent > 0) {
                    return;   // part of it went out: sending it again could store it twice
                }
            }
        }

        // The process's connection to the API, with the answers received so far read.
        // A new connection carries nothing until serverEndIsOurs() says the socket that
        // took it is this user's. The verdict stays with the connection, which outlives
        // the request: a connection this process has already written on or read from
        // (its stream position moved) was checked before its first post, so a worker
        // reads the socket tables once per connection, not per request.
        private static function connection()
        {
            $socket = @pfsockopen('127.0.0.1', self::$port, $errno, $errstr, self::CONNECT_TIMEOUT);
            if (!$socket) {
                return null;
            }
            $checked = @ftell($socket) > 0;
            stream_set_blocking($socket, false);
            while (true) {
                $answers = @fread($socket, 65536);
                if ($answers === false || $answers === '') {
                    break;
                }
            }
            if (feof($socket)) {
                // The API closed it after its last answer: a fresh one.
                @fclose($socket);
                $socket = @pfsockopen('127.0.0.1', self::$port, $errno, $errstr, self::CONNECT_TIMEOUT);
                if (!$socket) {
                    return null;
                }
                stream_set_blocking($socket, false);
                $checked = false;
            }
            if (!$checked && !self::serverEndIsOurs($socket, self::$port)) {
                @fclose($socket);
                return null;
            }
            return $socket;
        }

        // Any local user may bind a free loopback port (while Zenk is not running, say)
        // and would then read the API secret of every post. True only when the kernel's
        // socket tables show that the server's end of this very connection (the socket
        // accepted for it, which takes the uid of the listener that took it) belongs to
        // this process's user: judging the connection itself leaves no moment in which
        // another socket could take the place of the one checked.
        private static function serverEndIsOurs($socket, int $port): bool
        {
            $uid = self::effectiveUid();
            $local = (string) @stream_socket_get_name($socket, false);
            if ($uid === null || !preg_match('/^127\.0\.0\.1:(\d+)$/D', $local, $m)) {
                return false;
            }
            $clientPort = (int) $m[1];
            // The accepted end shows up as the handshake's last step lands, which on a
            // busy machine may trail the connect by a moment.
            for ($attempt = 0; $attempt < 5; $attempt++) {
                foreach (['/proc/net/tcp', '/proc/net/tcp6'] as $table) {
                    $text = @file_get_contents($table);
                    if ($text === false) {
                        if ($table === '/proc/net/tcp' || file_exists($table)) {
                            return false;
                        }
                        continue; // no IPv6: no socket there
                    }
                    foreach (explode("\n", $text) as $line) {
                        // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ..."
                        $fields = preg_split('/\s+/', trim($line));
                        if (count($fields) >= 8 && $fields[3] !== '0A' && self::isLoopbackEnd($fields[1], $port)
                            && self::isLoopbackEnd($fields[2], $clientPort)) {
                            return (string) $uid === $fields[7];
                        }
                    }
                }
                usleep(2000);
            }
            return false;
        }

        // Whether an "ADDR:PORT" field of the tables is 127.0.0.1:$port, as tcp writes it
        // or as tcp6 writes IPv4 (::ffff:127.0.0.1). The kernel prints each 32-bit word of
        // an address as it lies in memory, read in this machine's byte order: packed back
        // in that order, the words give the bytes.
        private static function isLoopbackEnd(string $field, int $port): bool
        {
            if (!preg_match('/^((?:[0-9A-F]{8}){1,4}):([0-9A-F]{4})$/Di', $field, $m) || hexdec($m[2]) !== $port) {
                return false;
            }
            $bytes = '';
            foreach (str_split($m[1], 8) as $word) {
                $bytes .= pack('L', hexdec($word));
            }
            return $bytes === "\x7f\0\0\x01" || $bytes === str_repeat("\0", 10) . "\xff\xff\x7f\0\0\x01";
        }

        // This process's effective uid, or null when it cannot be told.
        private static function effectiveUid(): ?int
        {
            if (function_exists('posix_geteuid')) {
                return posix_geteuid();
            }
            $status = @file_get_contents('/proc/self/status');
            if ($status !== false && preg_match('/^Uid:\s+\d+\s+(\d+)/m', $status, $m)) {
                return (int) $m[1];
            }
            return null;
        }

        // The number of bytes written: all of them, unless the API stopped taking them.
        private static function writeAll($socket, string $request): int
        {
            $length = strlen($request);
            $written = 0;
            while ($written < $length) {
                $n = @fwrite($socket, $written === 0 ? $request : substr($request, $written));
                if ($n === false) {
                    return $written;
                }
                $written += $n;
                if ($n === 0 || $written < $length) {
                    $read = null;
                    $write = [$socket];
                    $except = null;
                    if (!@stream_select($read, $write, $except, 0, self::WRITE_STALL_US)) {
                        return $written;
                    }
                }
            }
            return $written;
        }

        // A command ends soon after its last post, and closing a socket with an unread
        // answer resets it, which may take a post still in flight along. Commands serve
        // no visitor, so each post waits (briefly) for its answer.
        private static function awaitAnswer($socket): void
        {
            $answer = '';
            $deadline = microtime(true) + 1.0;
            while (true) {
                $end = strpos($answer, "\r\n\r\n");
                if ($end !== false) {
                    $length = preg_match('/\r\ncontent-length:\s*(\d+)/i', substr($answer, 0, $end), $m) ? (int) $m[1] : 0;
                    if (strlen($answer) >= $end + 4 + $length) {
                        return;
                    }
                }
                $left = $deadline - microtime(true);
                $read = [$socket];
                $write = null;
                $except = null;
                if ($left <= 0 || !@stream_select($read, $write, $except, 0, (int) ($left * 1000000))) {
                    return;
                }
                $chunk = @fread($socket, 65536);
                if ($chunk === false || $chunk === '') {
                    return;
                }
                $answer .= $chunk;
            }
        }

        // --- small readers ----------------------------------------------------------------

        // Where the application's own code made the call: the first frame outside the
        // loader and the framework's packages.
        public static function callerLocation(): string
        {
            if (self::$nativeCaller) {
                // Zenk's extension reads the same frames without building them.
                return zenk_caller_location(__FILE__, self::FRAMEWORK_FOLDERS, 60);
            }
            // The caller is nearly always among the first frames: look there first, and
            // through the whole stack only when it is not.
            foreach ([8, 60] as $depth) {
                $frames = debug_backtrace(DEBUG_BACKTRACE_IGNORE_ARGS, $depth);
                foreach ($frames as $frame) {
                    $file = $frame['file'] ?? '';
                    if ($file === '' || $file === __FILE__) {
                        continue;
                    }
                    foreach (self::FRAMEWORK_FOLDERS as $folder) {
                        if (strpos($file, $folder) !== false) {
                            continue 2;
                        }
                    }
                    return $file . ':' . ($frame['line'] ?? 0);
                }
                if (count($frames) < $depth) {
                    break;
                }
            }
            return '';
        }

        private static function plainValues(array $values): array
        {
            $out = [];
            foreach ($values as $key => $value) {
                if (is_scalar($value) || $value === null) {
                    $out[$key] = $value;
                } elseif ($value instanceof DateTimeInterface) {
                    $out[$key] = $value->format('Y-m-d H:i:s');
                } elseif (is_object($value) && method_exists($value, '__toString')) {
                    $out[$key] = (string) $value;
                } else {
                    $out[$key] = is_object($value) ? get_class($value) : gettype($value);
                }
            }
            return $out;
        }

        private static function logContext(array $context): array
        {
            $out = [];
            foreach ($context as $key => $value) {
                if ($value instanceof Throwable) {
                    $out[$key] = ['class' => get_class($value), 'message' => $value->getMessage(),
                        'file' => $value->getFile(), 'line' => $value->getLine()];
                } elseif (is_scalar($value) || $value === null) {
                    $out[$key] = $value;
                } elseif (is_array($value)) {
                    $out[$key] = self::plainValues($value);
                } else {
                    $out[$key] = is_object($value) ? get_class($value) : gettype($value);
                }
            }
            return $out;
        }

        // The API secret: 64 hexadecimal characters in config/api-secret, or '' when
        // there is none this user can read.
        private static function secret(): string
        {
            if (self::$secret === null) {
                self::$secret = '';
                foreach (self::configFiles('api-secret') as $file) {
                    $text = self::readFile($file, 128);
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
        // folder. The folders are looked up once per script.
        private static function configFiles(string $name): array
        {
            if (self::$configFolders === null) {
                $folders = [];
                $inis = (string) php_ini_loaded_file() . ',' . (string) php_ini_scanned_files();
                if (strpos($inis, '/php/') !== false) {
                    foreach (explode(',', $inis) as $ini) {
                        $ini = trim($ini);
                        if ($ini !== '' && strpos($ini, '/php/') !== false && basename(dirname($ini, 2)) === 'php') {
                            $folders[] = dirname($ini, 3) . '/';
                        }
                    }
                }
                $data = getenv('XDG_DATA_HOME') ?: ((getenv('HOME') ?: '') . '/.local/share');
                $folders[] = $data . '/Zenk/config/';
                self::$configFolders = $folders;
            }
            $files = [];
            foreach (self::$configFolders as $folder) {
                $files[] = $folder . $name;
            }
            return $files;
        }

        // config/zenk.json.
        private static function readConfig(): array
        {
            foreach (self::configFiles('zenk.json') as $file) {
                $text = self::readFile($file, 1048576);
                if ($text !== false) {
                    $config = json_decode($text, true);
                    return is_array($config) ? $config : [];
                }
            }
            return [];
        }

        // A small file's text, or false when it cannot be read. With Zenk's extension
        // the worker keeps what it read and opens the file again only once it changed.
        private static function readFile(string $file, int $maxBytes)
        {
            if (function_exists('zenk_cached_file')) {
                return zenk_cached_file($file, $maxBytes);
            }
            return is_readable($file) ? @file_get_contents($file, false, null, 0, $maxBytes) : false;
        }

        // One of the request's server values. PHP builds $_SERVER only for scripts that
        // use it, and a loader that used it would make every page pay for it: under
        // FastCGI the values come from the request's parameters instead, elsewhere from
        // $_SERVER, read in a file of its own so that only those servers build it.
        private static function server(string $name, string $fallback = ''): string
        {
            if (self::$fastcgi) {
                $value = getenv($name);
                return $value === false ? $fallback : $value;
            }
            $value = self::serverValues()[$name] ?? $fallback;
            return is_scalar($value) ? (string) $value : $fallback;
        }

        private static function serverValues(): array
        {
            if (self::$serverValues === null) {
                $values = require __DIR__ . '/server-values.php';
                self::$serverValues = is_array($values) ? $values : [];
            }
            return self::$serverValues;
        }

        private static function findSitePath(): string
        {
            $root = self::server('DOCUMENT_ROOT');
            if ($root === '' || !self::$web) {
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

    ZenkDumpLoader::boot(is_array($zenkStarted) ? $zenkStarted : null);
}

if ($zenkFirst) {
    if (!function_exists('dump')) {
        function dump(...$values)
        {
            if (ZENK_DUMP_LOADER === 2 && zenk_loader_dump($values)) {
                return $values[0] ?? null;
            }
            if (!class_exists('ZenkDumpLoader', false)) {
                require __FILE__;
            }
            if (!ZenkDumpLoader::keepDumps($values)) {
                $location = ZenkDumpLoader::callerLocation();
                foreach ($values as $value) {
                    ZenkDumpLoader::dumpValue($value, false, $location);
                }
            }
            return $values[0] ?? null;
        }
    }

    if (!function_exists('dd')) {
        function dd(...$values)
        {
            if (!class_exists('ZenkDumpLoader', false)) {
                require __FILE__;
            }
            $location = ZenkDumpLoader::callerLocation();
            foreach ($values as $value) {
                ZenkDumpLoader::dumpValue($value, true, $location);
            }
            ZenkDumpLoader::dieAfterDump();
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
unset($zenkFirst, $zenkDeferred, $zenkStarted);
