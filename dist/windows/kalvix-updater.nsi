; The Windows installer of the Kalvix updater, built by scripts/package-windows
; with makensis from a staging folder:
;   makensis -DVERSION=1.0.0 -DSTAGE=dir -DOUTFILE=setup.exe -DLICENSE=file
;            -DFILELIST=files.nsh -DDIRLIST=dirs.nsh kalvix-updater.nsi
; FILELIST and DIRLIST name every file and folder of the staging folder
; (relative paths, deepest folder first), so that the uninstaller removes
; exactly what was installed and leaves what an administrator added (a
; trusted key, say) in place.
;
; Unattended: "setup.exe /S" installs into the default folder ("/D=path" as the
; last argument chooses another); "uninstall.exe /S" removes it again.
;
; The programs run as administrator and load the libraries beside them, so
; their folder must be one that only administrators can change. Program
; Files is; any other folder is given that right explicitly (owner
; Administrators; Administrators and SYSTEM full control, Users read and
; execute, nothing inherited from the folder above) before anything is put
; in it, and a folder that holds something already (unless it is this
; program's earlier installation) or lies among the users' own folders is
; refused.

; A 64-bit installer for 64-bit programs (it also runs where no 32-bit
; subsystem is installed).
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Kalvix Updater"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KalvixUpdater"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "Dravo"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright Dravo. All rights reserved."
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE CheckInstallFolder
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\kalvix-updater.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

; Refuses (stays on the folder page, or ends a silent installation with
; status 2) a folder other than the default one that holds something already,
; unless it is this program's earlier installation, or that lies in the
; users' own folders, whose owners could replace it.
Function CheckInstallFolder
  ${If} $INSTDIR == "$PROGRAMFILES64\${PRODUCT}"
    Return
  ${EndIf}
  ${GetParent} "$PROFILE" $1
  StrLen $2 "$1\"
  StrCpy $3 "$INSTDIR\" $2
  ${If} $3 == "$1\"
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR lies in the users' folders, where its owner could replace the programs. Install into $PROGRAMFILES64\${PRODUCT} or another folder outside them." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${DirState} "$INSTDIR" $2
  ${If} $2 == 1
  ${AndIf} $1 != $INSTDIR
    MessageBox MB_OK|MB_ICONSTOP "$INSTDIR holds files already. Install into an empty or new folder, or into $PROGRAMFILES64\${PRODUCT}." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; Runs icacls with the arguments $0; ends the installation when it fails.
Function Icacls
  DetailPrint "icacls $0"
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" $0'
  Pop $1
  ${If} $1 != 0
    MessageBox MB_OK|MB_ICONSTOP "The rights of $INSTDIR could not be set (icacls $0: $1). Nothing more was installed; install into $PROGRAMFILES64\${PRODUCT} instead." /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; A folder other than Program Files: owned by the administrators, who with
; SYSTEM have full control; users may read and run; nothing is inherited and
; no other entry is left. What an earlier installation left there takes its
; rights from the folder again.
Function SecureInstallFolder
  ${DirState} "$INSTDIR" $2
  StrCpy $0 '"$INSTDIR" /setowner *S-1-5-32-544 /T /C /Q'
  Call Icacls
  StrCpy $0 '"$INSTDIR" /reset /Q'
  Call Icacls
  StrCpy $0 '"$INSTDIR" /inheritance:r /grant:r *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
  Call Icacls
  ${If} $2 == 1
    StrCpy $0 '"$INSTDIR\*" /reset /T /C /Q'
    Call Icacls
  ${EndIf}
FunctionEnd

Section "Install"
  Call CheckInstallFolder
  CreateDirectory "$INSTDIR"
  ${If} $INSTDIR != "$PROGRAMFILES64\${PRODUCT}"
    Call SecureInstallFolder
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  ; Empty in the staging folder, so not carried by File: the administrator
  ; puts the trusted package-signing keys (*.pub) here.
  CreateDirectory "$INSTDIR\trusted-keys.d"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kalvix-updater.exe" "" "$INSTDIR\kalvix-updater.exe" 0
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Dravo"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kalvix-updater.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  !include "${FILELIST}"
  Delete "$INSTDIR\uninstall.exe"
  ; Folders go only when empty: what an administrator added stays.
  !include "${DIRLIST}"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
