<?php
// Call shapes for caller_location_test.php.
function viaFunction(): array
{
    return probe();
}

function probeAgain(): array
{
    return probe();
}

function sortedProbe(): array
{
    $found = [];
    $list = [2, 1];
    usort($list, static function ($a, $b) use (&$found) {
        $found = $found ?: probe();
        return $a <=> $b;
    });
    return $found;
}

function includeInFunction(): array
{
    return require __DIR__ . '/included.php';
}

function generatorProbe(): array
{
    $generator = (static function () {
        yield probe();
    })();
    return $generator->current();
}

function destructorProbe(): array
{
    $object = new class {
        public $found = [];
        public function __destruct()
        {
            global $destructorFound;
            $destructorFound = probe();
        }
    };
    unset($object);
    global $destructorFound;
    return $destructorFound;
}

function errorHandlerProbe(): array
{
    $found = [];
    set_error_handler(static function () use (&$found) {
        $found = probe();
        return true;
    });
    trigger_error('probe', E_USER_NOTICE);
    restore_error_handler();
    return $found;
}

class Shapes
{
    public function method(): array
    {
        return probe();
    }

    public static function staticMethod(): array
    {
        return probe();
    }

    public function __call($name, $arguments)
    {
        return probe();
    }

    public function __get($name)
    {
        return probe();
    }

    public static function closure(): Closure
    {
        return static function () {
            return probe();
        };
    }
}
