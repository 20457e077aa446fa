# The pinned proxy core; sourced by the scripts that install or find it.
NIMBREL_CORE_VERSION=1.14.1
NIMBREL_CORE_MODULE=github.com/sagernet/sing-box
# The core's build tags, in sing-box's own order; every build of it (this machine, Windows, the
# Debian package) uses exactly these. QUIC carries Hysteria2 and TUIC, uTLS the REALITY handshake
# and the TLS fingerprints, gVisor the gvisor and mixed TUN stacks, the Clash API the controller
# that connect and status talk to.
NIMBREL_CORE_TAGS=with_gvisor,with_quic,with_utls,with_clash_api
# The linker flags of every build: the core's version, and those its release/LDFLAGS asks every
# build to carry (MPTCP off and SHA-1 signatures in TLS 1.2 accepted, as before Go 1.24 and 1.25
# changed those defaults; the standard-library links it needs), without symbols or debug
# information, as its own release builds are.
NIMBREL_CORE_LDFLAGS="-X $NIMBREL_CORE_MODULE/constant.Version=$NIMBREL_CORE_VERSION -X runtime.godebugDefault=multipathtcp=0,tlssha1=1 -checklinkname=0 -s -w"
NIMBREL_CORE_CACHE="${NIMBREL_CORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel-core}"
NIMBREL_CORE_DIR="$NIMBREL_CORE_CACHE/v$NIMBREL_CORE_VERSION"
NIMBREL_CORE_BIN="$NIMBREL_CORE_DIR/sing-box"
# The Windows build of the same core, with the licence text of the exact source it came from.
NIMBREL_CORE_WIN_DIR="$NIMBREL_CORE_DIR/windows-amd64"
NIMBREL_CORE_WIN_BIN="$NIMBREL_CORE_WIN_DIR/sing-box.exe"
NIMBREL_CORE_WIN_LICENSE="$NIMBREL_CORE_WIN_DIR/LICENSE"
NIMBREL_CORE_WIN_NOTICES="$NIMBREL_CORE_WIN_DIR/THIRD-PARTY.txt"
NIMBREL_CORE_SOURCE_ZIP="$NIMBREL_CORE_WIN_DIR/sing-box-v$NIMBREL_CORE_VERSION-source.zip"
