# Zenk's shipped Node version manager: a small nvm-compatible shell function.
#
# It is sourced from the user's shell start-up file and keeps Node releases in
# $NVM_DIR/versions/node/<vX.Y.Z>/, downloading them from $NVM_NODEJS_ORG_MIRROR
# (default https://nodejs.org/dist) and checking each tarball against the mirror's
# SHASUMS256.txt. Commands: install <major|--lts>, ls [node], version <major>,
# version-remote <major|--lts>, alias default <version>, use <version>, current.
# Works in bash and zsh.

if [ -z "${NVM_DIR-}" ]; then
  NVM_DIR="$HOME/.nvm"
fi
export NVM_DIR

nvm_mirror() {
  local m="${NVM_NODEJS_ORG_MIRROR:-https://nodejs.org/dist}"
  printf '%s' "${m%/}"
}

nvm_arch() {
  case "$(uname -m)" in
    x86_64|amd64) printf 'x64' ;;
    aarch64|arm64) printf 'arm64' ;;
    armv7l) printf 'armv7l' ;;
    *) uname -m ;;
  esac
}

nvm_os() {
  case "$(uname -s)" in
    Darwin) printf 'darwin' ;;
    *) printf 'linux' ;;
  esac
}

nvm_fetch() {
  # nvm_fetch URL [OUTPUT]: to stdout, or into OUTPUT.
  if command -v curl >/dev/null 2>&1; then
    if [ -n "${2-}" ]; then curl -fsSL -o "$2" "$1"; else curl -fsSL "$1"; fi
  elif command -v wget >/dev/null 2>&1; then
    if [ -n "${2-}" ]; then wget -q -O "$2" "$1"; else wget -q -O - "$1"; fi
  else
    echo "nvm: curl or wget is needed to download Node.js" >&2
    return 1
  fi
}

# Lines "vX.Y.Z<TAB>lts-name-or-dash" from the mirror's index, newest first.
nvm_remote_index() {
  nvm_fetch "$(nvm_mirror)/index.tab" | awk -F '\t' 'NR > 1 && $1 ~ /^v[0-9]/ { print $1 "\t" $10 }' \
    | sort -t. -k1.2,1n -k2,2n -k3,3n -r
}

nvm_installed_versions() {
  [ -d "$NVM_DIR/versions/node" ] || return 0
  ls -1 "$NVM_DIR/versions/node" 2>/dev/null | grep '^v[0-9]' | sort -t. -k1.2,1n -k2,2n -k3,3n
}

# Normalises "20", "v20", "20.11", "v20.11.0" into an awk prefix test.
nvm_matches() {
  # nvm_matches PATTERN VERSION
  local p="${1#v}" v="${2#v}"
  case "$p" in
    "") return 0 ;;
    *.*.*) [ "$v" = "$p" ] ;;
    *) case "$v" in "$p".*) return 0 ;; *) return 1 ;; esac ;;
  esac
}

nvm_version_remote() {
  local pattern="${1-}" line version lts
  if [ -z "$pattern" ] || [ "$pattern" = "node" ]; then pattern=""; fi
  nvm_remote_index > "${TMPDIR:-/tmp}/.nvm-index.$$" 2>/dev/null || { rm -f "${TMPDIR:-/tmp}/.nvm-index.$$"; echo "N/A"; return 3; }
  while IFS="$(printf '\t')" read -r version lts; do
    if [ "$pattern" = "--lts" ] || [ "$pattern" = "lts/*" ]; then
      if [ -n "$lts" ] && [ "$lts" != "-" ]; then echo "$version"; rm -f "${TMPDIR:-/tmp}/.nvm-index.$$"; return 0; fi
    elif nvm_matches "$pattern" "$version"; then
      echo "$version"; rm -f "${TMPDIR:-/tmp}/.nvm-index.$$"; return 0
    fi
  done < "${TMPDIR:-/tmp}/.nvm-index.$$"
  rm -f "${TMPDIR:-/tmp}/.nvm-index.$$"
  echo "N/A"
  return 3
}

