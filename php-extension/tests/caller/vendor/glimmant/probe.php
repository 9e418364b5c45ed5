<?php
// In a framework folder, so that its own frame is looked past: both ways of
// finding the caller from one line, so that every frame is the same for both.
function probe(): array
{
    global $native;
    return [$native->setValue(null, false), ZenkDumpLoader::callerLocation(), $native->setValue(null, true), ZenkDumpLoader::callerLocation()];
}
