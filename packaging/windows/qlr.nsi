; QLR-Setup-<version>.exe: installs QLR for the current user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Quillary QLR, with a Start-menu shortcut, an entry in the user's installed
; programs and the browser host registered as QLR --register-browsers does. /S and /SILENT install
; without questions; a QLR that runs is asked to quit first and waited for, and after a silent
; install over one (or under /SILENT, which an update uses and whose QLR may have ended already)
; the installed one is started. Built by cmake/windows_installer.cmake, which defines:
;   VERSION, VERSION_QUAD  "2.4" and "2.4.0.0"
;   OUTFILE                the installer to write
;   FILES_NSH              the generated QLR_INSTALL_FILES and QLR_REMOVE_FILES macros (the layout's files)
;   INSTALLED_KB           the installed files' size in KiB
;   QUIT_HELPER            qlr_quit.exe
;   ICON                   app.ico

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

!define PRODUCT "Quillary QLR"
!define PUBLISHER "Quillary"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuillaryQLR"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An installed copy is updated where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "${FILES_NSH}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\QLR.exe"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The program's 13 languages; the installer takes the user's own, English otherwise.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Spanish"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "Hindi"
!insertmacro MUI_LANGUAGE "Italian"
!insertmacro MUI_LANGUAGE "Japanese"
!insertmacro MUI_LANGUAGE "Korean"
!insertmacro MUI_LANGUAGE "Dutch"
!insertmacro MUI_LANGUAGE "PortugueseBR"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "Turkish"
!insertmacro MUI_LANGUAGE "SimpChinese"

; When the running QLR did not end.
LangString STILL_RUNNING ${LANG_ENGLISH} "Quillary QLR is still running and did not close. Quit it from its tray icon, then choose Retry."
LangString STILL_RUNNING ${LANG_GERMAN} "Quillary QLR läuft noch und wurde nicht beendet. Beenden Sie es über das Symbol im Infobereich und wählen Sie dann „Wiederholen“."
LangString STILL_RUNNING ${LANG_SPANISH} "Quillary QLR sigue en ejecución y no se ha cerrado. Ciérrelo desde su icono de la bandeja del sistema y elija Reintentar."
LangString STILL_RUNNING ${LANG_FRENCH} "Quillary QLR est toujours en cours d'exécution et ne s'est pas fermé. Quittez-le depuis son icône dans la zone de notification, puis choisissez Réessayer."
LangString STILL_RUNNING ${LANG_HINDI} "Quillary QLR अभी भी चल रहा है और बंद नहीं हुआ। इसे सिस्टम ट्रे के आइकन से बंद करें, फिर पुनः प्रयास चुनें।"
LangString STILL_RUNNING ${LANG_ITALIAN} "Quillary QLR è ancora in esecuzione e non si è chiuso. Chiudilo dalla sua icona nell'area di notifica, poi scegli Riprova."
LangString STILL_RUNNING ${LANG_JAPANESE} "Quillary QLR はまだ実行中で、終了しませんでした。通知領域のアイコンから終了してから、[再試行] を選んでください。"
LangString STILL_RUNNING ${LANG_KOREAN} "Quillary QLR이(가) 아직 실행 중이며 종료되지 않았습니다. 알림 영역 아이콘에서 종료한 다음 [다시 시도]를 선택하세요."
LangString STILL_RUNNING ${LANG_DUTCH} "Quillary QLR is nog actief en is niet afgesloten. Sluit het af via het pictogram in het systeemvak en kies daarna Opnieuw."
LangString STILL_RUNNING ${LANG_PORTUGUESEBR} "O Quillary QLR ainda está em execução e não foi fechado. Feche-o pelo ícone na bandeja do sistema e escolha Repetir."
LangString STILL_RUNNING ${LANG_RUSSIAN} "Quillary QLR всё ещё работает и не закрылся. Закройте его через значок в области уведомлений и нажмите «Повторить»."
LangString STILL_RUNNING ${LANG_TURKISH} "Quillary QLR hâlâ çalışıyor ve kapanmadı. Sistem tepsisindeki simgesinden kapatın, ardından Yeniden Dene'yi seçin."
LangString STILL_RUNNING ${LANG_SIMPCHINESE} "Quillary QLR 仍在运行，未能关闭。请通过系统托盘图标退出它，然后选择“重试”。"

Var start_after ; 1: start the installed QLR when a silent install ends

Function .onInit
    SetShellVarContext current
    StrCpy $start_after 0
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/SILENT" $R1
    ${IfNot} ${Errors}
        SetSilent silent
        StrCpy $start_after 1
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext current
FunctionEnd

; Asks a running QLR to quit and waits for it; $0 is 1 when one was running. A QLR that stays
; aborts the run (exit status 2) unless the user closes it and retries.
!macro QUIT_RUNNING_QLR prefix
Function ${prefix}QuitRunningQlr
    InitPluginsDir
    File "/oname=$PLUGINSDIR\qlr_quit.exe" "${QUIT_HELPER}"
    again:
    ClearErrors
    ExecWait '"$PLUGINSDIR\qlr_quit.exe"' $0
    ${If} ${Errors}
    ${OrIf} $0 == 2
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(STILL_RUNNING)" /SD IDCANCEL IDRETRY again
        Abort
    ${EndIf}
FunctionEnd
!macroend
!insertmacro QUIT_RUNNING_QLR ""
!insertmacro QUIT_RUNNING_QLR "un."

Section "Install"
    Call QuitRunningQlr
    ${If} $0 == 1
        StrCpy $start_after 1
    ${EndIf}

    !insertmacro QLR_INSTALL_FILES
    WriteUninstaller "$INSTDIR\Uninstall.exe"
    CreateShortcut "${SHORTCUT}" "$INSTDIR\QLR.exe" "" "$INSTDIR\QLR.exe" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\QLR.exe,0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${INSTALLED_KB}
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

    ; The host for this user's browsers (per-user keys), pointing at the installed host.
    ExecWait '"$INSTDIR\QLR.exe" --register-browsers'
SectionEnd

Function .onInstSuccess
    ${If} ${Silent}
    ${AndIf} $start_after == 1
        Exec '"$INSTDIR\QLR.exe"'
    ${EndIf}
FunctionEnd

Section "Uninstall"
    Call un.QuitRunningQlr
    ; The browsers' keys and the manifests in the data folder; the rest of that folder stays.
    ExecWait '"$INSTDIR\QLR.exe" --unregister-browsers'
    Delete "${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ; Only the files the installer put there: a folder chosen by the user may hold others.
    !insertmacro QLR_REMOVE_FILES
    Delete "$INSTDIR\Uninstall.exe"
    RMDir "$INSTDIR"
SectionEnd
