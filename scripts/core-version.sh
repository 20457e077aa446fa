# The pinned proxy core; sourced by the scripts that install or find it.
NIMBREL_CORE_VERSION=1.12.25
NIMBREL_CORE_CACHE="${NIMBREL_CORE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/nimbrel-core}"
NIMBREL_CORE_DIR="$NIMBREL_CORE_CACHE/v$NIMBREL_CORE_VERSION"
NIMBREL_CORE_BIN="$NIMBREL_CORE_DIR/sing-box"
