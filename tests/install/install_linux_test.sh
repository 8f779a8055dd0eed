#!/usr/bin/env bash
# The installed product on Linux, checked from the installed files, never from the build tree.
#   install_linux_test.sh tree BUILD_DIR SOURCE_DIR VERSION      cmake --install, both consumers,
#                                                                components, versions, look-ups
#   install_linux_test.sh hardening BUILD_DIR SOURCE_DIR VERSION the hardening of the built files
#   install_linux_test.sh deb BUILD_DIR SOURCE_DIR VERSION       the Debian package
# Everything happens in a private temporary folder, removed at the end.
# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"
major=${version%%.*}

# check_tree ROOT LIBDIR: the files of a complete install, the links, and nothing of the tests.
check_tree() {
  local root=$1 libdir=$2 f
  for f in bin/zlctl include/zlxpcom.h "$libdir/libzlxpcom.so.$version" "$libdir/libzlxpcom.so.$major" \
    "$libdir/libzlxpcom.so" "$libdir/pkgconfig/zlxpcom.pc" "$libdir/cmake/zlxpcom/zlxpcomConfig.cmake" \
    "$libdir/cmake/zlxpcom/zlxpcomConfigVersion.cmake" share/doc/zlxpcom/examples/settings.ini; do
    [ -e "$root/$f" ] || fail "$f is not installed"
  done
  expect_eq "soname link" "$(readlink "$root/$libdir/libzlxpcom.so.$major")" "libzlxpcom.so.$version"
  expect_eq "development link" "$(readlink "$root/$libdir/libzlxpcom.so")" "libzlxpcom.so.$major"
  local stray
  stray=$(cd "$root" && find . -type f -o -type l | grep -E "$not_shipped" || true)
  [ -z "$stray" ] || fail "files of the tests are installed: $stray"
  check_host_parts "$root" libexec/zlxpcom/zlhost
}

# run_lookup PROGRAM CONFIG_HOME: what the installed library answers for the Wi-Fi key tool.
run_lookup() {
  XDG_CONFIG_HOME=$2 XDG_DATA_HOME=$work/data "$1" wlan
}

