// The browser side of NPAPI: loads a module file, exchanges the function tables with it, gives its
// instances windows and files, and reads back what they show. Used by codview and the module's tests.
//
// Contract: one BrowserHost per loaded module file; HostInstance objects must be destroyed (or
// Destroy()ed) before their host unloads the module. Everything runs on the calling thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/npapi/npapi.h"
#include "platform/win32.h"

// The loader seam: dlopen on POSIX systems, LoadLibrary on Windows.
struct ModuleHandle {
  void* library = nullptr;
};
bool OpenModule(const std::string& path, ModuleHandle* module, std::string* error);
void* ModuleSymbol(const ModuleHandle& module, const char* name);
void CloseModule(ModuleHandle* module);

// The browser's memory service (the table's memalloc and memfree) with its accounting.
size_t HostLiveAllocations();
// Makes the memalloc call `countdown` calls from now answer null (0: the next one); -1 disarms.
void HostFailMemAllocAfter(long countdown);

class BrowserHost {
 public:
  BrowserHost();
  ~BrowserHost();
  BrowserHost(const BrowserHost&) = delete;
  BrowserHost& operator=(const BrowserHost&) = delete;

  // Opens the module file and finds its three exports.
  bool Load(const std::string& path, std::string* error);
  void Unload();
  bool loaded() const { return module_.library != nullptr; }

  // NP_GetEntryPoints with a plug-in table whose size field says `size` (the whole record by default).
  NPError GetEntryPoints(uint16_t size = sizeof(NPPluginFuncs));
  // NP_Initialize with the browser table, its size and version fields set as given.
  NPError Initialize(uint16_t size = sizeof(NPNetscapeFuncs), uint16_t version = NP_VERSION_MINOR);
  NPError Shutdown();
  // GetEntryPoints and Initialize with the defaults; false (and a reason) when either refuses.
  bool Start(std::string* error);

  NPPluginFuncs& plugin() { return plugin_; }
  NPNetscapeFuncs& browser() { return browser_; }
  NP_GetEntryPointsFunc getEntryPoints = nullptr;
  NP_InitializeFunc initialize = nullptr;
  NP_ShutdownFunc shutdown = nullptr;

 private:
  ModuleHandle module_;
  NPPluginFuncs plugin_{};
  NPNetscapeFuncs browser_{};
};

using EmbedParameters = std::vector<std::pair<std::string, std::string>>;

// One instance of the module, as the browser drives it.
class HostInstance {
 public:
  explicit HostInstance(BrowserHost& host) : host_(host) {}
  ~HostInstance();
  HostInstance(const HostInstance&) = delete;
  HostInstance& operator=(const HostInstance&) = delete;

  NPError New(uint16_t mode = NP_EMBED, const EmbedParameters& parameters = {});
  // NPP_SetWindow with this handle (null removes the window).
  NPError SetWindow(HWND window, uint32_t width = 0, uint32_t height = 0);
  // NPP_NewStream, the file's bytes through NPP_WriteReady/NPP_Write in blocks, NPP_StreamAsFile
  // with the path, NPP_DestroyStream. Returns NPP_NewStream's result; streamType is what it asked for.
  NPError StreamFile(const std::string& path, size_t blockSize = 4096);
  void Print(NPPrint* print);
  NPError Destroy();

  NPP_t& npp() { return npp_; }
  bool created() const { return created_; }
  uint16_t streamType = 0;

 private:
  BrowserHost& host_;
  NPP_t npp_{};
  NPWindow window_{};
  NPStream stream_{};
  bool created_ = false;
};

// The browser's windows (the seam between the headless window system and real windows).
HWND CreateBrowserWindow(int width, int height);
void DestroyBrowserWindow(HWND window);
// The depth the display reports; false when the window system cannot show it.
bool SetDisplayDepth(int bitsPerPixel);
// A mouse button pressed at client point (x, y); then the pending messages are delivered.
void ClickWindow(HWND window, bool leftButton, int x, int y);
// The command the next popup menu chooses (0: none).
void ChooseNextMenuItem(UINT commandId);
// Delivers pending messages (commands, paints) as a message loop would between the browser's calls.
void RunPendingMessages();
// The window's client area as rows of red, green, blue bytes from the top.
struct WindowPicture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
WindowPicture ReadWindowPicture(HWND window);
// Called for every message box as it is shown (text, caption, style).
void OnMessageBox(std::function<void(const std::string&, const std::string&, UINT)> listener);
// Called after every drawing straight into the window (an incremental preview) with the window and
// the source size of the drawn bitmap; nothing when the window system cannot tell.
void OnWindowDrawn(std::function<void(HWND, int, int)> listener);
