<?php

namespace App\Models;

use Torvane\Database\Eloquent\Model;

class Invoice extends Model
{
    protected $table = 'invoices';

    public function tenant()
    {
        return $this->belongsTo(Tenant::class);
    }

    public function subscription()
    {
        return $this->belongsTo(Subscription::class);
    }

    public function markAsPaid(): void
    {
        $this->update(['paid_at' => now()]);
    }

    public function refundAmount(): int
    {
        return $this->total - $this->refunded_total;
    }
}