tree() {
  local first=$work/first moved=$work/elsewhere/prefix
  cmake --install "$build" --prefix "$first" >/dev/null
  # Both consumers' files are relocatable: the tree is used only after it has moved.
  mkdir -p "$(dirname "$moved")"
  mv "$first" "$moved"
  check_tree "$moved" lib

  # Components: the runtime alone holds the versioned library, not the development link.
  cmake --install "$build" --prefix "$work/runtime" --component runtime >/dev/null
  [ -f "$work/runtime/lib/libzlxpcom.so.$version" ] || fail "runtime component lacks the library"
  [ -L "$work/runtime/lib/libzlxpcom.so.$major" ] || fail "runtime component lacks the soname link"
  [ ! -e "$work/runtime/lib/libzlxpcom.so" ] || fail "runtime component holds the development link"
  [ ! -e "$work/runtime/include/zlxpcom.h" ] || fail "runtime component holds the header"
  cmake --install "$build" --prefix "$work/dev" --component dev >/dev/null
  [ -L "$work/dev/lib/libzlxpcom.so" ] || fail "dev component lacks the development link"
  [ -f "$work/dev/include/zlxpcom.h" ] || fail "dev component lacks the header"

  # pkg-config consumer.
  export PKG_CONFIG_PATH=$moved/lib/pkgconfig
  expect_eq "pkg-config version" "$(pkg-config --modversion zlxpcom)" "$version"
  # shellcheck disable=SC2046
  cc -std=c99 -Wall -Wextra -Werror -o "$work/pc_consumer" "$src/tests/install/consumer/consumer.c" \
    $(pkg-config --cflags --libs zlxpcom) -Wl,-rpath,"$moved/lib"
  # CMake package consumer.
  cmake -S "$src/tests/install/consumer" -B "$work/cmake_consumer" -G Ninja -DCMAKE_PREFIX_PATH="$moved" \
    >/dev/null
  cmake --build "$work/cmake_consumer" >/dev/null
  expect_eq "CMake package version" \
    "$(sed -n 's/^set(PACKAGE_VERSION "\(.*\)")$/\1/p' "$moved/lib/cmake/zlxpcom/zlxpcomConfigVersion.cmake")" "$version"
  # A consumer of another major version must not take this package.
  if cmake -S "$src/tests/install/consumer" -B "$work/cmake_consumer_next" -G Ninja -DCMAKE_PREFIX_PATH="$moved" \
    -DZL_WANT_MAJOR=$((major + 1)) >/dev/null 2>&1; then
    fail "find_package($((major + 1))) took the $version package"
  fi

  local c
  for c in "$work/pc_consumer" "$work/cmake_consumer/consumer"; do
    expect_eq "$(basename "$(dirname "$c")")/$(basename "$c") runs" "$("$c")" "ok"
    # It runs the installed library, not the build tree's.
    local lib
    lib=$(ldd "$c" | awk '/libzlxpcom/ {print $3}')
    expect_eq "library used by $c" "$(readlink -f "$lib")" "$(readlink -f "$moved/lib/libzlxpcom.so.$version")"
  done

  # Versions: soname, file name, zlctl --version (installed, finding the installed library).
  expect_eq "soname" "$(readelf -d "$moved/lib/libzlxpcom.so.$version" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')" \
    "libzlxpcom.so.$major"
  expect_eq "zlctl --version" "$("$moved/bin/zlctl" --version)" "zlctl $version"
  expect_eq "installed zlctl's library" "$("$moved/bin/zlctl" demo | head -1)" \
    "ZLXPCOM demonstration, library $moved/bin/../lib/libzlxpcom.so.$major"
  # zlctl found through PATH (argv[0] a bare name) still finds the installed library.
  expect_eq "zlctl from PATH" "$(PATH="$moved/bin:$PATH" zlctl sha256 abc)" \
    "$sha_abc"

  # Look-ups of an installed library: the Wi-Fi key tool is found through the user's settings
  # (the installed example, its folder pointed at the tool), never beside the library.
  local config=$work/config tools=$work/desktop app
  mkdir -p "$config/Zephlock" "$tools" "$work/data" "$work/empty"
  printf '#!/bin/sh\nexit 0\n' >"$tools/wifikeys"
  chmod 755 "$tools/wifikeys"
  cp "$tools/wifikeys" "$moved/lib/wifikeys"
  cp "$tools/wifikeys" "$moved/bin/wifikeys"
  sed "s|^ZLInstallDir=/opt/zephlock\$|ZLInstallDir=$tools|" "$moved/share/doc/zlxpcom/examples/settings.ini" \
    >"$config/Zephlock/settings.ini"
  grep -qx "ZLInstallDir=$tools" "$config/Zephlock/settings.ini" || fail "the example has no [Software\\Zephlock] folder"
  chmod 700 "$config/Zephlock"
  chmod 600 "$config/Zephlock/settings.ini"
  app=$work/cmake_consumer/consumer
  expect_eq "Wi-Fi tool through the example settings" "$(run_lookup "$app" "$config")" "true"
  expect_eq "Wi-Fi tool without settings (one beside the library)" "$(run_lookup "$app" "$work/empty")" "false"
  # A settings file others may write is not read.
  chmod 666 "$config/Zephlock/settings.ini"
  expect_eq "Wi-Fi tool through a settings file others may write" "$(run_lookup "$app" "$config")" "false"
}

hardening() {
  need hardening-check
  local lib=$build/bin/libzlxpcom.so.$version prog=$build/bin/zlctl f
  for f in "$lib" "$prog"; do
    # The IBT/SHSTK property note cannot be set honestly (see below), so that one is checked here.
    hardening-check --nocfprotection "$f" >"$work/hc.txt" 2>&1 || fail "hardening-check $(basename "$f"): $(cat "$work/hc.txt")"
    # Full RELRO: a read-only segment after relocation, and every symbol bound at load.
    readelf -lW "$f" | matches GNU_RELRO || fail "$(basename "$f") has no RELRO segment"
    readelf -dW "$f" | grep -Eq 'FLAGS.*(BIND_NOW|NOW)' || fail "$(basename "$f") is not bound at load"
    readelf -dW "$f" | matches TEXTREL && fail "$(basename "$f") has text relocations"
    readelf -lW "$f" | grep GNU_STACK | matches RWE && fail "$(basename "$f") has an executable stack"
  done
  # Control-flow protection: indirect-branch targets begin with endbr64. (The linker drops the
  # IBT/SHSTK property note because Debian 12's C start files carry none; the code keeps it.)
  local fn
  for fn in "$lib zl_free" "$prog main"; do
    set -- $fn
    objdump -d --disassemble="$2" "$1" | grep -A1 "<$2>:" | matches endbr64 ||
      fail "$(basename "$1") $2 does not begin with endbr64"
  done
  readelf -sW --dyn-syms "$lib" | matches '__stack_chk_fail' || fail "the library has no stack protector"
  readelf -sW --dyn-syms "$lib" | matches -E '__[a-z]+_chk@' || fail "the library has no fortified calls"
  readelf -hW "$prog" | matches 'DYN (Position-Independent Executable' || fail "zlctl is not a PIE"
}

