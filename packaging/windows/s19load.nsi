; The setup program for Windows: installs what the zip holds (with the
; README.txt written for an installed copy), puts the folder on the system
; PATH once, and registers an uninstaller that takes all of it back.
; scripts/package-windows.sh makes it with makensis; everything of the build
; comes from the file it writes, named by -DSETTINGS=FILE: VERSION, PORT1,
; PORT2, SIZE_KB, PATH_ENTRY (the helper that edits PATH), RUN_IN_FOLDER
; (what the Explorer menu runs), OUTFILE and the macros INSTALL_FILES and
; REMOVE_FILES. A -DVERSION=... given beside it wins.
; No plugin beyond those that come with NSIS: PATH is edited by
; path_entry.exe (packaging/windows/path_entry.cpp), since the strings of
; this script end at 1024 characters and a longer PATH would be cut.

!include "${SETTINGS}"

; A signed build (SIGN, from package-windows.sh --sign-windows): the
; uninstaller is signed before it is packed, the setup program once written,
; by the command named in the environment (SIGN_WINDOWS, SIGN_WINDOWS_P12).
!ifdef SIGN
  !uninstfinalize '"$SIGN_WINDOWS" "$SIGN_WINDOWS_P12" "%1"' = 0
  !finalize '"$SIGN_WINDOWS" "$SIGN_WINDOWS_P12" "%1"' = 0
!endif

Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true
RequestExecutionLevel admin

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\s19load"

Name "s19load ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\s19load"
; A new version goes where the last one is.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "s19load"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "s19load ${VERSION} setup"
VIAddVersionKey "CompanyName" "The s19load authors"
VIAddVersionKey "LegalCopyright" "MIT licence"

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "FileFunc.nsh"
!include "menu.nsh"

!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "s19load ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs loadall1, loadall2, loadusr1, loadusr2 and linemon, \
  which download .s19 files to a target board over a serial line, and adds their folder to \
  the system PATH.$\r$\n$\r$\nThe COM ports are fixed in this build: loadall1 and loadusr1 \
  open ${PORT1}, loadall2 and loadusr2 open ${PORT2}. Give the serial adapter one of these \
  numbers in Device Manager; README.txt, in the folder chosen next, says how."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "s19load ${VERSION} is installed"
!define MUI_FINISHPAGE_TEXT "To download to the board (on ${PORT1}), right-click the folder of \
  its .s19 files in File Explorer, then s19load, Send to the board (loadall1); or open a \
  Command Prompt in that folder and type loadall1 (loadall2 and loadusr2 send on \
  ${PORT2}). A Command Prompt that was open before this setup does not know the new PATH \
  yet: open a new one.$\r$\n$\r$\nREADME.txt in $INSTDIR tells more."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Runs path_entry.exe with ACTION (add or remove) on DIR; on failure says
; so, also to a silent install through its exit status.
!macro PATH_ENTRY ACTION DIR
  InitPluginsDir
  File "/oname=$PLUGINSDIR\path_entry.exe" "${PATH_ENTRY}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\path_entry.exe" ${ACTION} "${DIR}"' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
    DetailPrint "The system PATH could not be changed (status $0)."
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH could not be changed \
      (${ACTION} ${DIR}, status $0). Change it in System, Environment Variables." /SD IDOK
    SetErrorLevel 2
  ${EndIf}
!macroend

Section "s19load" SEC_PROGRAMS
  SectionIn RO
  SetShellVarContext all
  ; A copy installed in another folder goes first, so that PATH does not
  ; name both.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $1 != ""
  ${AndIf} $1 != $INSTDIR
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    DetailPrint "Removing the copy in $1"
    ExecWait '"$1\uninstall.exe" /S _?=$1'
    Delete "$1\uninstall.exe"
    RMDir "$1"
  ${EndIf}

  !insertmacro INSTALL_FILES
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "s19load"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The s19load authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  !insertmacro PATH_ENTRY add "$INSTDIR"
SectionEnd

Section "File Explorer menu" SEC_MENU
  !insertmacro MENU_ADD
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ExplorerMenu" 1
SectionEnd

; Left out on an upgrade: the menu of the copy before goes.
Section "-no menu"
  ${IfNot} ${SectionIsSelected} ${SEC_MENU}
    !insertmacro MENU_REMOVE
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ExplorerMenu" 0
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_PROGRAMS} "The programs, linemon, README.txt and the \
    examples, with their folder on the system PATH."
  !insertmacro MUI_DESCRIPTION_TEXT ${SEC_MENU} "Right-click a folder (or the empty space in an \
    open folder), then s19load, Send to the board: runs a program in that folder in a window \
    that stays open."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  !insertmacro MENU_CHOOSE ${SEC_MENU}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  !insertmacro PATH_ENTRY remove "$INSTDIR"
  ; Only the files this setup put there: the folder may hold others.
  !insertmacro REMOVE_FILES
  !insertmacro MENU_REMOVE
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Last, so that a folder gone means an uninstall done.
  RMDir "$INSTDIR"
SectionEnd
