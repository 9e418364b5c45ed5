<?php
/*
 * zenk_caller_location() against the dump loader's own callerLocation(): for
 * every shape of call stack of a table (direct calls, methods, closures,
 * callbacks of internal functions, call_user_func, included files at their
 * top level and inside functions, eval, generators, destructors, error
 * handlers, shutdown functions, framework folders to look past, stacks deeper
 * than the search), both must name the same "file:line".
 *
 * Usage: php -n -d extension=<zenk.so> caller_location_test.php <dump-loader.php>
 */
error_reporting(E_ALL);
if (!function_exists('zenk_caller_location')) {
    fwrite(STDERR, "FAIL: the zenk extension is not loaded\n");
    exit(1);
}
require $argv[1];
$native = new ReflectionProperty('ZenkDumpLoader', 'nativeCaller');

require __DIR__ . '/caller/vendor/glimmant/probe.php';

$results = [];
function record(string $name, array $probe): void
{
    global $results;
    $results[$name] = [$probe[1], $probe[3]];
}

require __DIR__ . '/caller/shapes.php';
require __DIR__ . '/caller/vendor/torvane/framework.php';

record('direct', probe());
record('function', viaFunction());
record('method', (new Shapes())->method());
record('static method', Shapes::staticMethod());
record('closure', (static function () { return probe(); })());
record('arrow function', (fn () => probe())());
record('array_map callback', array_map(static function () { return probe(); }, [1])[0]);
record('array_map of a named function', array_map('probeAgain', [1])[0]);
record('usort callback', sortedProbe());
record('call_user_func', call_user_func('probe'));
record('call_user_func_array of a method', call_user_func_array([new Shapes(), 'method'], []));
record('include at the top level', require __DIR__ . '/caller/included.php');
record('include inside a function', includeInFunction());
record('eval', eval('return probe();'));
record('generator', generatorProbe());
record('destructor', destructorProbe());
record('error handler', errorHandlerProbe());
record('through the framework folder', \Torvane\Framework::relay());
record('framework callback into the application', \Torvane\Framework::callBack(static function () { return probe(); }));
record('only framework frames above', \Torvane\Framework::deep(3));
record('deeper than the search', \Torvane\Framework::deep(70));
record('__call', (new Shapes())->anything());
record('__get', (new Shapes())->property);
record('static closure from a method', Shapes::closure()());
record('the probe itself as a callback', array_map('probe', [1])[0]);
record('__call as a callback', array_map([new Shapes(), 'anything'], [1])[0]);
record('__callStatic through the framework', \Torvane\Framework::callBack([\Torvane\Framework::class, 'missing']));

register_shutdown_function(static function () {
    record('shutdown function', probe());
    register_shutdown_function(static function () {
        record('shutdown function registered at shutdown', viaFunction());
        global $results;
        $failures = [];
        foreach ($results as $name => [$php, $native]) {
            if ($php !== $native) {
                $failures[] = "$name: loader " . var_export($php, true) . ', extension ' . var_export($native, true);
            }
        }
        // The table must reach what it is about: application files, and "" past the search.
        $expect = [
            'direct' => basename(__FILE__),
            'through the framework folder' => 'caller_location_test.php',
            'include at the top level' => 'included.php',
            'deeper than the search' => '',
        ];
        foreach ($expect as $name => $file) {
            $got = $results[$name][1] ?? null;
            if ($file === '' ? $got !== '' : !is_string($got) || strpos(basename((string) $got), $file . ':') !== 0) {
                $failures[] = "$name: expected " . ($file === '' ? '""' : $file) . ', got ' . var_export($got, true);
            }
        }
        if ($failures) {
            fwrite(STDERR, "FAIL:\n" . implode("\n", $failures) . "\n");
            exit(1);
        }
        echo 'ok - ' . count($results) . " stacks alike\n";
    });
});