deb() {
  need dpkg-deb
  need lintian
  (cd "$build" && cpack -G DEB -B "$work/pkg" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
  }
  local pkg
  pkg=$(ls "$work"/pkg/zlxpcom_*.deb)
  expect_eq "package version" "$(dpkg-deb -f "$pkg" Version)" "$version"
  expect_eq "package name" "$(dpkg-deb -f "$pkg" Package)" "zlxpcom"
  local dep
  for dep in 'libc6 (>=' 'libcrypto++8' 'libtinyxml2.6.2v5' 'libstdc++6'; do
    dpkg-deb -f "$pkg" Depends | matches -F "$dep" || fail "Depends lacks $dep: $(dpkg-deb -f "$pkg" Depends)"
  done
  for dep in fprintd gnome-keyring 'opensc | softhsm2'; do
    dpkg-deb -f "$pkg" Recommends | matches -F "$dep" || fail "Recommends lacks $dep"
  done
  dpkg-deb -c "$pkg" | grep -E "$not_shipped" && fail "the package holds files of the tests"
  mkdir -p "$work/tmp"
  TMPDIR=$work/tmp lintian --fail-on error "$pkg" >"$work/lintian.txt" 2>&1 ||
    fail "lintian: $(cat "$work/lintian.txt")"

  # Install into a throwaway root with its own package database; the maintainer scripts run
  # outside it, with an ldconfig that does nothing instead of touching this machine.
  local root=$work/root shim=$work/shim
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$shim"
  touch "$root/var/lib/dpkg/status"
  printf '#!/bin/sh\nexit 0\n' >"$shim/ldconfig"
  chmod 755 "$shim/ldconfig"
  local dpkg=(env PATH="$shim:$PATH" dpkg --root="$root" --force-not-root --force-script-chrootless --force-depends)
  "${dpkg[@]}" -i "$pkg" >"$work/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$work/dpkg.log")"
  check_tree "$root/usr" lib
  expect_eq "installed zlctl --version" "$("$root/usr/bin/zlctl" --version)" "zlctl $version"
  expect_eq "installed zlctl runs the installed library" "$("$root/usr/bin/zlctl" demo | head -1)" \
    "ZLXPCOM demonstration, library $root/usr/bin/../lib/libzlxpcom.so.$major"
  expect_eq "installed zlctl sha256" "$("$root/usr/bin/zlctl" sha256 abc)" \
    "$sha_abc"
  if [ -e "$build/bin/zlhost" ]; then
    expect_eq "installed zlhost --version" \
      "$(LD_LIBRARY_PATH="$root/usr/lib" "$root/usr/libexec/zlxpcom/zlhost" --version)" "zlhost $version"
    # The manifests the installed host writes name it by its installed path and carry the version.
    local mhome=$work/mhome
    mkdir -p "$mhome"
    HOME=$mhome XDG_CONFIG_HOME=$mhome/.config LD_LIBRARY_PATH="$root/usr/lib" \
      "$root/usr/libexec/zlxpcom/zlhost" --install >/dev/null || fail "installed zlhost --install"
    local m=$mhome/.config/chromium/NativeMessagingHosts/org.zephlock.zlxpcom.json
    matches -F "\"path\": \"$root/usr/libexec/zlxpcom/zlhost\"" "$m" || fail "the manifest does not name the installed host"
    matches -F "ZLXPCOM $version" "$m" || fail "the manifest does not carry the version $version"
    rm -rf "$mhome"
  fi
  dpkg-deb -I "$pkg" triggers 2>/dev/null | matches -x 'activate-noawait ldconfig' ||
    fail "the package does not activate the loader cache's trigger"
  "${dpkg[@]}" -P zlxpcom >"$work/dpkg.log" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg.log")"
  local left
  left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/lib/dpkg*')
  [ -z "$left" ] || fail "files left after removal: $left"
}

run_checks tree hardening deb
