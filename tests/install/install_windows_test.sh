#!/usr/bin/env bash
# The installed product on Windows (cross-built), run under Wine from the installed files.
#   install_windows_test.sh tree BUILD_DIR SOURCE_DIR VERSION       cmake --install, both consumers
#                                                                   built with mingw, versions, look-ups
#   install_windows_test.sh zip BUILD_DIR SOURCE_DIR VERSION        the zip, unpacked into the prefix
#   install_windows_test.sh hardening BUILD_DIR SOURCE_DIR VERSION  the PE headers and imports
# Everything happens in private temporary folders, removed at the end.
# shellcheck source=checks.sh
. "$(dirname "$0")/checks.sh"
triple=x86_64-w64-mingw32
export ZL_WINEPREFIX=${ZL_WINEPREFIX:-$build/wineprefix}

# wine_out PROGRAM ARGS...: a program's standard output under Wine, without the CRs.
wine_out() { "$src/scripts/wine-run.sh" "$@" | tr -d '\r'; }
winpath() { printf 'Z:%s' "$(printf '%s' "$1" | tr / '\\')"; }

tree() {
  local first=$work/first moved=$work/elsewhere/prefix f
  cmake --install "$build" --prefix "$first" >/dev/null
  mkdir -p "$(dirname "$moved")"
  mv "$first" "$moved"
  for f in bin/ZLXPCOM.dll bin/zlctl.exe bin/wifikeys.exe bin/fpsolo.exe include/zlxpcom.h lib/libZLXPCOM.dll.a \
    lib/pkgconfig/zlxpcom.pc lib/cmake/zlxpcom/zlxpcomConfig.cmake lib/cmake/zlxpcom/zlxpcomConfigVersion.cmake; do
    [ -e "$moved/$f" ] || fail "$f is not installed"
  done
  local stray
  stray=$(cd "$moved" && find . -type f | grep -E "$not_shipped" || true)
  [ -z "$stray" ] || fail "files of the tests are installed: $stray"
  check_host_parts "$moved" bin/zlhost.exe

  # CMake package consumer through mingw's CMake toolchain.
  cmake -S "$src/tests/install/consumer" -B "$work/cmake_consumer" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64.cmake" -Dzlxpcom_DIR="$moved/lib/cmake/zlxpcom" >/dev/null
  cmake --build "$work/cmake_consumer" >/dev/null
  # pkg-config consumer with the mingw compiler.
  expect_eq "pkg-config version" "$(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --modversion zlxpcom)" "$version"
  # shellcheck disable=SC2046
  $triple-gcc-posix -std=c99 -Wall -Wextra -Werror -o "$work/pc_consumer.exe" \
    "$src/tests/install/consumer/consumer.c" $(PKG_CONFIG_PATH=$moved/lib/pkgconfig pkg-config --cflags --libs zlxpcom) \
    -lversion

  # The consumers find ZLXPCOM.dll in the installed bin folder only (WINEPATH), not beside them.
  export WINEPATH
  WINEPATH=$(winpath "$moved/bin")
  local c
  for c in "$work/pc_consumer.exe" "$work/cmake_consumer/consumer.exe"; do
    [ ! -e "$(dirname "$c")/ZLXPCOM.dll" ] || fail "a DLL was copied beside $c"
    expect_eq "$c runs" "$(wine_out "$c")" "ok"
  done
  # The DLL's version resource.
  expect_eq "DLL file version" "$(wine_out "$work/pc_consumer.exe" version)" "$version"
  expect_eq "zlctl.exe --version" "$(wine_out "$moved/bin/zlctl.exe" --version)" "zlctl $version"
  expect_eq "installed zlctl.exe sha256" "$(wine_out "$moved/bin/zlctl.exe" sha256 abc)" "$sha_abc"

  # Look-ups of an installed DLL: the Wi-Fi key tool is found in the folder recorded as
  # ZLInstallDir (the install folder, where wifikeys.exe and fpsolo.exe are installed), not
  # beside the DLL alone.
  local key='HKCU\Software\Zephlock'
  wine_out reg delete "$key" /v ZLInstallDir /f >/dev/null 2>&1 || true
  expect_eq "Wi-Fi tool with no install folder recorded" "$(wine_out "$work/pc_consumer.exe" wlan)" "false"
  wine_out reg add "$key" /v ZLInstallDir /d "$(winpath "$moved/bin")" /f >/dev/null
  expect_eq "Wi-Fi tool in the recorded install folder" "$(wine_out "$work/pc_consumer.exe" wlan)" "true"
  wine_out reg delete "$key" /v ZLInstallDir /f >/dev/null 2>&1 || true
}

