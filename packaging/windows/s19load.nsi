; The setup program for Windows: installs what the zip holds (with the
; README.txt written for an installed copy, naming its folder) into a folder
; that is new, empty or its own, puts the folder on the system PATH once,
; and registers an uninstaller that takes back only what the setup made.
; scripts/package-windows.sh makes it with makensis; everything of the build
; comes from the file it writes, named by -DSETTINGS=FILE: VERSION, PORT1,
; PORT2, SIZE_KB, PATH_ENTRY (the helper that edits PATH), RUN_IN_FOLDER
; (what the Explorer menu runs), OUTFILE and the macros INSTALL_FILES and
; REMOVE_FILES. A -DVERSION=... given beside it wins.
; Exit status: 0 installed; 1 cancelled; 2 the folder refused, nothing
; installed; 3 installed, but the system PATH not changed; 4 nothing
; installed, another setup or an uninstall of s19load still running; 5
; nothing installed, the folder's permissions could not be set. Each of 2
; to 5 also leaves a line in %TEMP%\s19load-setup.log.
; No plugin beyond those that come with NSIS (System, for the command line
; as Windows gave it and the lock; nsExec, for icacls): PATH is edited by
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
; The line above the buttons, which would name the NSIS build otherwise.
BrandingText "s19load ${VERSION}"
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
!include "WordFunc.nsh"
!include "menu.nsh"

; The folder that README-setup.txt names: packaging/windows/CMakeLists.txt
; writes it for this one, and the install puts the folder chosen in its place.
!define README_HOME "C:\Program Files\s19load"
; Under the uninstall key: whether the setup put the folder on PATH (1 or
; 0), and how many folders it made (the folder and those missing above it;
; 0 for a folder that was there), so that the uninstaller takes back only
; what the setup made.
!define PATH_ADDED "PathEntryAdded"
!define FOLDER_MADE "FolderMade"

; ---- Pages.
!define MUI_ABORTWARNING
!define MUI_WELCOMEPAGE_TITLE "s19load ${VERSION}"
!define MUI_WELCOMEPAGE_TEXT "This installs loadall1, loadall2, loadusr1, loadusr2 and linemon, \
  which download .s19 files to a target board over a serial line, and adds their folder to \
  the system PATH. The next pages choose whether File Explorer's right-click menu gets an \
  entry for them, then the folder.$\r$\n$\r$\nThe COM ports are fixed in this build: loadall1 \
  and loadusr1 open ${PORT1}, loadall2 and loadusr2 open ${PORT2}. Give the serial adapter one \
  of these numbers in Device Manager; README.txt, in the folder, says how."
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_COMPONENTS
; Next stays enabled for a folder that will not do: DirectoryLeave says why.
!define MUI_DIRECTORYPAGE_VERIFYONLEAVE
!define MUI_PAGE_CUSTOMFUNCTION_LEAVE DirectoryLeave
!insertmacro MUI_PAGE_DIRECTORY
; The details stay until Next, so that what was done can be read.
!define MUI_FINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_TITLE "s19load ${VERSION} is installed"
; Large: the text's room above the check box is seven lines, not five.
!define MUI_FINISHPAGE_TEXT_LARGE
; What to do next, with or without the menu (FINISH_TEXT, set by the sections).
Var FINISH_TEXT
!define COMMAND_PROMPT_WAY "a new Command Prompt (one open before this setup does not know \
  the new PATH; users logged on now get it at their next logon) in the board's folder and type loadall1 or loadusr1 (they send on ${PORT1}; \
  loadall2 and loadusr2 on ${PORT2})."
!define MUI_FINISHPAGE_TEXT "$FINISH_TEXT$\r$\n$\r$\nREADME.txt in $INSTDIR tells more."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\README.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show README.txt"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!define MUI_UNFINISHPAGE_NOAUTOCLOSE
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---- The folder. A silent install checks it in .onInit, an interactive one
; on leaving the folder page; both before anything is written.

