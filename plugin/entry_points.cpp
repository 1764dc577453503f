// The three exports, the plug-in table, the kept browser table and the browser-call wrappers.
#include "plugin/plugin.h"
#include "reconstruct/reconstruct.h"

using namespace quorvane;

NPNetscapeFuncs* BrowserFuncs = nullptr;

namespace {
constexpr uint16_t kPluginVersion = (NP_VERSION_MAJOR << 8) | NP_VERSION_MINOR;
}

extern "C" NPError NP_EXPORTCALL NP_GetEntryPoints(NPPluginFuncs* pluginFuncs) {
  if (!pluginFuncs || pluginFuncs->size < kPluginFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Slots past `event` belong to later versions of the table and are left as the browser gave them.
  pluginFuncs->newp = NPP_New;
  pluginFuncs->destroy = NPP_Destroy;
  pluginFuncs->setwindow = NPP_SetWindow;
  pluginFuncs->newstream = NPP_NewStream;
  pluginFuncs->destroystream = NPP_DestroyStream;
  pluginFuncs->asfile = NPP_StreamAsFile;
  pluginFuncs->writeready = NPP_WriteReady;
  pluginFuncs->write = NPP_Write;
  pluginFuncs->print = NPP_Print;
  pluginFuncs->event = nullptr;
  pluginFuncs->version = kPluginVersion;
  return NPERR_NO_ERROR;
}

extern "C" NPError NP_EXPORTCALL NP_Initialize(NPNetscapeFuncs* browserFuncs) {
  if (!browserFuncs) return NPERR_INVALID_FUNCTABLE_ERROR;
  // Kept before the checks: a refused table still stays the one the wrappers would reach.
  BrowserFuncs = browserFuncs;
  if ((browserFuncs->version >> 8) != NP_VERSION_MAJOR) return NPERR_INCOMPATIBLE_VERSION_ERROR;
  if (browserFuncs->size < kNetscapeFuncsSize) return NPERR_INVALID_FUNCTABLE_ERROR;
  return NPP_Initialize();
}

extern "C" NPError NP_EXPORTCALL NP_Shutdown(void) {
  NPP_Shutdown();
  BrowserFuncs = nullptr;
  return NPERR_NO_ERROR;
}

NPError NPP_Initialize() {
  BuildSampleClampTable();
  return NPERR_NO_ERROR;
}

void NPP_Shutdown() {}

void NPN_Version(int* pluginMajor, int* pluginMinor, int* browserMajor, int* browserMinor) {
  *pluginMajor = NP_VERSION_MAJOR;
  *pluginMinor = NP_VERSION_MINOR;
  *browserMajor = BrowserFuncs->version >> 8;
  *browserMinor = BrowserFuncs->version & 0xff;
}

NPError NPN_GetURL(NPP instance, const char* url, const char* window) {
  return BrowserFuncs->geturl(instance, url, window);
}

NPError NPN_PostURL(NPP instance, const char* url, const char* window, uint32_t len, const char* buf, NPBool file) {
  return BrowserFuncs->posturl(instance, url, window, len, buf, file);
}

NPError NPN_RequestRead(NPStream* stream, NPByteRange* rangeList) {
  return BrowserFuncs->requestread(stream, rangeList);
}

NPError NPN_NewStream(NPP instance, NPMIMEType type, NPStream** stream) {
  return BrowserFuncs->newstream(instance, type, stream);
}

int32_t NPN_Write(NPP instance, NPStream* stream, int32_t len, void* buffer) {
  return BrowserFuncs->write(instance, stream, len, buffer);
}

NPError NPN_DestroyStream(NPP instance, NPStream* stream, NPReason reason) {
  return BrowserFuncs->destroystream(instance, stream, reason);
}

void NPN_Status(NPP instance, const char* message) { BrowserFuncs->status(instance, message); }

const char* NPN_UserAgent(NPP instance) { return BrowserFuncs->uagent(instance); }

void* NPN_MemAlloc(uint32_t size) { return BrowserFuncs->memalloc(size); }

void NPN_MemFree(void* ptr) { BrowserFuncs->memfree(ptr); }

void NPN_ReloadPlugins(NPBool reloadPages) { BrowserFuncs->reloadplugins(reloadPages); }
