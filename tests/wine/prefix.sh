# A wine prefix in which the Windows core runs under wine 8, sourced by the wine end-to-end test:
#   wine_core_prefix PREFIX STANDINS   makes PREFIX (once) and puts the stand-in DLLs of STANDINS
#                                      (the mingw build's wine-standins/) into it, for
#                                      sing-box.exe only; exports WINEPREFIX and WINEDLLPATH
# The stand-ins replace what wine 8 lacks: bcryptprimitives' ProcessPrng, the MIB_*2 functions
# of iphlpapi, and SIO_UDP_NETRESET of ws2_32. The two forwarding ones reach wine's own DLLs
# through renamed copies (iphlpwine, ws2wine); wine's ws2_32 has a Unix half, found by its name
# in WINEDLLPATH.
WINE_LIB=/usr/lib/x86_64-linux-gnu/wine

wine_core_prefix() {
  local prefix=$1 standins=$2 name
  export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i >/dev/null 2>&1
    wineserver -w
  fi
  local system32=$prefix/drive_c/windows/system32
  cp "$WINE_LIB/x86_64-windows/iphlpapi.dll" "$system32/iphlpwine.dll"
  cp "$WINE_LIB/x86_64-windows/ws2_32.dll" "$system32/ws2wine.dll"
  for name in bcryptprimitives iphlpapi ws2_32; do
    cp "$standins/$name.dll" "$system32/$name.dll"
  done
  # Wine looks for a DLL's halves in the architecture folders of each WINEDLLPATH entry.
  mkdir -p "$prefix/dlls/x86_64-unix" "$prefix/dlls/x86_64-windows"
  cp "$WINE_LIB/x86_64-unix/ws2_32.so" "$prefix/dlls/x86_64-unix/ws2wine.so"
  cp "$WINE_LIB/x86_64-windows/ws2_32.dll" "$prefix/dlls/x86_64-windows/ws2wine.dll"
  export WINEDLLPATH=$prefix/dlls
  local key='HKCU\Software\Wine\AppDefaults\sing-box.exe\DllOverrides'
  for name in bcryptprimitives iphlpapi ws2_32; do
    wine reg add "$key" /v "$name" /d native,builtin /f >/dev/null 2>&1
  done
}
