<?php

use Torvane\Database\Migrations\Migration;
use Torvane\Database\Schema\Blueprint;
use Torvane\Support\Facades\Schema;

return new class extends Migration
{
    public function up(): void
    {
        Schema::create('subscriptions', function (Blueprint $table) {
            $table->id();
            $table->foreignId('tenant_id');
            $table->timestamps();
        });
    }
};
