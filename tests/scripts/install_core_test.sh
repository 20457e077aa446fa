#!/usr/bin/env bash
# scripts/install-core with no Go or a Go older than sing-box's go.mod asks for: a clear message
# and exit 1 before any Go command runs; with a new enough Go it goes on to build. A cached core
# (this machine's, or the Windows one by its build record) is kept only when it is the pinned
# version with exactly the pinned build tags; any other is built again.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
source "$ROOT/tests/scripts/checks.sh"
source "$ROOT/scripts/core-version.sh"

# A stand-in "go" that reports version $FAKE_GO_VERSION, answers "version -m FILE" with FILE.info
# (a binary's build record) and records any other command.
mkdir -p "$WORK/bin"
cat >"$WORK/bin/go" <<'GO'
#!/bin/sh
if [ "$1 $2" = "env GOVERSION" ]; then echo "$FAKE_GO_VERSION"; exit 0; fi
if [ "$1 $2" = "env GOMODCACHE" ]; then echo "$FAKE_GO_MODCACHE"; exit 0; fi
if [ "$1 $2" = "version -m" ] && [ -f "$3.info" ]; then cat "$3.info"; exit 0; fi
echo "fake go ran: $*" >&2
exit 3
GO
chmod +x "$WORK/bin/go"

run() { # run <PATH> <go version>: output and status of install-core --native, with an empty cache
  local status=0 out
  out=$(PATH=$1 FAKE_GO_VERSION=$2 NIMBREL_CORE_CACHE=$WORK/cache "$ROOT/scripts/install-core" --native 2>&1) ||
    status=$?
  printf '%s\n%s' "$status" "$out"
}

while IFS='|' read -r version expect; do
  result=$(run "$WORK/bin:/usr/bin:/bin" "$version")
  status=$(head -1 <<<"$result")
  if [ "$expect" = old ]; then
    check "$version: exit 1" [ "$status" = 1 ]
    check "$version: says which Go it needs and what it found" \
      grep -q "needs Go 1.25.5 or newer; .*is $version" <<<"$result"
    check "$version: no Go command ran" bash -c '! grep -q "fake go ran" <<<"$0"' "$result"
  else
    check "$version: accepted, goes on to build" grep -q "fake go ran: install" <<<"$result"
  fi
done <<'CASES'
go1.19.8|old
go1.23.1|old
go1.24.11|old
go1.25|old
go1.25.4|old
devel go1.24-6d6e2b3 Fri Mar 1 2024|old
go1.25.5|new
go1.25.10|new
go1.26|new
go2.0.0|new
CASES

if PATH=/usr/bin:/bin command -v go >/dev/null; then
  echo "  skip  no Go on PATH: this machine has go in /usr/bin or /bin"
else
  result=$(run /usr/bin:/bin "")
  check "no go: exit 1" [ "$(head -1 <<<"$result")" = 1 ]
  check "no go: says so" grep -q 'needs Go 1.25.5 or newer, and there is no "go" on PATH' <<<"$result"
fi

# A cache holding a core of this machine and a Windows one, each of a version, tag set and linker
# flags; this machine's answers "version" as sing-box does, both have a build record.
fill_cache() { # fill_cache <dir> <native version> <native tags> <windows version> <windows tags>
  #                     <native ldflags> <windows ldflags>
  local dir=$1/v$NIMBREL_CORE_VERSION
  mkdir -p "$dir/windows-amd64"
  printf '#!/bin/sh\nprintf "sing-box version %s\\n\\nEnvironment: go1.26.8 linux/amd64\\nTags: %s\\nCGO: enabled\\n"\n' \
    "$2" "$3" >"$dir/sing-box"
  chmod +x "$dir/sing-box"
  record "$dir/sing-box" "$2" "$3" linux "$6" >"$dir/sing-box.info"
  for f in sing-box.exe LICENSE THIRD-PARTY.txt "sing-box-v$NIMBREL_CORE_VERSION-source.zip"; do
    echo x >"$dir/windows-amd64/$f"
  done
  record "$dir/windows-amd64/sing-box.exe" "$4" "$5" windows "$7" >"$dir/windows-amd64/sing-box.exe.info"
}
record() { # record <binary> <version> <tags> <goos> <ldflags>: a build record as "go version -m" prints it
  printf '%s: go1.26.8\n\tpath\t%s/cmd/sing-box\n\tmod\t%s\tv%s\th1:x=\n' "$1" "$NIMBREL_CORE_MODULE" \
    "$NIMBREL_CORE_MODULE" "$2"
  printf '\tbuild\t-ldflags="%s"\n\tbuild\t-tags=%s\n\tbuild\tGOOS=%s\n\tbuild\tGOARCH=amd64\n' "$5" "$3" "$4"
}

tags=$NIMBREL_CORE_TAGS
version=$NIMBREL_CORE_VERSION
flags=$NIMBREL_CORE_LDFLAGS
others=${tags/with_gvisor,/}
old_flags="-X $NIMBREL_CORE_MODULE/constant.Version=$version -checklinkname=0"
# Each case: what is cached | native version | native tags | Windows version | Windows tags |
# native linker flags | Windows linker flags | install-core's arguments | what it must do ("keeps"
# both, or "builds" a core again).
while IFS='|' read -r what nv nt wv wt nf wf args expect; do
  rm -rf "$WORK/cache"
  fill_cache "$WORK/cache" "$nv" "$nt" "$wv" "$wt" "$nf" "$wf"
  status=0
  out=$(PATH=$WORK/bin:/usr/bin:/bin FAKE_GO_VERSION=go1.26.8 FAKE_GO_MODCACHE=$WORK/modcache \
    NIMBREL_CORE_CACHE=$WORK/cache "$ROOT/scripts/install-core" $args 2>&1) || status=$?
  if [ "$expect" = keeps ]; then
    check "$what: kept, exit 0" [ "$status" = 0 ]
    check "$what: no Go build ran" bash -c '! grep -q "fake go ran" <<<"$0"' "$out"
  else
    check "$what: built again with -tags $tags and the pinned linker flags" \
      grep -qF "fake go ran: install -tags $tags -ldflags=$flags " <<<"$out"
  fi
done <<CASES
both cores current|$version|$tags|$version|$tags|$flags|$flags||keeps
this machine's core with the controller API only|$version|with_clash_api|$version|$tags|$flags|$flags|--native|builds
this machine's core without gVisor|$version|$others|$version|$tags|$flags|$flags|--native|builds
this machine's core with one tag more|$version|$tags,with_wireguard|$version|$tags|$flags|$flags|--native|builds
this machine's core of another version|1.12.25|$tags|$version|$tags|$flags|$flags|--native|builds
this machine's core with the linker flags of before|$version|$tags|$version|$tags|$old_flags|$flags|--native|builds
the Windows core with the linker flags of before|$version|$tags|$version|$tags|$flags|$old_flags||builds
the Windows core with the controller API only|$version|$tags|$version|with_clash_api|$flags|$flags||builds
the Windows core without gVisor|$version|$tags|$version|$others|$flags|$flags||builds
the Windows core of another version|$version|$tags|1.12.25|$tags|$flags|$flags||builds
CASES

checks_done install-core
echo "install-core: PASS"
