<?php
namespace App\Models;

use Torvane\Database\Connection;

// The application's model: its relation method runs the statement.
final class Purchase extends \Torvane\Database\Eloquent\Model
{
    public function customer()
    {
        Connection::$default->select('select name from people where id = ?', [2]);
        return 'grace';
    }
}
