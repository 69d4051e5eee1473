; File Explorer's right-click menu on a folder and on the empty space inside
; an open folder: one "s19load" entry whose submenu runs each program in that
; folder through run_in_folder.exe, in a window that stays open. For all
; users (HKLM). Plain strings (REG_SZ), so that nothing in the command is
; expanded before Explorer puts the folder in for %V.
; The uninstall key's value ExplorerMenu (1 or 0) keeps the choice for the
; next upgrade.

!define MENU_KEY_FOLDER "Software\Classes\Directory\shell\s19load"
!define MENU_KEY_BACKGROUND "Software\Classes\Directory\Background\shell\s19load"

!macro MENU_ENTRY KEY PROGRAM
  WriteRegStr HKLM "${KEY}\shell\${PROGRAM}" "MUIVerb" "Send to the board (${PROGRAM})"
  WriteRegStr HKLM "${KEY}\shell\${PROGRAM}\command" "" '"$INSTDIR\run_in_folder.exe" ${PROGRAM} "%V"'
!macroend

!macro MENU_KEY KEY
  WriteRegStr HKLM "${KEY}" "MUIVerb" "s19load"
  ; Empty: the entries are the "shell" key below.
  WriteRegStr HKLM "${KEY}" "SubCommands" ""
  !insertmacro MENU_ENTRY "${KEY}" loadall1
  !insertmacro MENU_ENTRY "${KEY}" loadall2
  !insertmacro MENU_ENTRY "${KEY}" loadusr1
  !insertmacro MENU_ENTRY "${KEY}" loadusr2
!macroend

!macro MENU_ADD
  SetOutPath "$INSTDIR"
  File "/oname=run_in_folder.exe" "${RUN_IN_FOLDER}"
  !insertmacro MENU_KEY "${MENU_KEY_FOLDER}"
  !insertmacro MENU_KEY "${MENU_KEY_BACKGROUND}"
!macroend

; Only our own keys: another program's entries beside them stay.
!macro MENU_REMOVE
  DeleteRegKey HKLM "${MENU_KEY_FOLDER}"
  DeleteRegKey HKLM "${MENU_KEY_BACKGROUND}"
  Delete "$INSTDIR\run_in_folder.exe"
!macroend

; In .onInit: the choice of the copy installed before, then /NOMENU or
; /MENU (which turns it back on), before or after /D=. NSIS takes all after
; /D= as the folder and has dropped its slash by now: "C:\Tools\s19load
; NOMENU".
!macro MENU_CHOOSE SECTION
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "DisplayName"
  ReadRegDWORD $1 HKLM "${UNINSTALL_KEY}" "ExplorerMenu"
  ${If} $0 != ""
  ${AndIf} $1 == "0"
    !insertmacro UnselectSection ${SECTION}
  ${EndIf}
  !insertmacro MENU_OPTION ${SECTION} NOMENU UnselectSection
  !insertmacro MENU_OPTION ${SECTION} MENU SelectSection
!macroend

!macro MENU_OPTION SECTION OPTION ACTION
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/${OPTION}" $1
  ${IfNot} ${Errors}
    !insertmacro ${ACTION} ${SECTION}
  ${EndIf}
  StrLen $1 " ${OPTION}"
  StrCpy $0 $INSTDIR "" -$1
  ${If} $0 == " ${OPTION}"
    StrCpy $INSTDIR $INSTDIR -$1
    !insertmacro ${ACTION} ${SECTION}
  ${EndIf}
!macroend

; The folder as given after /D= on the command line, in VAR, without a
; /NOMENU or /MENU that came after it.
!macro MENU_OFF_GIVEN_FOLDER VAR
  !insertmacro MENU_OFF_GIVEN_FOLDER_ONE ${VAR} " /NOMENU"
  !insertmacro MENU_OFF_GIVEN_FOLDER_ONE ${VAR} " /MENU"
!macroend

!macro MENU_OFF_GIVEN_FOLDER_ONE VAR OPTION
  StrLen $0 "${OPTION}"
  StrCpy $1 ${VAR} "" -$0
  ${If} $1 == "${OPTION}"
    StrCpy ${VAR} ${VAR} -$0
  ${EndIf}
!macroend
