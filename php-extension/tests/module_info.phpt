--TEST--
Module name, version, function signature and the phpinfo row
--FILE--
<?php
var_dump(extension_loaded('zenk'), phpversion('zenk'));
$ext = new ReflectionExtension('zenk');
var_dump(array_keys($ext->getFunctions()));

$fn = new ReflectionFunction('zenk_inject_cb');
var_dump($fn->getNumberOfParameters(), $fn->getNumberOfRequiredParameters(), $fn->hasReturnType());
foreach ($fn->getParameters() as $p) {
    echo $p->getName(), ': ', $p->hasType() ? (string) $p->getType() : 'no type', $p->allowsNull() ? ' (nullable)' : '', "\n";
}

ob_start();
phpinfo(INFO_MODULES);
$info = ob_get_clean();
var_dump(str_contains($info, "\nzenk\n\nZenk support => enabled\n"));
--EXPECT--
bool(true)
string(5) "1.0.0"
array(22) {
  [0]=>
  string(14) "zenk_inject_cb"
  [1]=>
  string(13) "zenk_api_post"
  [2]=>
  string(16) "zenk_cached_file"
  [3]=>
  string(14) "zenk_dump_node"
  [4]=>
  string(15) "zenk_send_batch"
  [5]=>
  string(16) "zenk_loader_boot"
  [6]=>
  string(22) "zenk_loader_deferrable"
  [7]=>
  string(17) "zenk_loader_start"
  [8]=>
  string(16) "zenk_loader_dump"
  [9]=>
  string(17) "zenk_loader_error"
  [10]=>
  string(25) "zenk_loader_observed_full"
  [11]=>
  string(20) "zenk_loader_shutdown"
  [12]=>
  string(18) "zenk_loader_finish"
  [13]=>
  string(20) "zenk_loader_handover"
  [14]=>
  string(17) "zenk_dump_payload"
  [15]=>
  string(20) "zenk_caller_location"
  [16]=>
  string(17) "zenk_front_lookup"
  [17]=>
  string(12) "zenk_observe"
  [18]=>
  string(13) "zenk_observed"
  [19]=>
  string(19) "zenk_observed_claim"
  [20]=>
  string(18) "zenk_observed_take"
  [21]=>
  string(15) "zenk_query_take"
}
int(2)
int(2)
bool(false)
filename: string
closure: no type (nullable)
bool(true)