; How many folders are missing on the way to DIR, DIR included, into VAR:
; as many as making it makes.
!macro MISSING_FOLDERS DIR VAR
  StrCpy $R0 "${DIR}"
  StrCpy ${VAR} 0
  ${DoUntil} ${FileExists} "$R0\*.*"
    IntOp ${VAR} ${VAR} + 1
    ${GetParent} $R0 $R0
  ${LoopUntil} $R0 == ""
!macroend

; Removes DIR and the COUNT - 1 folders above it, each only if empty.
!macro REMOVE_FOLDERS DIR COUNT
  StrCpy $R0 "${DIR}"
  ${For} $R1 1 ${COUNT}
    RMDir $R0
    ${GetParent} $R0 $R0
  ${Next}
!macroend

; What is wrong with $INSTDIR as the folder of this copy, in $R9; empty when
; nothing is. The folder of the installed copy is ours; any other must be new
; or empty, since the files of another program there would be overwritten,
; and deleted by the uninstaller.
Function FolderProblem
  StrCpy $R9 ""
  ReadRegStr $R0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    Return
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\*.*"
    FindFirst $R1 $R2 "$INSTDIR\*.*"
    ${DoWhile} $R2 != ""
      ${If} $R2 != "."
      ${AndIf} $R2 != ".."
        StrCpy $R9 "$INSTDIR already holds files that this setup did not install \
          ($R2, for one). Installing there would overwrite them, and uninstalling would \
          delete them: choose a new or an empty folder."
        ${Break}
      ${EndIf}
      FindNext $R1 $R2
    ${Loop}
    FindClose $R1
    Return
  ${EndIf}
  ; Made and taken back again, the folders that were missing on the way too.
  !insertmacro MISSING_FOLDERS $INSTDIR $R3
  ClearErrors
  CreateDirectory $INSTDIR
  ${If} ${Errors}
  ${OrIfNot} ${FileExists} "$INSTDIR\*.*"
    StrCpy $R9 "The folder $INSTDIR cannot be made (is the drive there, and does a file \
      have that name?): choose another folder."
  ${EndIf}
  !insertmacro REMOVE_FOLDERS $INSTDIR $R3
FunctionEnd

; The folder after the last /D= of the command line, in $R9, and that /D=
; as written (in any case) in $R2; empty without one. The setup program takes the default folder in place of one whose
; drive is not there, and a quoted /D= is not taken at all: this tells them
; apart. $CMDLINE has lost the /D= already, so it is read from Windows.
Function GivenFolder
  StrCpy $R9 ""
  System::Call 'kernel32::GetCommandLineW() w .R0'
  StrLen $R1 $R0
  ${DoWhile} $R1 > 0
    IntOp $R1 $R1 - 1
    StrCpy $R2 $R0 3 $R1
    ${If} $R2 == "/D="
      IntOp $R1 $R1 + 3
      StrCpy $R9 $R0 "" $R1
      ${Break}
    ${EndIf}
  ${Loop}
FunctionEnd

; A line in the log that the README names, for an administrator whose
; silent install saw no message.
!define LOG "$TEMP\s19load-setup.log"
!macro LOG STATUS TEXT
  Push $R8
  ClearErrors
  FileOpen $R8 "${LOG}" a
  ${IfNot} ${Errors}
    FileSeek $R8 0 END
    FileWrite $R8 "s19load ${VERSION} setup, status ${STATUS}: ${TEXT}$\r$\n"
    FileClose $R8
  ${EndIf}
  Pop $R8
!macroend

; Nothing installed: the message, the log line and the status.
!macro REFUSE_WITH STATUS TEXT
  !insertmacro LOG ${STATUS} "${TEXT}"
  MessageBox MB_OK|MB_ICONSTOP "${TEXT}" /SD IDOK
  SetErrorLevel ${STATUS}
  Quit
!macroend
; A folder refused.
!macro REFUSE TEXT
  !insertmacro REFUSE_WITH 2 "${TEXT}"
!macroend

