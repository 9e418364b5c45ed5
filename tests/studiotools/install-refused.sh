#!/bin/sh
# install-refused.sh CMAKE BUILD: `cmake --install` of the test build BUILD must fail,
# say that it is a test build, and leave the prefix empty.
cmake=$1
build=$2
prefix=$TMPDIR/install-prefix
if out=$("$cmake" --install "$build" --prefix "$prefix" 2>&1); then
  echo "a test build was installed:"; echo "$out"; exit 1
fi
# CMake wraps the message: its words are compared with the line ends taken out.
case $(printf '%s' "$out" | tr -s ' \n' '  ') in
  *"This is a test build"*"is never installed"*) ;;
  *) echo "the install failed without saying why:"; echo "$out"; exit 1 ;;
esac
if [ -n "$(find "$prefix" -mindepth 1 2>/dev/null | head -1)" ]; then
  echo "files were laid out before the refusal:"; find "$prefix"; exit 1
fi
echo "refused: $out"
