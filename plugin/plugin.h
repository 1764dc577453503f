// The plug-in module's host interface: the instance record, the browser-call wrappers, the plug-in
// functions that the browser reaches through the plug-in table, and the instance teardown.
//
// Everything runs on the browser's thread, one call at a time; the browser calls NP_GetEntryPoints
// and NP_Initialize before any instance function, and keeps the table given to NP_Initialize valid
// until NP_Shutdown.
#pragma once

#include <cstdint>

#include "platform/npapi/npapi.h"
#include "platform/win32.h"

class ImageViewWnd;
class CPalette;

// One per NPAPI instance, hung on its pdata. Allocated with NPN_MemAlloc by NPP_New, released with
// NPN_MemFree by NPP_Destroy; owns viewWnd, dib and palette until KillWindow.
struct PluginInstance {
  ImageViewWnd* viewWnd;      // attached to the browser's window; null while there is none
  double compressionRatio;    // pixel bytes / file bytes; 0.0 for an empty file
  double decompTime;          // seconds spent on the stream's file
  double xScalingFactor;      // window width / image width at the last paint
  double yScalingFactor;      // window height / image height at the last paint
  int16_t windowWidth;        // window size at the last paint
  int16_t windowHeight;
  int16_t imageBpp;           // 24 (colour) or 8 (grey), from the header pre-read
  BOOL ditherEnabled;
  BOOL incrementalEnabled;
  uint8_t* dib;               // packed DIB in a locked global block; null while there is none
  uint8_t* fileBuffer;        // the file's bytes, only while a decode runs
  BOOL imageReady;            // 1 once a decode has completed into dib
  int32_t fileBufferSize;     // file size + 2048
  int32_t dibSize;            // pixel bytes + 2048
  CPalette* palette;          // made from an 8-bit dib's colour table; null otherwise
  uint16_t mode;              // NP_EMBED or NP_FULL; nothing reads it
};

// Extra bytes of both buffers: the file buffer's zero trailer, the DIB's header and colour table.
constexpr int32_t kBufferSlack = 2048;

// The browser's table as given to NP_Initialize; null before it and after NP_Shutdown.
extern NPNetscapeFuncs* BrowserFuncs;

// Browser-call wrappers: each passes its arguments unchanged to the entry of BrowserFuncs and
// returns its result. None checks BrowserFuncs: call them only between NP_Initialize and NP_Shutdown.
void NPN_Version(int* pluginMajor, int* pluginMinor, int* browserMajor, int* browserMinor);
NPError NPN_GetURL(NPP instance, const char* url, const char* window);
NPError NPN_PostURL(NPP instance, const char* url, const char* window, uint32_t len, const char* buf, NPBool file);
NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList);
NPError NPN_NewStream(NPP instance, NPMIMEType type, NPStream** stream);
int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer);
NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPN_Status(NPP instance, const char* message);
const char* NPN_UserAgent(NPP instance);
void* NPN_MemAlloc(uint32_t size);
void NPN_MemFree(void* ptr);
void NPN_ReloadPlugins(NPBool reloadPages);

// Module set-up (builds SampleClampTable) and shut-down.
NPError NPP_Initialize();
void NPP_Shutdown();

// The plug-in table's functions.
NPError NPP_New(NPMIMEType pluginType, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[],
                NPSavedData* saved);
NPError NPP_Destroy(NPP instance, NPSavedData** save);
NPError NPP_SetWindow(NPP instance, NPWindow* window);
NPError NPP_NewStream(NPP instance, NPMIMEType type, NPStream* stream, NPBool seekable, uint16_t* stype);
NPError NPP_DestroyStream(NPP instance, NPStream* stream, NPReason reason);
void NPP_StreamAsFile(NPP instance, NPStream* stream, const char* fname);
int32_t NPP_WriteReady(NPP instance, NPStream* stream);
int32_t NPP_Write(NPP instance, NPStream* stream, int32_t offset, int32_t len, void* buffer);
void NPP_Print(NPP instance, NPPrint* printInfo);

// Teardown of an instance's window and image: imageReady cleared, palette and dib released, the
// browser window's own procedure put back, the window object deleted. The record itself stays.
void KillWindow(PluginInstance* instance);

// Releases the instance's dib and palette (moving CurrentPalette off the palette) and clears
// imageReady; used by KillWindow and before a second stream's decode.
void ReleaseInstanceImage(PluginInstance* instance);

// The header pre-read of the stream driver. Sizes are computed in 64 bits so that the caller can
// refuse what a 32-bit process could never hold. fileSize is set once the file is open;
// paddedSamples and peakBytes (one plane's padded samples, and what the decode would hold at its
// peak with both buffers, palette output and previews) are set with the other outputs.
struct PreReadResult {
  int64_t fileSize;
  int64_t pixelBytes;
  int16_t bitsPerPixel;
  uint64_t paddedSamples;
  uint64_t peakBytes;
};
[[nodiscard]] bool PreReadHeader(const char* fileName, PreReadResult* result);

extern "C" {
NPError NP_EXPORTCALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs);
NPError NP_EXPORTCALL NP_Initialize(NPNetscapeFuncs* browserFuncs);
NPError NP_EXPORTCALL NP_Shutdown(void);
}
