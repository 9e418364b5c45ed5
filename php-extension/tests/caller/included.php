<?php
// Included by caller_location_test.php: a probe at a file's top level.
return probe();
