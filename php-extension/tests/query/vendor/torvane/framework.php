<?php
// Stands for a framework's packages: a connection that tells its events about each
// statement, and the components whose statements are named (validation, cache, queue,
// session), and a model whose relations load when read as properties. Frames in this
// folder are looked past.
namespace Torvane\Events {
    final class Dispatcher
    {
        private array $listeners = [];

        public function listen(string $event, callable $listener): void
        {
            $this->listeners[$event][] = $listener;
        }

        public function dispatch(object $event): void
        {
            foreach ($this->listeners[get_class($event)] ?? [] as $listener) {
                $listener($event);
            }
        }
    }
}

namespace Torvane\Database\Events {
    final class QueryExecuted
    {
        public string $connectionName = 'main';

        public function __construct(public string $sql, public $bindings, public $time)
        {
        }
    }
}

namespace Torvane\Database {
    use Torvane\Database\Events\QueryExecuted;

    final class Connection
    {
        public static Connection $default;

        public function __construct(public \PDO $pdo, private \Torvane\Events\Dispatcher $events)
        {
        }

        // Runs the statement on the database when it is one, and tells the events with
        // the values as the caller gave them (objects too) and a fixed duration.
        public function select(string $sql, $bindings = [], bool $run = true): void
        {
            if ($run) {
                $statement = $this->pdo->prepare($sql);
                $statement->execute(is_array($bindings) ? array_values(array_filter($bindings, 'is_scalar')) : []);
            }
            $this->events->dispatch(new QueryExecuted($sql, $bindings, 1.25));
        }

        public function nested(int $levels, string $sql): void
        {
            $levels > 0 ? $this->nested($levels - 1, $sql) : $this->select($sql);
        }
    }
}

namespace Torvane\Database\Eloquent {
    abstract class Model
    {
        public function __get(string $name)
        {
            return $this->getRelationshipFromMethod($name);
        }

        protected function getRelationshipFromMethod(string $method)
        {
            return $this->$method();
        }
    }
}

namespace Torvane\Validation {
    final class Validator
    {
        public function exists(array $ids): void
        {
            foreach ($ids as $id) {
                \Torvane\Database\Connection::$default->select('select id from people where id = ?', [$id]);
            }
        }
    }
}

namespace Torvane\Cache {
    final class Repository
    {
        public function get(string $key): void
        {
            \Torvane\Database\Connection::$default->select('select name from people where name = ?', [$key]);
        }
    }
}

namespace Torvane\Queue {
    final class Worker
    {
        // The queue's own statement, and a job of the application.
        public function pop(): void
        {
            \Torvane\Database\Connection::$default->select('select id from people limit 1');
        }

        public function run(callable $job): void
        {
            $job();
        }
    }
}

namespace Torvane\Session {
    final class Store
    {
        public function read(string $id): void
        {
            \Torvane\Database\Connection::$default->select('select name from people where name = ?', [$id]);
        }
    }
}

namespace {
    // Statements that only the framework's own code runs.
    function torvaneWarmUp(): void
    {
        \Torvane\Database\Connection::$default->select("update people set name = name || '' where id < 3");
    }
}