; Called by .onInit, below the sections.
Function CheckGivenFolder
  Call GivenFolder
  !insertmacro MENU_OFF_GIVEN_FOLDER $R9
  ${If} $R9 != ""
    ; The search above ignores case; NSIS takes only /D= in capitals.
    StrCpy $R1 $R2 2
    ${IfNot} $R1 S== "/D"
      !insertmacro REFUSE "The folder was given with $R1= ($R9), which the setup program \
        does not take: write /D= in capitals."
    ${EndIf}
    ; A blank at the end, whether the /D= stood in quotes or not.
    StrCpy $R1 $R9 "" -1
    StrCpy $R3 $R9 "" -2
    ${If} $R1 == " "
    ${OrIf} $R3 == ' "'
      !insertmacro REFUSE "The folder given with /D= ($R9) ends in a blank, which Windows \
        drops from a folder's name: give it without the blank."
    ${EndIf}
    ${If} $R9 != $INSTDIR
    ${AndIf} $R9 != "$INSTDIR\"
      !insertmacro REFUSE "The folder given with /D= ($R9) cannot be used: give the whole \
        path of a folder on a drive that is there, last and without quotes."
    ${EndIf}
  ${EndIf}
  ${If} ${Silent}
    Call FolderProblem
    ${If} $R9 != ""
      !insertmacro REFUSE $R9
    ${EndIf}
  ${EndIf}
FunctionEnd

Function DirectoryLeave
  GetInstDirError $0
  ${If} $0 == 1
    MessageBox MB_OK|MB_ICONEXCLAMATION "$INSTDIR is not a folder that can be made: give its \
      whole path, on a drive that is there."
    Abort
  ${ElseIf} $0 == 2
    MessageBox MB_OK|MB_ICONEXCLAMATION "The drive of $INSTDIR has too little free space."
    Abort
  ${EndIf}
  Call FolderProblem
  ${If} $R9 != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION $R9
    Abort
  ${EndIf}
FunctionEnd

; ---- One at a time: a setup, and an uninstall of ours, hold the lock
; while they run (the uninstaller that a setup runs in place leaves it to
; that setup). uninstall.exe /S returns at once, leaving its copy in
; $TEMP\~nsu*.tmp to do the work: a setup started right after it waits for
; that copy too, which cannot be opened for writing while it runs.
!define LOCK "Global\s19load-setup"
!define WAIT_SILENT_S 600 ; how long a silent setup waits for the other
Var LOCK_HANDLE

!macro TAKE_LOCK UN
  System::Call 'kernel32::CreateMutexW(p 0, i 0, w "${LOCK}") p .s'
  Pop $LOCK_HANDLE
  StrCpy $R0 0
  ${IfThen} ${Silent} ${|} IntOp $R0 ${WAIT_SILENT_S} * 1000 ${|}
  System::Call 'kernel32::WaitForSingleObject(p $LOCK_HANDLE, i $R0) i .s'
  Pop $R0
  ; 0: taken; 0x80: the one before ended without letting go.
  ${If} $R0 != 0
  ${AndIf} $R0 != 128
    !insertmacro REFUSE_WITH 4 "Another setup or the uninstaller of s19load is running: \
      let it end, then run ${UN} again."
  ${EndIf}
!macroend

Function WaitForUninstall
  StrCpy $R5 0 ; tenths of a second waited
  IntOp $R8 ${WAIT_SILENT_S} * 10
  ${Do}
    StrCpy $R4 ""
    FindFirst $R1 $R2 "$TEMP\~nsu*.tmp"
    ${DoWhile} $R2 != ""
      FindFirst $R6 $R7 "$TEMP\$R2\*.exe"
      ${DoWhile} $R7 != ""
        ClearErrors
        FileOpen $R3 "$TEMP\$R2\$R7" a
        ${If} ${Errors}
          StrCpy $R4 "$TEMP\$R2\$R7"
        ${Else}
          FileClose $R3
        ${EndIf}
        FindNext $R6 $R7
      ${Loop}
      FindClose $R6
      FindNext $R1 $R2
    ${Loop}
    FindClose $R1
    ${IfThen} $R4 == "" ${|} ${ExitDo} ${|}
    ${If} $R5 >= $R8
    ${OrIfNot} ${Silent}
      !insertmacro REFUSE_WITH 4 "An uninstall of s19load is still running ($R4): let it \
        end, then run the setup again."
    ${EndIf}
    Sleep 100
    IntOp $R5 $R5 + 1
  ${Loop}
FunctionEnd

