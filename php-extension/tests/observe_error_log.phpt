--TEST--
Messages error_log() writes to PHP's error log are recorded as the request's error logs, with their caller; other destinations and calls before capture are not
--INI--
log_errors=1
--FILE--
<?php
$log = tempnam(sys_get_temp_dir(), 'zenk-error-log');
ini_set('error_log', $log);

error_log('before capture');
var_dump(zenk_observed());

var_dump(zenk_observe('/not/the/loader.php', ['/vendor/']));
error_log('payment 7 failed');
error_log('to a file of its own', 3, $log . '.other');
error_log('explicitly the log', 0);
foreach (zenk_observed() as $e) {
    echo $e['type'], ' ', $e['name'], ' ', $e['data']['level'], ' ', $e['data']['message'], ' | ',
        str_replace(__DIR__ . '/', '', $e['location']), ' | ', is_int($e['at']) ? 'stamped' : 'no time', "\n";
}
// What PHP wrote is unchanged.
$lines = file($log, FILE_IGNORE_NEW_LINES);
echo count($lines), ' lines, last: ', preg_replace('/^\[[^\]]+\] /', '', end($lines)), "\n";
@unlink($log);
@unlink($log . '.other');
?>
--EXPECT--
array(0) {
}
bool(true)
log log error payment 7 failed | observe_error_log.php:9 | stamped
log log error explicitly the log | observe_error_log.php:11 | stamped
3 lines, last: explicitly the log
