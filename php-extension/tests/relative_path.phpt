--TEST--
A relative or linked registration names the file it resolves to
--FILE--
<?php
$dir = __DIR__ . '/fx-relative';
@mkdir("$dir/sub", 0777, true);
$target = "$dir/target.php";
file_put_contents($target, "<?php\nreturn 'value';\n");
$wrap = fn ($label) => fn ($value) => "$label($value)";

chdir($dir);
zenk_inject_cb('target.php', $wrap('relative'));
var_dump(include $target);

zenk_inject_cb('./sub/../target.php', $wrap('dotted'));
var_dump(include $target);

// Relative names resolve against the working directory at registration time.
chdir("$dir/sub");
zenk_inject_cb('target.php', $wrap('other folder'));
var_dump(include $target);
chdir($dir);

echo "-- symbolic links\n";
symlink($target, "$dir/link.php");
zenk_inject_cb("$dir/link.php", $wrap('registered link'));
var_dump(include $target);

zenk_inject_cb($target, $wrap('included link'));
var_dump(include "$dir/link.php");
--EXPECT--
string(15) "relative(value)"
string(13) "dotted(value)"
string(5) "value"
-- symbolic links
string(22) "registered link(value)"
string(20) "included link(value)"