; ---- The folder's permissions. It goes on the system PATH, where any
; program may load from it: only administrators and SYSTEM may change it,
; users read and run. Its own list, not the one it would inherit (C:\ and
; data volumes let Authenticated Users modify), and owned by the
; administrators, since the owner of a folder made beforehand could change
; the list back. By SID, which every language of Windows knows.
!macro FOLDER_PERMISSIONS
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /setowner *S-1-5-32-544 /Q'
  Pop $5
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR" /inheritance:r /grant:r \
    *S-1-5-32-544:(OI)(CI)F *S-1-5-18:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX /Q'
  Pop $6
  ${If} $5 != 0
  ${OrIf} $6 != 0
    ; Taken back as the folder checks do: only what was made.
    !insertmacro REMOVE_FOLDERS $INSTDIR $4
    DetailPrint "icacls could not set the permissions of $INSTDIR (status $5, $6)."
    !insertmacro REFUSE_WITH 5 "The permissions of $INSTDIR could not be set (icacls, \
      status $5 and $6), so any user could change its programs: nothing is installed."
  ${EndIf}
  DetailPrint "$INSTDIR: administrators and SYSTEM may change it, users read and run."
!macroend

; ---- Helpers of the sections.

; Runs path_entry.exe with ACTION (add or remove) on DIR, its status in $0;
; on failure says so, also to a silent install through its exit status.
; Status 4 (add: PATH named DIR already) is no failure.
!macro PATH_ENTRY ACTION DIR
  InitPluginsDir
  File "/oname=$PLUGINSDIR\path_entry.exe" "${PATH_ENTRY}"
  StrCpy $0 "not started"
  ClearErrors
  ExecWait '"$PLUGINSDIR\path_entry.exe" ${ACTION} "${DIR}"' $0
  ${If} ${Errors}
  ${OrIf} $0 != 0
  ${AndIf} $0 != 4
    DetailPrint "The system PATH could not be changed (status $0)."
    !insertmacro LOG 3 "the system PATH could not be changed (${ACTION} ${DIR}, status $0)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH could not be changed \
      (${ACTION} ${DIR}, status $0). Change it in System, Environment Variables." /SD IDOK
    SetErrorLevel 3
  ${EndIf}
!macroend

; A record of the uninstall key into VAR; DEFAULT where it is missing.
!macro READ_RECORD NAME VAR DEFAULT
  ClearErrors
  ReadRegDWORD ${VAR} HKLM "${UNINSTALL_KEY}" "${NAME}"
  ${If} ${Errors}
    StrCpy ${VAR} ${DEFAULT}
  ${EndIf}
!macroend

; README.txt, written for the default folder, made to name $INSTDIR: a new
; file beside it, then put in its place.
!macro README_FOLDER
  SetDetailsPrint none
  ClearErrors
  FileOpen $R0 "$INSTDIR\README.txt" r
  FileOpen $R1 "$INSTDIR\README.txt.new" w
  ${IfNot} ${Errors}
    ${Do}
      FileRead $R0 $R2
      ${IfThen} ${Errors} ${|} ${ExitDo} ${|}
      ${WordReplaceS} $R2 "${README_HOME}" $INSTDIR "+" $R2
      FileWrite $R1 $R2
    ${Loop}
  ${EndIf}
  FileClose $R0
  FileClose $R1
  Delete "$INSTDIR\README.txt"
  Rename "$INSTDIR\README.txt.new" "$INSTDIR\README.txt"
  SetDetailsPrint both
  DetailPrint "README.txt names $INSTDIR."
!macroend

; ---- Sections. The programs are not optional.

