<?php

namespace App\Http\Controllers;

use App\Models\Invoice;

class InvoiceController extends Controller
{
    public function index()
    {
        return view('invoices.index', ['invoices' => Invoice::latest()->paginate()]);
    }

    public function downloadInvoice(Invoice $invoice)
    {
        return response()->download($invoice->pdfPath());
    }
}
