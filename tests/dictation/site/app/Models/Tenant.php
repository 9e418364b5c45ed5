<?php

namespace App\Models;

use Torvane\Database\Eloquent\Model;

class Tenant extends Model
{
    public function subscriptions()
    {
        return $this->hasMany(Subscription::class);
    }

    public function invoices()
    {
        return $this->hasMany(Invoice::class);
    }
}
