; The Windows installer: per user by default; with /ALLUSERS for every user of the machine, into
; Program Files, where only administrators can change the programs that TUN mode runs elevated.
; scripts/package-windows copies this file next to the staged program folder and writes
; package.nsh beside it: PRODUCT_NAME, PRODUCT_VERSION, COMPANY, OUT_FILE, ICON_FILE,
; INSTALLED_KB and the lists of what is installed and removed.

Unicode true
Target amd64-unicode
ManifestDPIAware true
; The program runs with the user's rights; only the proxy core asks for elevation, in TUN mode.
; An all-users install starts itself again with administrator rights (RequireAdmin).
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "package.nsh"

!define APP_DIR_NAME "Nimbrel"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Nimbrel"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define INTERNET_SETTINGS_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
!define OUR_PROXY_SERVER "127.0.0.1:10809"
!define INSTANCE_MUTEX "NimbrelVPN_SingleInstance"
!define WEBVIEW2_URL "https://developer.microsoft.com/microsoft-edge/webview2/"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT_NAME}.lnk"

Name "${PRODUCT_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${APP_DIR_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT_NAME} ${PRODUCT_VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${ICON_FILE}"
!define MUI_UNICON "${ICON_FILE}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_FUNCTION LaunchProgram

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

VIProductVersion "${PRODUCT_VERSION}.0"
VIFileVersion "${PRODUCT_VERSION}.0"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileDescription" "${PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "FileVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "ProductVersion" "${PRODUCT_VERSION}"
VIAddVersionKey /LANG=${LANG_SIMPCHINESE} "LegalCopyright" "${COMPANY}"

; Files in use cannot be replaced or removed: the running program has to quit first (its "退出"
; also switches the system proxy off).
!macro WAIT_UNTIL_NOT_RUNNING
  ${Do}
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P= 0
      ${Break}
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT_NAME} 正在运行。请在托盘图标的菜单中选择“退出”，然后点“重试”。" /SD IDCANCEL IDRETRY +2
    Abort
  ${Loop}
!macroend

; 1 for an install for every user (HKLM, the common Start menu, Program Files).
Var AllUsers

; Without administrator rights, runs this program again through the elevation prompt with the
; same options and ends; $0 holds the options to pass on. A run that was elevated already and
; still has no rights gives up.
!macro REQUIRE_ADMIN un
Function ${un}RequireAdmin
  UserInfo::GetAccountType
  Pop $1
  ${If} $1 == "Admin"
    Return
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/ELEVATED" $1
  ${IfNot} ${Errors}
    MessageBox MB_OK|MB_ICONSTOP "为所有用户安装或卸载 ${PRODUCT_NAME} 需要管理员权限。" /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
  ExecShellWait "runas" "$EXEPATH" "$0 /ELEVATED"
  Quit
FunctionEnd
!macroend
!insertmacro REQUIRE_ADMIN ""
!insertmacro REQUIRE_ADMIN "un."

Function .onInit
  StrCpy $AllUsers 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
    Call RequireAdmin
    SetShellVarContext all
    ; Always the protected folder (or where an earlier all-users install went): a folder the
    ; user can write would give TUN mode's elevated programs back to the user.
    ReadRegStr $INSTDIR HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $INSTDIR == ""
      StrCpy $INSTDIR "$PROGRAMFILES64\${APP_DIR_NAME}"
    ${EndIf}
  ${Else}
    SetShellVarContext current
  ${EndIf}
  !insertmacro WAIT_UNTIL_NOT_RUNNING
FunctionEnd