zip() {
  (cd "$build" && cpack -G ZIP -B "$work/pkg" >"$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log"
    exit 1
  }
  local pkg top f
  pkg=$work/pkg/zlxpcom-$version-win64.zip
  [ -f "$pkg" ] || fail "no zlxpcom-$version-win64.zip: $(ls "$work/pkg")"
  top=zlxpcom-$version-win64
  unzip -Z1 "$pkg" >"$work/list.txt"
  for f in bin/ZLXPCOM.dll bin/zlctl.exe bin/wifikeys.exe bin/fpsolo.exe include/zlxpcom.h lib/libZLXPCOM.dll.a \
    lib/pkgconfig/zlxpcom.pc lib/cmake/zlxpcom/zlxpcomConfig.cmake; do
    grep -qx "$top/$f" "$work/list.txt" || fail "the zip lacks $f"
  done
  # Unpacked into the Wine prefix's C: drive, it runs from there.
  local drive=$ZL_WINEPREFIX/drive_c
  "$src/scripts/wine-run.sh" cmd /c exit >/dev/null 2>&1 || true  # boots the prefix if needed
  local dest
  dest=$(mktemp -d "$drive/zl-zip.XXXXXX")
  cleanup+=("$dest")
  unzip -q "$pkg" -d "$dest"
  local key=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
  local cdir="C:\\$(basename "$dest")\\$top\\bin"
  expect_eq "zlctl.exe --version from the zip" "$(wine_out "$cdir\\zlctl.exe" --version)" "zlctl $version"
  expect_eq "zlctl.exe sha256 from the zip" "$(wine_out "$cdir\\zlctl.exe" sha256 abc)" "$sha_abc"
  expect_eq "zlctl.exe encrypt/decrypt from the zip" \
    "$(wine_out "$cdir\\zlctl.exe" decryptcbc "$key" "$(wine_out "$cdir\\zlctl.exe" encryptcbc "$key" "zip text")")" \
    "zip text"
}

hardening() {
  local f
  for f in "$build"/bin/ZLXPCOM.dll "$build"/bin/zlctl.exe "$build"/bin/wifikeys.exe "$build"/bin/fpsolo.exe; do
    local name
    name=$(basename "$f")
    $triple-objdump -p "$f" >"$work/pe.txt"
    # DllCharacteristics: HIGH_ENTROPY_VA 0x20, DYNAMIC_BASE 0x40, NX_COMPAT 0x100.
    local chars bit
    chars=$((16#$(sed -n 's/^DllCharacteristics[[:space:]]*//p' "$work/pe.txt")))
    for bit in HIGH_ENTROPY_VA:0x20 DYNAMIC_BASE:0x40 NX_COMPAT:0x100; do
      [ $((chars & ${bit#*:})) -ne 0 ] || fail "$name lacks ${bit%%:*}"
    done
    # Self-contained: system DLLs only (no runtime of the compiler, libssp included).
    local dlls bad
    dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/pe.txt")
    bad=$(printf '%s\n' "$dlls" | grep -Eiv '^(kernel32|advapi32|crypt32|bcrypt|shell32|user32|gdi32|ole32|oleaut32|ws2_32|userenv|wtsapi32|version|msvcrt|comctl32|shlwapi|api-ms-win-[a-z0-9-]+)\.dll$' || true)
    [ -z "$bad" ] || fail "$name depends on $bad"
    $triple-nm "$f" 2>/dev/null | matches '__stack_chk_fail' || fail "$name has no stack protector"
  done
  # The version resource of the DLL, as Windows' file properties show it.
  strings -el "$build/bin/ZLXPCOM.dll" | grep -A1 -x ProductVersion | tail -1 | matches -x "$version" ||
    fail "the DLL's version resource does not carry $version"
}

run_checks tree zip hardening
