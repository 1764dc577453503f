// The browser's function table, the loading of the module and the life of its instances.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "host/host.h"

namespace {

size_t LiveAllocations = 0;
long MemAllocCountdown = -1;

void* HostMemAlloc(uint32_t size) {
  if (MemAllocCountdown >= 0 && MemAllocCountdown-- == 0) return nullptr;
  void* p = std::malloc(size ? size : 1);
  if (p) ++LiveAllocations;
  return p;
}

void HostMemFree(void* p) {
  if (!p) return;
  --LiveAllocations;
  std::free(p);
}

// The services the module does not use answer an error (or nothing).
NPError HostGetURL(NPP, const char*, const char*) { return NPERR_GENERIC_ERROR; }
NPError HostPostURL(NPP, const char*, const char*, uint32_t, const char*, NPBool) { return NPERR_GENERIC_ERROR; }
NPError HostRequestRead(NPStream*, NPByteRange*) { return NPERR_GENERIC_ERROR; }
NPError HostNewStream(NPP, NPMIMEType, NPStream**) { return NPERR_GENERIC_ERROR; }
int32_t HostWrite(NPP, NPStream*, int32_t, void*) { return -1; }
NPError HostDestroyStream(NPP, NPStream*, NPReason) { return NPERR_GENERIC_ERROR; }
void HostStatus(NPP, const char*) {}
const char* HostUserAgent(NPP) { return "codview"; }
uint32_t HostMemFlush(uint32_t) { return 0; }
void HostReloadPlugins(NPBool) {}

char MimeType[] = "image/zyn-cod";

}  // namespace

size_t HostLiveAllocations() { return LiveAllocations; }

void HostFailMemAllocAfter(long countdown) { MemAllocCountdown = countdown; }

BrowserHost::BrowserHost() {
  browser_.size = sizeof(NPNetscapeFuncs);
  browser_.version = NP_VERSION_MINOR;
  browser_.geturl = HostGetURL;
  browser_.posturl = HostPostURL;
  browser_.requestread = HostRequestRead;
  browser_.newstream = HostNewStream;
  browser_.write = HostWrite;
  browser_.destroystream = HostDestroyStream;
  browser_.status = HostStatus;
  browser_.uagent = HostUserAgent;
  browser_.memalloc = HostMemAlloc;
  browser_.memfree = HostMemFree;
  browser_.memflush = HostMemFlush;
  browser_.reloadplugins = HostReloadPlugins;
}

BrowserHost::~BrowserHost() { Unload(); }

bool BrowserHost::Load(const std::string& path, std::string* error) {
  if (!OpenModule(path, &module_, error)) return false;
  getEntryPoints = reinterpret_cast<NP_GetEntryPointsFunc>(ModuleSymbol(module_, "NP_GetEntryPoints"));
  initialize = reinterpret_cast<NP_InitializeFunc>(ModuleSymbol(module_, "NP_Initialize"));
  shutdown = reinterpret_cast<NP_ShutdownFunc>(ModuleSymbol(module_, "NP_Shutdown"));
  if (!getEntryPoints || !initialize || !shutdown) {
    *error = "the module does not export NP_GetEntryPoints, NP_Initialize and NP_Shutdown";
    Unload();
    return false;
  }
  return true;
}

void BrowserHost::Unload() {
  CloseModule(&module_);
  getEntryPoints = nullptr;
  initialize = nullptr;
  shutdown = nullptr;
  plugin_ = NPPluginFuncs{};
}

NPError BrowserHost::GetEntryPoints(uint16_t size) {
  plugin_ = NPPluginFuncs{};
  plugin_.size = size;
  return getEntryPoints(&plugin_);
}

NPError BrowserHost::Initialize(uint16_t size, uint16_t version) {
  browser_.size = size;
  browser_.version = version;
  return initialize(&browser_);
}

NPError BrowserHost::Shutdown() { return shutdown(); }

bool BrowserHost::Start(std::string* error) {
  const NPError entry = GetEntryPoints();
  if (entry != NPERR_NO_ERROR) {
    *error = "NP_GetEntryPoints refused the plug-in table (error " + std::to_string(entry) + ")";
    return false;
  }
  const NPError init = Initialize();
  if (init != NPERR_NO_ERROR) {
    *error = "NP_Initialize refused the browser table (error " + std::to_string(init) + ")";
    return false;
  }
  return true;
}

HostInstance::~HostInstance() {
  if (created_) Destroy();
}

NPError HostInstance::New(uint16_t mode, const EmbedParameters& parameters) {
  std::vector<char*> names, values;
  for (const auto& [name, value] : parameters) {
    names.push_back(const_cast<char*>(name.c_str()));
    values.push_back(const_cast<char*>(value.c_str()));
  }
  npp_ = NPP_t{};
  const NPError result = host_.plugin().newp(MimeType, &npp_, mode, int16_t(parameters.size()),
                                             names.empty() ? nullptr : names.data(),
                                             values.empty() ? nullptr : values.data(), nullptr);
  created_ = true;  // the browser destroys every instance it created, refused or not
  return result;
}

NPError HostInstance::SetWindow(HWND window, uint32_t width, uint32_t height) {
  window_ = NPWindow{};
  window_.window = window;
  window_.width = width;
  window_.height = height;
  window_.type = NPWindowTypeWindow;
  return host_.plugin().setwindow(&npp_, &window_);
}

NPError HostInstance::StreamFile(const std::string& path, size_t blockSize) {
  stream_ = NPStream{};
  stream_.url = path.c_str();
  std::vector<char> bytes;
  if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, in)) > 0) bytes.insert(bytes.end(), block, block + got);
    std::fclose(in);
  }
  stream_.end = uint32_t(bytes.size());
  streamType = NP_NORMAL;
  const NPError result = host_.plugin().newstream(&npp_, MimeType, &stream_, 0, &streamType);
  if (result != NPERR_NO_ERROR) return result;
  size_t offset = 0;
  while (offset < bytes.size()) {
    const int32_t ready = host_.plugin().writeready(&npp_, &stream_);
    if (ready <= 0) break;
    size_t length = bytes.size() - offset;
    if (length > blockSize) length = blockSize;
    if (length > size_t(ready)) length = size_t(ready);
    const int32_t taken = host_.plugin().write(&npp_, &stream_, int32_t(offset), int32_t(length), bytes.data() + offset);
    if (taken <= 0) break;
    offset += size_t(taken);
  }
  if (streamType == NP_ASFILE || streamType == NP_ASFILEONLY) host_.plugin().asfile(&npp_, &stream_, path.c_str());
  host_.plugin().destroystream(&npp_, &stream_, NPRES_DONE);
  return result;
}

void HostInstance::Print(NPPrint* print) { host_.plugin().print(&npp_, print); }

NPError HostInstance::Destroy() {
  created_ = false;
  return host_.plugin().destroy(&npp_, nullptr);
}