nvm_version_local() {
  local pattern="${1-}" found="" v
  case "$pattern" in
    default) if [ -f "$NVM_DIR/alias/default" ]; then pattern="$(cat "$NVM_DIR/alias/default")"; else echo "N/A"; return 3; fi ;;
  esac
  # Without a local LTS table every installed release counts: the newest one wins.
  case "$pattern" in
    lts/*|node|stable) pattern="" ;;
  esac
  for v in $(nvm_installed_versions); do
    if nvm_matches "$pattern" "$v"; then found="$v"; fi
  done
  if [ -n "$found" ]; then echo "$found"; return 0; fi
  echo "N/A"
  return 3
}

nvm_current() {
  local node_path
  node_path="$(command -v node 2>/dev/null)"
  case "$node_path" in
    "$NVM_DIR"/versions/node/*) node_path="${node_path#"$NVM_DIR"/versions/node/}"; echo "${node_path%%/*}" ;;
    "") echo "none" ;;
    *) echo "system" ;;
  esac
}

nvm_use() {
  local version
  version="$(nvm_version_local "${1-}")" || { echo "N/A: version \"${1-}\" is not yet installed." >&2; return 3; }
  # Drop earlier releases from PATH (the same in bash and zsh, whatever the word splitting).
  local clean_path
  clean_path="$(printf '%s' "$PATH" | awk -v RS=: -v prefix="$NVM_DIR/versions/node/" \
    'index($0, prefix) != 1 && length($0) > 0 { printf "%s%s", sep, $0; sep = ":" }')"
  export PATH="$NVM_DIR/versions/node/$version/bin${clean_path:+:$clean_path}"
  hash -r 2>/dev/null
  local npm_version="-"
  if [ -x "$NVM_DIR/versions/node/$version/bin/npm" ]; then
    npm_version="$("$NVM_DIR/versions/node/$version/bin/npm" --version 2>/dev/null || echo -)"
  fi
  echo "Now using node $version (npm v$npm_version)"
}

nvm_install() {
  local pattern="${1-}" version
  if [ -z "$pattern" ]; then echo "nvm: version to install is missing" >&2; return 1; fi
  version="$(nvm_version_remote "$pattern")"
  if [ -z "$version" ] || [ "$version" = "N/A" ]; then
    echo "Version '$pattern' not found - try \`nvm ls-remote\` to browse available versions." >&2
    return 3
  fi
  if [ -d "$NVM_DIR/versions/node/$version" ]; then
    echo "$version is already installed."
    nvm_use "$version"
    return $?
  fi
  local name="node-$version-$(nvm_os)-$(nvm_arch)"
  local url="$(nvm_mirror)/$version/$name.tar.gz"
  local work
  work="$(mktemp -d "${TMPDIR:-/tmp}/nvm-install.XXXXXX")" || return 1
  echo "Downloading and installing node $version..."
  echo "Downloading $url..."
  if ! nvm_fetch "$url" "$work/$name.tar.gz"; then
    echo "Binary download from $url failed." >&2
    rm -rf "$work"; return 1
  fi
  local sums expected actual
  sums="$(nvm_fetch "$(nvm_mirror)/$version/SHASUMS256.txt" 2>/dev/null)"
  expected="$(printf '%s\n' "$sums" | awk -v f="$name.tar.gz" '$2 == f { print $1 }')"
  if [ -n "$expected" ]; then
    actual="$(sha256sum "$work/$name.tar.gz" 2>/dev/null | awk '{print $1}')"
    if [ "$actual" != "$expected" ]; then
      echo "Checksums do not match: '$actual' found, '$expected' expected." >&2
      rm -rf "$work"; return 1
    fi
    echo "Computing checksum with sha256sum"
    echo "Checksums matched!"
  fi
  if ! tar -xzf "$work/$name.tar.gz" -C "$work" --no-same-owner; then
    echo "Extraction of $name.tar.gz failed." >&2
    rm -rf "$work"; return 1
  fi
  if [ ! -d "$work/$name" ]; then
    echo "The archive does not hold $name." >&2
    rm -rf "$work"; return 1
  fi
  mkdir -p "$NVM_DIR/versions/node" && mv "$work/$name" "$NVM_DIR/versions/node/$version" || { rm -rf "$work"; return 1; }
  rm -rf "$work"
  if [ ! -f "$NVM_DIR/alias/default" ]; then
    mkdir -p "$NVM_DIR/alias" && printf '%s\n' "$version" > "$NVM_DIR/alias/default"
    echo "Creating default alias: default -> $version"
  fi
  nvm_use "$version"
}

nvm_ls() {
  local current default_alias default_version v
  current="$(nvm_current)"
  for v in $(nvm_installed_versions); do
    if [ "$v" = "$current" ]; then
      printf -- '->%12s *\n' "$v"
    else
      printf '%14s\n' "$v"
    fi
  done
  if [ -z "$(nvm_installed_versions)" ]; then
    printf '%14s\n' "N/A"
  fi
  if [ -f "$NVM_DIR/alias/default" ]; then
    default_alias="$(cat "$NVM_DIR/alias/default")"
    default_version="$(nvm_version_local "$default_alias")"
    printf 'default -> %s (-> %s)\n' "$default_alias" "$default_version"
  fi
}

nvm() {
  local command="${1-}"
  [ $# -gt 0 ] && shift
  case "$command" in
    install) nvm_install "$@" ;;
    use) nvm_use "$@" ;;
    ls|list)
      # "nvm ls node" lists every installed release, like "nvm ls".
      nvm_ls ;;
    current) nvm_current ;;
    version) nvm_version_local "${1-}" ;;
    version-remote) nvm_version_remote "${1-}" ;;
    alias)
      if [ "${1-}" != "default" ] || [ -z "${2-}" ]; then echo "Usage: nvm alias default <version>" >&2; return 1; fi
      local target
      target="$(nvm_version_local "$2")"
      if [ "$target" = "N/A" ]; then
        case "$2" in lts/*) ;; *) echo "! WARNING: Version '$2' does not exist." >&2 ;; esac
      fi
      mkdir -p "$NVM_DIR/alias" && printf '%s\n' "$2" > "$NVM_DIR/alias/default"
      echo "default -> $2 (-> $target)" ;;
    --version|-v) echo "0.40.1" ;;
    ""|help|--help) echo "Usage: nvm install|use|ls|current|version|version-remote|alias default <version>" ;;
    *) echo "nvm: unknown command '$command'" >&2; return 127 ;;
  esac
}

# Start shells on the default release, as the real nvm does.
if [ -f "$NVM_DIR/alias/default" ]; then
  nvm_use "$(cat "$NVM_DIR/alias/default")" >/dev/null 2>&1 || true
fi
