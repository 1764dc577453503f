; The Quorvane installer: cod.exe, the WIC codec (both bitnesses on 64-bit Windows, the 32-bit one
; on 32-bit Windows) and the plug-in module NPQUORV32.DLL, registered where NPAPI browsers look for
; plug-ins. Per machine, for administrators; /S installs silently, /D=DIR chooses the folder. The
; uninstaller removes every file and key the installer added.
;
; Built by the Windows build (windows/CMakeLists.txt), which gives the version and the files:
;   makensis -DVERSION=1.0.0 -DVERSION_MAJOR=1 -DVERSION_MINOR=0 -DVERSION_PATCH=0 -DCOD_EXE=...
;            -DMODULE_DLL=... -DCODEC32_DLL=... -DCODEC64_DLL=... -DOUTFILE=... quorvane.nsi
Unicode true
SetCompressor /SOLID lzma
!include x64.nsh
!include LogicLib.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane"
; The plug-in's MozillaPlugins key, in the 32-bit view: the module is a 32-bit DLL, loaded by
; 32-bit browsers only, which read that view.
!define PLUGIN_KEY "Software\MozillaPlugins\@quorvane.org/NPQUORV32"

Name "Quorvane ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
InstallDir "$PROGRAMFILES\Quorvane"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION_MAJOR}.${VERSION_MINOR}.${VERSION_PATCH}.0"
VIAddVersionKey "ProductName" "Quorvane"
VIAddVersionKey "CompanyName" "Quorvane developers"
VIAddVersionKey "FileDescription" "Quorvane ${VERSION} setup: COD images in Explorer, WIC programs and NPAPI browsers"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "Copyright (C) 2026 Quorvane developers"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
  SetShellVarContext all
  ; 64-bit Windows: the native Program Files, unless /D chose another folder.
  ${If} ${RunningX64}
  ${AndIf} $INSTDIR == "$PROGRAMFILES\Quorvane"
    StrCpy $INSTDIR "$PROGRAMFILES64\Quorvane"
  ${EndIf}
FunctionEnd

; Runs regsvr32 of one bitness on a codec (ARGS: "/s" or "/s /u"); the installer fails with it.
!macro Regsvr32 BITS ARGS DLL
  ${If} ${BITS} == 64
    ${DisableX64FSRedirection}
  ${EndIf}
  ExecWait '"$SYSDIR\regsvr32.exe" ${ARGS} "${DLL}"' $0
  ${If} ${BITS} == 64
    ${EnableX64FSRedirection}
  ${EndIf}
!macroend

Section "Quorvane"
  SetOutPath "$INSTDIR"
  File "/oname=cod.exe" "${COD_EXE}"
  File "/oname=NPQUORV32.DLL" "${MODULE_DLL}"
  File "/oname=QuorvaneWIC32.dll" "${CODEC32_DLL}"
  ${If} ${RunningX64}
    File "/oname=QuorvaneWIC64.dll" "${CODEC64_DLL}"
  ${EndIf}
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Add or remove programs.
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorvane ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quorvane developers"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ; The codecs register themselves, each in the registry view of its bitness, with the .cod type.
  !insertmacro Regsvr32 32 "/s" "$INSTDIR\QuorvaneWIC32.dll"
  ${If} $0 != 0
    DetailPrint "QuorvaneWIC32.dll did not register (regsvr32 status $0)"
    SetErrorLevel 3
    Abort
  ${EndIf}
  ${If} ${RunningX64}
    !insertmacro Regsvr32 64 "/s" "$INSTDIR\QuorvaneWIC64.dll"
    ${If} $0 != 0
      DetailPrint "QuorvaneWIC64.dll did not register (regsvr32 status $0)"
      SetErrorLevel 3
      Abort
    ${EndIf}
  ${EndIf}

  SetRegView 32
  WriteRegStr HKLM "${PLUGIN_KEY}" "Path" "$INSTDIR\NPQUORV32.DLL"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Description" "Shows COD images (image/zyn-cod)"
  WriteRegStr HKLM "${PLUGIN_KEY}" "ProductName" "Quorvane"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Vendor" "Quorvane developers"
  WriteRegStr HKLM "${PLUGIN_KEY}" "Version" "${VERSION}"
  WriteRegStr HKLM "${PLUGIN_KEY}\MimeTypes\image/zyn-cod" "Description" "COD image"
  WriteRegStr HKLM "${PLUGIN_KEY}\MimeTypes\image/zyn-cod" "Suffixes" "cod"
  SetRegView lastused
SectionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Uninstall"
  ; Each codec removes its own keys; the last one takes the .cod type with it.
  ${If} ${RunningX64}
    !insertmacro Regsvr32 64 "/s /u" "$INSTDIR\QuorvaneWIC64.dll"
  ${EndIf}
  !insertmacro Regsvr32 32 "/s /u" "$INSTDIR\QuorvaneWIC32.dll"

  SetRegView 32
  DeleteRegKey HKLM "${PLUGIN_KEY}"
  DeleteRegKey /ifempty HKLM "Software\MozillaPlugins"
  SetRegView lastused
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  Delete "$INSTDIR\cod.exe"
  Delete "$INSTDIR\NPQUORV32.DLL"
  Delete "$INSTDIR\QuorvaneWIC32.dll"
  Delete "$INSTDIR\QuorvaneWIC64.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
