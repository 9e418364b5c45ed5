<?php
// The request's server values for the dump loader, on servers that do not hand them
// over as FastCGI parameters. Kept apart from the loader: PHP builds $_SERVER for every
// request of a script that mentions it.
return $_SERVER;
