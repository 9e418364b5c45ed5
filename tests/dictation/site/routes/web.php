<?php

use App\Http\Controllers\InvoiceController;
use App\Http\Controllers\WebhookController;
use Torvane\Support\Facades\Route;

Route::get('/invoices', [InvoiceController::class, 'index'])->name('invoices.index');
Route::get('/invoices/{invoice}/download', [InvoiceController::class, 'downloadInvoice'])->name('invoices.download');
Route::post('/webhooks/stripe', [WebhookController::class, 'handleWebhook'])->name('webhooks.stripe');
