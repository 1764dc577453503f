// Instance lifecycle: creation with the embed parameters, the window, the streams, printing and
// teardown.
#include <cstring>

#include "codec/decoder_state.h"
#include "platform/global_block.h"
#include "viewer/viewer.h"

using namespace quorvane;

namespace {

constexpr UINT kWarningBox = MB_OK | MB_ICONEXCLAMATION;
constexpr int32_t kWriteReadyAll = 268435455;  // 2^28 - 1: every block is taken

bool SameLetters(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    const char ca = (*a >= 'A' && *a <= 'Z') ? char(*a - 'A' + 'a') : *a;
    const char cb = (*b >= 'A' && *b <= 'Z') ? char(*b - 'A' + 'a') : *b;
    if (ca != cb) return false;
  }
  return *a == *b;
}

PluginInstance* InstanceOf(NPP instance) { return static_cast<PluginInstance*>(instance->pdata); }

}  // namespace

NPError NPP_New(NPMIMEType, NPP instance, uint16_t mode, int16_t argc, char* argn[], char* argv[], NPSavedData*) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  auto* p = static_cast<PluginInstance*>(NPN_MemAlloc(sizeof(PluginInstance)));
  if (!p) {
    instance->pdata = nullptr;
    MessageBoxA(nullptr, "Netscape WILL GPF, instance->pdata is NULL, low on Memory?", "Warning", kWarningBox);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  std::memset(p, 0, sizeof *p);
  p->viewWnd = nullptr;
  p->dib = nullptr;
  p->fileBuffer = nullptr;
  p->palette = nullptr;
  p->imageReady = 0;
  p->xScalingFactor = 1.0;
  p->yScalingFactor = 1.0;
  p->ditherEnabled = 1;
  p->incrementalEnabled = 1;
  p->mode = mode;
  if (argc > 0 && argn && argv) {
    for (int16_t k = 0; k < argc && argn[k] && argv[k]; ++k) {
      if (!SameLetters(argv[k], "false")) continue;
      if (SameLetters(argn[k], "dither")) p->ditherEnabled = 0;
      if (SameLetters(argn[k], "incremental")) p->incrementalEnabled = 0;
    }
  }
  instance->pdata = p;
  return NPERR_NO_ERROR;
}

void ReleaseInstanceImage(PluginInstance* p) {
  p->imageReady = 0;
  if (p->palette) {
    DeleteImagePalette(p->palette);
    p->palette = nullptr;
  }
  if (p->dib) {
    FreeGlobalBlock(p->dib);
    p->dib = nullptr;
  }
}

void KillWindow(PluginInstance* p) {
  if (!p) {
    MessageBoxA(nullptr, "Tried to killwindow with NULL data!!!", "DEBUG", MB_OK);
    return;
  }
  ReleaseInstanceImage(p);
  if (ImageViewWnd* view = p->viewWnd) {
    HWND window = view->GetSafeHwnd();
    WNDPROC* saved = view->GetSuperWndProcAddr();
    if (window && saved && *saved) SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(*saved));
    view->Detach();
    delete view;
    p->viewWnd = nullptr;
  }
}

NPError NPP_Destroy(NPP instance, NPSavedData**) {
  if (!instance) {
    MessageBoxA(nullptr, "Destroying with NULL instance!!!", "DEBUG", MB_OK);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  PluginInstance* p = InstanceOf(instance);
  KillWindow(p);
  if (p) {
    NPN_MemFree(p);
    instance->pdata = nullptr;
  }
  return NPERR_NO_ERROR;
}

NPError NPP_SetWindow(NPP instance, NPWindow* window) {
  if (!window) return NPERR_GENERIC_ERROR;
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* p = InstanceOf(instance);
  if (!p) return NPERR_GENERIC_ERROR;
  HWND handle = static_cast<HWND>(window->window);
  if (!handle) {
    if (p->viewWnd) KillWindow(p);
    return NPERR_NO_ERROR;
  }
  if (!p->viewWnd) {
    auto* view = new ImageViewWnd;
    if (!view) return NPERR_OUT_OF_MEMORY_ERROR;
    p->viewWnd = view;
    if (!view->SubclassWindow(handle)) {
      MessageBoxA(nullptr, "SubclassWindow Failed", "Plug-in-test", MB_OK);
      return NPERR_GENERIC_ERROR;
    }
    // Without a device context the display depth is unknown and paletteDisplay stays as it is.
    if (HDC dc = GetDC(handle)) {
      const int bitsPerPixel = GetDeviceCaps(dc, BITSPIXEL);
      ReleaseDC(handle, dc);
      if (bitsPerPixel > 12) paletteDisplay = 0;
    }
    view->AttachInstance(p);
  }
  if (HWND attached = p->viewWnd->GetSafeHwnd()) {
    InvalidateRect(attached, nullptr, FALSE);
    UpdateWindow(attached);
  }
  return NPERR_NO_ERROR;
}

NPError NPP_NewStream(NPP instance, NPMIMEType, NPStream* stream, NPBool, uint16_t* stype) {
  if (!instance) return NPERR_INVALID_INSTANCE_ERROR;
  PluginInstance* p = InstanceOf(instance);
  if (!p) {
    MessageBoxA(nullptr, "instance->pdatat is NULL: NewStream", "ERROR", MB_OK);
    return NPERR_INVALID_INSTANCE_ERROR;
  }
  if (stream) stream->pdata = p;
  if (stype) *stype = NP_ASFILE;
  return NPERR_NO_ERROR;
}

int32_t NPP_WriteReady(NPP, NPStream*) { return kWriteReadyAll; }

int32_t NPP_Write(NPP, NPStream*, int32_t, int32_t len, void*) { return len; }

NPError NPP_DestroyStream(NPP, NPStream*, NPReason) { return NPERR_NO_ERROR; }

void NPP_Print(NPP instance, NPPrint* printInfo) {
  if (!instance || !printInfo) return;
  if (printInfo->mode == NP_FULL) {
    printInfo->print.fullPrint.pluginPrinted = FALSE;  // the browser prints the page itself
    return;
  }
  const NPEmbedPrint& embed = printInfo->print.embedPrint;
  CDC printer(static_cast<HDC>(embed.platformPrint));
  if (!printer.GetSafeHdc()) return;
  CPen outline;
  if (!outline.CreatePen(PS_SOLID, 1, RGB(128, 128, 128))) return;
  const HGDIOBJ previous = printer.SelectObject(outline.GetSafeHandle());
  const NPWindow& area = embed.window;
  printer.Rectangle(area.x, area.y, area.x + int32_t(area.width), area.y + int32_t(area.height));
  printer.SelectObject(previous);
  outline.DeleteObject();
}
