<?php

namespace App\Models;

use Torvane\Database\Eloquent\Model;

class Subscription extends Model
{
    public function tenant()
    {
        return $this->belongsTo(Tenant::class);
    }

    public function invoices()
    {
        return $this->hasMany(Invoice::class);
    }

    public function cancelSubscription(): void
    {
        $this->update(['cancelled_at' => now()]);
    }

    public function renewSubscription(): void
    {
        $this->update(['renews_at' => now()->addMonth()]);
    }
}
