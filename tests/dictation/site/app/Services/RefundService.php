<?php

namespace App\Services;

use App\Models\Invoice;

class RefundService
{
    public function refundInvoice(string $invoiceId): void
    {
        Invoice::findOrFail($invoiceId)->update(['refunded_total' => 0]);
    }
}