Section "s19load" SEC_PROGRAMS
  SectionIn RO
  SetShellVarContext all
  ; What is ours to take back: $2 the PATH entry, $3 the number of folders
  ; made (the folder and those missing above it). An earlier install here
  ; hands on its record; a copy from before the records made the folder and
  ; added the entry wherever they were missing.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $2 0
  StrCpy $3 0
  ${If} $1 == $INSTDIR
    !insertmacro READ_RECORD ${PATH_ADDED} $2 1
    !insertmacro READ_RECORD ${FOLDER_MADE} $3 1
  ${EndIf}
  !insertmacro MISSING_FOLDERS $INSTDIR $4
  ${If} $4 > 0
    StrCpy $3 $4
  ${EndIf}
  CreateDirectory $INSTDIR
  !insertmacro FOLDER_PERMISSIONS
  ; A copy installed in another folder goes first, so that PATH does not
  ; name both; its uninstaller takes back only what its install made.
  ${If} $1 != ""
  ${AndIf} $1 != $INSTDIR
  ${AndIf} ${FileExists} "$1\uninstall.exe"
    !insertmacro READ_RECORD ${FOLDER_MADE} $4 1
    DetailPrint "Removing the copy in $1"
    ExecWait '"$1\uninstall.exe" /S _?=$1'
    Delete "$1\uninstall.exe"
    !insertmacro REMOVE_FOLDERS $1 $4
  ${EndIf}

  !insertmacro INSTALL_FILES
  !insertmacro README_FOLDER
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "s19load"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "The s19load authors"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${FOLDER_MADE}" $3

  !insertmacro PATH_ENTRY add "$INSTDIR"
  ${If} $0 == 0
    DetailPrint "Added $INSTDIR to the system PATH."
    StrCpy $2 1
  ${ElseIf} $0 == 4
    DetailPrint "The system PATH names $INSTDIR already."
  ${Else}
    StrCpy $2 0
  ${EndIf}
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "${PATH_ADDED}" $2
SectionEnd

Section "File Explorer menu" SEC_MENU
  !insertmacro MENU_ADD
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ExplorerMenu" 1
  DetailPrint "Added s19load to File Explorer's right-click menu."
  StrCpy $FINISH_TEXT "Right-click the board's folder in File Explorer, then s19load, Send \
    to the board. Or open ${COMMAND_PROMPT_WAY}"
SectionEnd

; Left out on an upgrade: the menu of the copy before goes.
Section "-no menu"
  ${IfNot} ${SectionIsSelected} ${SEC_MENU}
    !insertmacro MENU_REMOVE
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ExplorerMenu" 0
    StrCpy $FINISH_TEXT "Open ${COMMAND_PROMPT_WAY}"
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
  !insertmacro TAKE_LOCK "the setup"
  Call WaitForUninstall
  !insertmacro MENU_CHOOSE ${SEC_MENU}
  Call CheckGivenFolder
FunctionEnd

; The copy in $TEMP that uninstall.exe starts takes the lock; one that a
; setup runs in place ($EXEDIR the folder itself) runs under that setup's.
Function un.onInit
  ${If} $EXEDIR != $INSTDIR
    !insertmacro TAKE_LOCK "the uninstaller"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  ; What the install made: the record of this folder's copy.
  ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  StrCpy $2 0
  StrCpy $3 0
  ${If} $1 == $INSTDIR
    !insertmacro READ_RECORD ${PATH_ADDED} $2 0
    !insertmacro READ_RECORD ${FOLDER_MADE} $3 0
  ${EndIf}
  ${If} $2 == 1
    !insertmacro PATH_ENTRY remove "$INSTDIR"
    ${If} $0 == 0
      DetailPrint "Took $INSTDIR out of the system PATH."
    ${EndIf}
  ${Else}
    DetailPrint "The system PATH named $INSTDIR before the install: left as it is."
  ${EndIf}
  ; Only the files this setup put there: the folder may hold others.
  !insertmacro REMOVE_FILES
  !insertmacro MENU_REMOVE
  Delete "$INSTDIR\uninstall.exe"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ; Last, so that a folder gone means an uninstall done.
  ${If} $3 > 0
    !insertmacro REMOVE_FOLDERS $INSTDIR $3
    ${If} ${FileExists} "$INSTDIR\*.*"
      DetailPrint "$INSTDIR holds files that the setup did not install: it is left."
      MessageBox MB_OK|MB_ICONINFORMATION "s19load is uninstalled. Its folder, $INSTDIR, is \
        left in place, since it holds files that the setup did not install." /SD IDOK
    ${EndIf}
  ${Else}
    DetailPrint "$INSTDIR was there before the install: left."
  ${EndIf}
SectionEnd
