# What scripts/setup and scripts/windows share: installing Debian packages,
# the machine's own Debian mirror, and Debian source packages fetched and
# checked. Sourced; $me names the script in its messages.

need_root() {
  [ "$(id -u)" -eq 0 ] && return 0
  if command -v sudo >/dev/null 2>&1; then
    echo "$me: installing packages needs root; asking sudo" >&2
    exec sudo "$0" "$@"
  fi
  echo "$me: installing packages needs root; run: su -c $0" >&2
  exit 1
}

# Installs those of the packages the machine lacks.
install_packages() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  need_root
  echo "$me: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
}

# The first Debian archive URI of the machine's own apt configuration (not the
# security archive). Only the URI is reused; no host name lives in this file.
debian_mirror_uri() {
  local uri
  uri=$(grep -hE '^\s*URIs:' /etc/apt/sources.list.d/*.sources 2>/dev/null \
        | awk '{for (i = 2; i <= NF; i++) print $i}' | grep -v -- '-security' | head -n 1 || true)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; break } }' \
          /etc/apt/sources.list | grep -v -- '-security' | head -n 1 || true)
  fi
  [ -n "$uri" ] || { echo "$me: no Debian archive URI found in the apt configuration" >&2; exit 1; }
  echo "${uri%/}"
}

# Refuses a file whose SHA-256 is not the one pinned.
verify_sha256() {
  local file=$1 want=$2 got
  got=$(sha256sum "$file" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    echo "$me: $(basename "$file") has SHA-256 $got, expected $want; refusing to build it." >&2
    echo "$me: delete $(dirname "$file") and run $me again, or check the mirror." >&2
    exit 1
  fi
}

# Downloads a Debian source package of a suite into dir, through an apt
# configuration of its own (under apt_dir) that reads the machine's mirror.
# The mirror may not serve the .dsc; the files named after the package are
# checked by the caller, so apt's complaint is only shown when they are
# missing.
download_debian_source() {
  local dir=$1 apt_dir=$2 suite=$3 package=$4; shift 4
  mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/etc/parts" "$dir"
  : > "$apt_dir/etc/sources.list"
  cat > "$apt_dir/etc/parts/$suite-src.sources" <<SRC
Types: deb-src
URIs: $(debian_mirror_uri)
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  local opts=(-o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
              -o "Dir::Etc::SourceList=$apt_dir/etc/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/etc/parts"
              -o "Dir::Etc::Preferences=/dev/null" -o "Dir::Etc::PreferencesParts=/dev/null"
              -o "APT::Sandbox::User=root")
  local log="$dir/download.log"
  { apt-get "${opts[@]}" -q update && (cd "$dir" && apt-get "${opts[@]}" source --download-only "$package"); } >"$log" 2>&1 || true
  local file
  for file in "$@"; do
    [ -f "$dir/$file" ] || { cat "$log" >&2; echo "$me: could not download $file" >&2; exit 1; }
  done
  echo "$me: downloaded Debian's $package source package ($suite)"
}
