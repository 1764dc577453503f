// The loader seam on POSIX systems: the module file is a shared library opened with dlopen.
#include <dlfcn.h>

#include "host/host.h"

bool OpenModule(const std::string& path, ModuleHandle* module, std::string* error) {
  // RTLD_LOCAL keeps the module's symbols to itself; closing it unloads it, so a later open starts
  // from a freshly loaded module (its process-wide state at its initial values).
  module->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module->library) {
    const char* reason = dlerror();
    *error = reason ? reason : "cannot load the module";
    return false;
  }
  return true;
}

void* ModuleSymbol(const ModuleHandle& module, const char* name) { return dlsym(module.library, name); }

void CloseModule(ModuleHandle* module) {
  if (module->library) dlclose(module->library);
  module->library = nullptr;
}
