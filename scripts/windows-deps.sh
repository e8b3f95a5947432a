#!/usr/bin/env bash
# Builds the libraries the Windows build links with, from Debian's own source packages,
# with the mingw-w64 toolchain: libcurl on Windows' own TLS (Schannel), protobuf as a
# static library, and GoogleTest from the packaged sources. Boost is header-only for us:
# the prefix gets a folder holding Debian's Boost headers and nothing else, so that no
# Linux system header can leak into a Windows build.
#
# The prefix lives outside the clone and is reused while it was built by this very
# script and toolchain: SC2V_WINDOWS_DEPS, or the per-user cache folder by default.
# Needs root only the first time, to add source entries to apt and fetch the sources. One
# build at a time: a second clone's run waits for the first's, then uses what it built.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
toolchain="$here/cmake/mingw-w64.cmake"

prefix="${SC2V_WINDOWS_DEPS:-${XDG_CACHE_HOME:-$HOME/.cache}/sc2-versus/windows-deps}"
key="$(cat "$0" "$toolchain" | sha256sum | cut -c1-16)"
stamp="$prefix/.built-by"
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.lock"
flock 9
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ]; then
  echo "windows-deps: using $prefix"
  exit 0
fi

curl_version=7.88.1
protobuf_version=3.21.12

echo "windows-deps: building into $prefix (takes several minutes)"
rm -rf "$prefix"
work="$prefix.work"
rm -rf "$work"
mkdir -p "$work" "$prefix"

# apt can fetch source packages only with deb-src entries. Derive them from the machine's
# own binary entries (same archives, suites, components and keys), in a file of our own.
add_source_entries() {
  local list=/etc/apt/sources.list.d/sc2v-deb-src.sources
  local wanted
  wanted="$(
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && [ "$f" != "$list" ] || continue
      awk 'BEGIN { RS = ""; ORS = "\n\n" }
           /(^|\n)Types:[^\n]*(^|[ \t])deb([ \t]|\n|$)/ {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$f"
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
      [ -f "$f" ] || continue
      sed -n -E 's/^[[:space:]]*deb[[:space:]]+(\[([^]]*)\][[:space:]]+)?([^[:space:]]+)[[:space:]]+([^[:space:]]+)[[:space:]]+(.*)$/Types: deb-src\nURIs: \3\nSuites: \4\nComponents: \5\n/p' "$f"
    done
  )"
  if [ -z "$wanted" ]; then
    echo "windows-deps: apt has no package sources to derive source entries from" >&2
    exit 1
  fi
  if [ ! -f "$list" ] || [ "$(cat "$list")" != "$wanted" ]; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "windows-deps: run this once as root: apt needs source entries to fetch curl and protobuf" >&2
      exit 1
    fi
    printf '%s\n' "$wanted" >"$list"
    apt-get update -qq
  elif ! apt-cache showsrc curl 2>/dev/null | grep -q '^Package: curl'; then
    [ "$(id -u)" -eq 0 ] && apt-get update -qq
  fi
}
add_source_entries

fetch_source() { # package version -> prints the unpacked folder
  local package="$1" version="$2"
  (cd "$work" && apt-get source -qq "$package" >/dev/null 2>&1) || {
    echo "windows-deps: could not fetch the source of $package" >&2
    exit 1
  }
  local dir="$work/$package-$version"
  if [ ! -d "$dir" ]; then
    echo "windows-deps: expected $package $version (Debian 12's), got: $(cd "$work" && ls -d "$package"-*/)" >&2
    exit 1
  fi
  printf '%s\n' "$dir"
}

# The sources' folder is built into the libraries (their file names in messages and
# assertions): it is mapped to one that is the same for every builder, so that the program
# linked with them is the same bytes whoever builds it, wherever their home folder is.
same_for_everyone=/usr/src/sc2-versus-windows-deps
path_map="-ffile-prefix-map=$work=$same_for_everyone"

cross_build() { # source folder, build folder, extra cmake arguments...
  local src="$1" build="$2"
  shift 2
  cmake -S "$src" -B "$build" -G Ninja -Wno-dev \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$path_map" -DCMAKE_CXX_FLAGS="$path_map" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@" >"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; exit 1; }
  nice cmake --build "$build" -j "$(nproc)" >>"$build.log" 2>&1 ||
    { tail -n 40 "$build.log" >&2; exit 1; }
  cmake --install "$build" >>"$build.log" 2>&1 || { tail -n 40 "$build.log" >&2; exit 1; }
}

export SC2V_WINDOWS_DEPS="$prefix"

curl_src="$(fetch_source curl "$curl_version")"
# No CA bundle path of the build machine is baked in: the program hands curl its own
# trusted roots as a blob, which Schannel honours.
cross_build "$curl_src" "$work/curl-build" \
  -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none \
  -DHTTP_ONLY=ON -DCURL_DISABLE_LDAP=ON -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
  -DUSE_LIBIDN2=OFF -DUSE_NGHTTP2=OFF -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
  -DBUILD_CURL_EXE=OFF -DENABLE_MANUAL=OFF
echo "windows-deps: curl $curl_version built"

protobuf_src="$(fetch_source protobuf "$protobuf_version")"
cross_build "$protobuf_src" "$work/protobuf-build" \
  -Dprotobuf_BUILD_TESTS=OFF -Dprotobuf_BUILD_PROTOC_BINARIES=OFF -Dprotobuf_BUILD_EXAMPLES=OFF \
  -Dprotobuf_WITH_ZLIB=OFF -Dprotobuf_BUILD_SHARED_LIBS=OFF
echo "windows-deps: protobuf $protobuf_version built"

cross_build /usr/src/googletest "$work/googletest-build" -DBUILD_GMOCK=ON -Dgtest_disable_pthreads=ON
echo "windows-deps: GoogleTest built"

# No library may hold the folder it was built in.
if grep -rlF "$work" "$prefix/lib" >&2; then
  echo "windows-deps: the libraries above hold the build folder $work" >&2
  exit 1
fi

mkdir -p "$prefix/include"
ln -s /usr/include/boost "$prefix/include/boost"

rm -rf "$work"
printf '%s\n' "$key" >"$stamp"
echo "windows-deps: done, $prefix"
