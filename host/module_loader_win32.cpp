// The loader seam on Windows: the module file is a DLL opened with LoadLibrary.
#include "host/host.h"

bool OpenModule(const std::string& path, ModuleHandle* module, std::string* error) {
  HMODULE library = LoadLibraryA(path.c_str());
  if (!library) {
    *error = "cannot load the module (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  module->library = library;
  return true;
}

void* ModuleSymbol(const ModuleHandle& module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module.library), name));
}

void CloseModule(ModuleHandle* module) {
  if (module->library) FreeLibrary(static_cast<HMODULE>(module->library));
  module->library = nullptr;
}