Function un.onInit
  StrCpy $AllUsers 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ALLUSERS" $1
  ${IfNot} ${Errors}
    StrCpy $AllUsers 1
  ${EndIf}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 == $INSTDIR
    StrCpy $AllUsers 1
  ${EndIf}
  ${If} $AllUsers = 1
    ; The elevated copy is the one that works, on this same folder.
    StrCpy $0 "/ALLUSERS"
    ${If} ${Silent}
      StrCpy $0 "$0 /S"
    ${EndIf}
    StrCpy $0 "$0 _?=$INSTDIR"
    Call un.RequireAdmin
    SetShellVarContext all
  ${Else}
    SetShellVarContext current
  ${EndIf}
  !insertmacro WAIT_UNTIL_NOT_RUNNING
FunctionEnd

; An all-users install runs elevated: the program is started through the desktop shell, so it
; runs with the user's own rights, never the installer's.
Function LaunchProgram
  ${If} $AllUsers = 1
    Exec '"$WINDIR\explorer.exe" "$INSTDIR\nimbrel.exe"'
  ${Else}
    Exec '"$INSTDIR\nimbrel.exe"'
  ${EndIf}
FunctionEnd

; Asks the shipped loader, as the program itself will, whether an Evergreen runtime is there.
Function CheckWebView2Runtime
  StrCpy $1 0
  System::Call 'kernel32::LoadLibraryExW(w "$INSTDIR\WebView2Loader.dll", p 0, i 0x8) p .r2'
  ${If} $2 P<> 0
    System::Call 'kernel32::GetProcAddress(p r2, m "GetAvailableCoreWebView2BrowserVersionString") p .r3'
    ${If} $3 P<> 0
      System::Call '::$3(p 0, *p .r4) i .r0'
      ${If} $0 = 0
      ${AndIf} $4 P<> 0
        StrCpy $1 1
        System::Call 'ole32::CoTaskMemFree(p r4)'
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r2)'
  ${EndIf}
  ${If} $1 = 0
    MessageBox MB_YESNO|MB_ICONINFORMATION "这台电脑上没有 Microsoft Edge WebView2 运行时，${PRODUCT_NAME} 的窗口需要它才能显示。$\r$\n$\r$\n请从 ${WEBVIEW2_URL} 下载并安装“常青版”(Evergreen) 运行时，然后再启动 ${PRODUCT_NAME}。$\r$\n$\r$\n现在打开下载页面吗？" /SD IDNO IDNO +2
    ExecShell "open" "${WEBVIEW2_URL}"
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  !insertmacro NIMBREL_INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"
  SetOutPath "$INSTDIR"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\nimbrel.exe" "" "$INSTDIR\nimbrel.exe" 0 SW_SHOWNORMAL "" "${PRODUCT_NAME}"

  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${PRODUCT_VERSION}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\nimbrel.exe,0"
  WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ${If} $AllUsers = 1
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe" /ALLUSERS'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /ALLUSERS /S'
  ${Else}
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${EndIf}
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_KB}

  Call CheckWebView2Runtime
SectionEnd

; Removes exactly what the installer made (never a whole folder tree, in case the user chose a
; folder holding other files) and the autostart entry; the data folders stay.
Section "Uninstall"
  !insertmacro NIMBREL_UNINSTALL_FILES
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $AllUsers = 0
    ; The user's programs folder, when installing made it and nothing else is in it.
    RMDir "$LOCALAPPDATA\Programs"
  ${EndIf}
  Delete "${SHORTCUT}"
  DeleteRegValue HKCU "${RUN_KEY}" "Nimbrel"
  DeleteRegKey SHCTX "${UNINSTALL_KEY}"
  ; A program that ended while connected leaves the system proxy pointing at a listener that is
  ; now gone; switch it off, but only when it is still ours.
  ReadRegDWORD $0 HKCU "${INTERNET_SETTINGS_KEY}" "ProxyEnable"
  ReadRegStr $1 HKCU "${INTERNET_SETTINGS_KEY}" "ProxyServer"
  ${If} $0 = 1
  ${AndIf} $1 == "${OUR_PROXY_SERVER}"
    WriteRegDWORD HKCU "${INTERNET_SETTINGS_KEY}" "ProxyEnable" 0
  ${EndIf}
SectionEnd
