<?php

namespace Acme\Lighthouse;

// Someone else's package: its names are not the site's.
class LighthouseKeeper
{
    public function polishLantern(): void
    {
    }
}
