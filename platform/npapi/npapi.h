// The NPAPI records, codes and function tables shared by the module and the browser side (host/),
// laid out as the published plug-in interface of version 0.6 lays them out.
//
// Contract: every record keeps the field order and widths of the published layout, so that a real
// browser and our host see the same bytes. The two function tables carry a 16-bit size that the
// other side checks; kPluginFuncsSize and kNetscapeFuncsSize are the sizes of the parts this module
// knows, derived from the layout itself.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win32.h"

// Win32 plug-ins use the plain C calling convention for the table entries; only the three
// exported entry points are WINAPI (stdcall on 32-bit Windows).
#define NP_LOADDS
#define NP_EXPORTCALL WINAPI

typedef int16_t NPError;
typedef int16_t NPReason;
typedef unsigned char NPBool;
typedef char* NPMIMEType;

#define NP_VERSION_MAJOR 0
#define NP_VERSION_MINOR 6

// Instance modes.
#define NP_EMBED 1
#define NP_FULL 2

// Stream types.
#define NP_NORMAL 1
#define NP_SEEK 2
#define NP_ASFILE 3
#define NP_ASFILEONLY 4

// Error codes.
#define NPERR_BASE 0
#define NPERR_NO_ERROR (NPERR_BASE + 0)
#define NPERR_GENERIC_ERROR (NPERR_BASE + 1)
#define NPERR_INVALID_INSTANCE_ERROR (NPERR_BASE + 2)
#define NPERR_INVALID_FUNCTABLE_ERROR (NPERR_BASE + 3)
#define NPERR_MODULE_LOAD_FAILED_ERROR (NPERR_BASE + 4)
#define NPERR_OUT_OF_MEMORY_ERROR (NPERR_BASE + 5)
#define NPERR_INVALID_PLUGIN_ERROR (NPERR_BASE + 6)
#define NPERR_INVALID_PLUGIN_DIR_ERROR (NPERR_BASE + 7)
#define NPERR_INCOMPATIBLE_VERSION_ERROR (NPERR_BASE + 8)
#define NPERR_INVALID_PARAM (NPERR_BASE + 9)
#define NPERR_INVALID_URL (NPERR_BASE + 10)
#define NPERR_FILE_NOT_FOUND (NPERR_BASE + 11)
#define NPERR_NO_DATA (NPERR_BASE + 12)
#define NPERR_STREAM_NOT_SEEKABLE (NPERR_BASE + 13)

// Stream end reasons.
#define NPRES_BASE 0
#define NPRES_DONE (NPRES_BASE + 0)
#define NPRES_NETWORK_ERR (NPRES_BASE + 1)
#define NPRES_USER_BREAK (NPRES_BASE + 2)

typedef struct _NPP {
  void* pdata;  // the plug-in's own data
  void* ndata;  // the browser's own data
} NPP_t;
typedef NPP_t* NPP;

typedef struct _NPStream {
  void* pdata;
  void* ndata;
  const char* url;
  uint32_t end;
  uint32_t lastmodified;
  void* notifyData;
} NPStream;

typedef struct _NPByteRange {
  int32_t offset;  // negative: from the end
  uint32_t length;
  struct _NPByteRange* next;
} NPByteRange;

typedef struct _NPSavedData {
  int32_t len;
  void* buf;
} NPSavedData;

typedef struct _NPRect {
  uint16_t top;
  uint16_t left;
  uint16_t bottom;
  uint16_t right;
} NPRect;

typedef enum { NPWindowTypeWindow = 1, NPWindowTypeDrawable } NPWindowType;

typedef struct _NPWindow {
  void* window;  // on Windows the HWND of the instance's child window
  int32_t x;
  int32_t y;
  uint32_t width;
  uint32_t height;
  NPRect clipRect;
  NPWindowType type;
} NPWindow;

typedef struct _NPFullPrint {
  NPBool pluginPrinted;  // set false to have the browser print the page itself
  NPBool printOne;
  void* platformPrint;
} NPFullPrint;

typedef struct _NPEmbedPrint {
  NPWindow window;      // the area to print into, in printer coordinates
  void* platformPrint;  // on Windows the printer's HDC
} NPEmbedPrint;

typedef struct _NPPrint {
  uint16_t mode;  // NP_FULL or NP_EMBED
  union {
    NPFullPrint fullPrint;
    NPEmbedPrint embedPrint;
  } print;
} NPPrint;

// The plug-in's table, filled by NP_GetEntryPoints.
typedef NPError(NP_LOADDS* NPP_NewUPP)(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc,
                                       char* argn[], char* argv[], NPSavedData* saved);
