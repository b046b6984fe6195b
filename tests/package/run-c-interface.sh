#!/usr/bin/env bash
# The kit's C interface from the outside: installs the built project into a temporary prefix and
# uses only what was installed there.
#
# Usage: run-c-interface.sh CHECK BUILD_DIR CMAKE C_COMPILER CLANG PYTHON [EXTRA_FLAGS]
#   CHECK is one of
#     c        the C99 host program (-std=c99 -Wall -Wextra -pedantic -Werror), built with EXTRA_FLAGS
#     leaks    the same program under AddressSanitizer's leak checker
#     python   the same round trip from Python through ctypes
#     module   clang imports the header as a module through the installed module.modulemap
#     symbols  the shared library exports the vocora_kit_ functions and nothing else
set -euo pipefail
check="$1" build="$2" cmake="$3" cc="$4" clang="$5" python="$6" flags="${7:-}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "run-c-interface: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null
library="$(find "$prefix" -name libvocora_kit.so -print -quit)"
[ -n "$library" ] || fail "no libvocora_kit.so installed"
libdir="$(dirname "$library")"
[ -f "$prefix/include/VocoraMCPKit/capi/vocora_kit.h" ] || fail "no vocora_kit.h installed"
[ -f "$prefix/include/VocoraMCPKit/module.modulemap" ] || fail "no module.modulemap installed"

# Every data location lies in a fresh home.
export HOME="$work/home"
unset XDG_DATA_HOME
mkdir -p "$HOME" "$work/run"

build_host() {  # build_host OUTPUT EXTRA_FLAGS...
  local output="$1"
  shift
  "$cc" -std=c99 -Wall -Wextra -pedantic -Werror -pthread "$@" -I"$prefix/include" "$here/c-interface/host.c" \
    -o "$output" -L"$libdir" -lvocora_kit -Wl,-rpath,"$libdir"
}

case "$check" in
  c)
    # shellcheck disable=SC2086  # the extra flags are a list
    build_host "$work/host" $flags
    "$work/host" "$prefix/bin/VocoraMCP" "$work/run"
    ;;
  leaks)
    # The library is not instrumented; the leak checker still sees every allocation it makes.
    build_host "$work/host" -fsanitize=address -fno-omit-frame-pointer
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 "$work/host" "$prefix/bin/VocoraMCP" "$work/run"
    ;;
  python)
    preload=""
    if [ -n "$flags" ]; then
      # A library built with the sanitizers needs their runtimes loaded before the interpreter:
      # clang's one runtime holds both, GCC has one each.
      if "$cc" --version | grep -q clang; then
        preload="$("$cc" -print-file-name="libclang_rt.asan-$(uname -m).so")"
      else
        preload="$("$cc" -print-file-name=libasan.so):$("$cc" -print-file-name=libubsan.so)"
      fi
    fi
    LD_PRELOAD="$preload" ASAN_OPTIONS=detect_leaks=0 "$python" "$here/c-interface/host.py" "$library" \
      "$prefix/bin/VocoraMCP" "$work/run"
    ;;
  module)
    # The installed module map makes the header a module: named explicitly, found through the
    # include path alone, and imported from Objective-C. -Rmodule-build reports each module built.
    cache="$work/module-cache"
    for source in import_explicit.c import_implicit.c import.m; do
      "$clang" -fmodules -fmodules-cache-path="$cache" -Rmodule-build -Wall -Werror -I"$prefix/include" \
        -fmodule-map-file="$prefix/include/VocoraMCPKit/module.modulemap" \
        -c "$here/c-interface/$source" -o "$work/$source.o" 2>"$work/$source.log" ||
        { cat "$work/$source.log"; fail "$source does not compile as a module user"; }
      rm -rf "$cache"  # so that every file builds the module afresh and says so
    done
    for source in import_explicit.c import_implicit.c import.m; do
      grep -q "building module 'VocoraMCPKit'" "$work/$source.log" ||
        fail "$source did not import the module: $(cat "$work/$source.log")"
    done
    # The implicit one needs no -fmodule-map-file: the include path leads to the module map.
    "$clang" -fmodules -fmodules-cache-path="$cache" -Rmodule-build -Werror -I"$prefix/include" \
      -c "$here/c-interface/import_implicit.c" -o "$work/implicit.o" 2>"$work/implicit.log"
    grep -q "building module 'VocoraMCPKit'" "$work/implicit.log" || fail "the include path alone did not find the module"
    # shellcheck disable=SC2086
    "$cc" $flags "$work/import_explicit.c.o" -o "$work/import" -L"$libdir" -lvocora_kit -Wl,-rpath,"$libdir"
    [ "$("$work/import")" = "$HOME/.local/share/OlvaneFennicLorrow/MCP/v1" ] || fail "the module's program answered $("$work/import")"
    ;;
  symbols)
    defined="$(nm -D --defined-only "$library" | awk '{print $NF}' | sed 's/@.*//')"
    expected="$(grep -o '^VOCORA_KIT_API [^(]*(' "$prefix/include/VocoraMCPKit/capi/vocora_kit.h" |
      sed 's/.* \**\(vocora_kit_[a-z_]*\)(/\1/' | sort)"
    [ "$(echo "$expected" | wc -l)" -ge 10 ] || fail "too few functions found in the header: $expected"
    # Besides the functions, only the name of the symbol version they belong to.
    actual="$(echo "$defined" | grep -v '^VOCORA_KIT_1$' | sort)"
    [ "$actual" = "$expected" ] || fail "the library exports
$actual
but the header declares
$expected"
    # What it needs from elsewhere comes from the C and C++ runtimes and the system libraries.
    needed="$(readelf -d "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')"
    for lib in $needed; do
      case "$lib" in
        libc.so.* | libm.so.* | libstdc++.so.* | libgcc_s.so.* | ld-linux*.so.* | libcrypto.so.* | libicu*.so.* | \
          libsimdjson.so.* | libasan.so.* | libubsan.so.* | libpthread.so.*) ;;
        *) fail "the library needs $lib" ;;
      esac
    done
    echo "run-c-interface: libvocora_kit exports only $(echo "$expected" | wc -l) vocora_kit_ functions; needs $needed"
    ;;
  *)
    fail "unknown check $check"
    ;;
esac
