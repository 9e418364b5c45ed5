<?php
// Stands for a framework's package: frames in this folder are looked past.
namespace Torvane;

class Framework
{
    public static function relay(): array
    {
        return \probe();
    }

    public static function callBack(callable $callback): array
    {
        return $callback();
    }

    public static function __callStatic($name, $arguments)
    {
        return \probe();
    }

    public static function deep(int $levels): array
    {
        return $levels > 0 ? self::deep($levels - 1) : \probe();
    }
}