typedef NPError(NP_LOADDS* NPP_DestroyUPP)(NPP instance, NPSavedData** save);
typedef NPError(NP_LOADDS* NPP_SetWindowUPP)(NPP instance, NPWindow* window);
typedef NPError(NP_LOADDS* NPP_NewStreamUPP)(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable,
                                             uint16_t* stype);
typedef NPError(NP_LOADDS* NPP_DestroyStreamUPP)(NPP instance, NPStream* stream, NPReason reason);
typedef void(NP_LOADDS* NPP_StreamAsFileUPP)(NPP instance, NPStream* stream, const char* fname);
typedef int32_t(NP_LOADDS* NPP_WriteReadyUPP)(NPP instance, NPStream* stream);
typedef int32_t(NP_LOADDS* NPP_WriteUPP)(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
typedef void(NP_LOADDS* NPP_PrintUPP)(NPP instance, NPPrint* platformPrint);
typedef int16_t(NP_LOADDS* NPP_HandleEventUPP)(NPP instance, void* event);

typedef struct _NPPluginFuncs {
  uint16_t size;
  uint16_t version;
  NPP_NewUPP newp;
  NPP_DestroyUPP destroy;
  NPP_SetWindowUPP setwindow;
  NPP_NewStreamUPP newstream;
  NPP_DestroyStreamUPP destroystream;
  NPP_StreamAsFileUPP asfile;
  NPP_WriteReadyUPP writeready;
  NPP_WriteUPP write;
  NPP_PrintUPP print;
  NPP_HandleEventUPP event;
} NPPluginFuncs;

// The browser's table in its 0.6 layout.
typedef NPError(NP_LOADDS* NPN_GetURLUPP)(NPP instance, const char* url, const char* window);
typedef NPError(NP_LOADDS* NPN_PostURLUPP)(NPP instance, const char* url, const char* window, uint32_t len,
                                           const char* buf, NPBool file);
typedef NPError(NP_LOADDS* NPN_RequestReadUPP)(NPStream* stream, NPByteRange* rangeList);
typedef NPError(NP_LOADDS* NPN_NewStreamUPP)(NPP instance, NPMIMEType type, NPStream** stream);
typedef int32_t(NP_LOADDS* NPN_WriteUPP)(NPP instance, NPStream* stream, int32_t len, void* buffer);
typedef NPError(NP_LOADDS* NPN_DestroyStreamUPP)(NPP instance, NPStream* stream, NPReason reason);
typedef void(NP_LOADDS* NPN_StatusUPP)(NPP instance, const char* message);
typedef const char*(NP_LOADDS* NPN_UserAgentUPP)(NPP instance);
typedef void*(NP_LOADDS* NPN_MemAllocUPP)(uint32_t size);
typedef void(NP_LOADDS* NPN_MemFreeUPP)(void* ptr);
typedef uint32_t(NP_LOADDS* NPN_MemFlushUPP)(uint32_t size);
typedef void(NP_LOADDS* NPN_ReloadPluginsUPP)(NPBool reloadPages);

typedef struct _NPNetscapeFuncs {
  uint16_t size;
  uint16_t version;  // major version in the high byte
  NPN_GetURLUPP geturl;
  NPN_PostURLUPP posturl;
  NPN_RequestReadUPP requestread;
  NPN_NewStreamUPP newstream;
  NPN_WriteUPP write;
  NPN_DestroyStreamUPP destroystream;
  NPN_StatusUPP status;
  NPN_UserAgentUPP uagent;
  NPN_MemAllocUPP memalloc;
  NPN_MemFreeUPP memfree;
  NPN_MemFlushUPP memflush;
  NPN_ReloadPluginsUPP reloadplugins;
} NPNetscapeFuncs;

// Sizes of the parts of the tables this module knows: the plug-in table up to and including
// `event`, the browser table up to and including `reloadplugins`.
constexpr size_t kPluginFuncsSize = offsetof(NPPluginFuncs, event) + sizeof(NPP_HandleEventUPP);
constexpr size_t kNetscapeFuncsSize = offsetof(NPNetscapeFuncs, reloadplugins) + sizeof(NPN_ReloadPluginsUPP);

#if UINTPTR_MAX == 0xffffffffu
static_assert(kPluginFuncsSize == 44, "NPPluginFuncs layout of the 32-bit build");
static_assert(kNetscapeFuncsSize == 52, "NPNetscapeFuncs layout of the 32-bit build");
#endif

// The three exports, by name (ordinals 1 to 3 in the Windows build).
typedef NPError(NP_EXPORTCALL* NP_GetEntryPointsFunc)(NPPluginFuncs* pluginFuncs);
typedef NPError(NP_EXPORTCALL* NP_InitializeFunc)(NPNetscapeFuncs* browserFuncs);
typedef NPError(NP_EXPORTCALL* NP_ShutdownFunc)(void);
