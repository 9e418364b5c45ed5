<?php

namespace App\Http\Controllers;

use App\Services\RefundService;
use Torvane\Http\Request;

class WebhookController extends Controller
{
    public function handleWebhook(Request $request, RefundService $refunds)
    {
        if ($request->input('type') === 'charge.refunded') {
            $refunds->refundInvoice($request->input('invoice'));
        }
        return response()->noContent();
    }
}
