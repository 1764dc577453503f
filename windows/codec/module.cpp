// The DLL's COM entry points: the decoder's class factory and the module's unload rule.
#include <new>

#include "windows/codec/codec_ids.h"
#include "windows/codec/codec_objects.h"

namespace wic {
namespace {
volatile LONG objects = 0;
volatile LONG locks = 0;
}  // namespace

void ObjectCreated() { InterlockedIncrement(&objects); }
void ObjectDestroyed() { InterlockedDecrement(&objects); }
void LockServer(bool lock) {
  if (lock)
    InterlockedIncrement(&locks);
  else
    InterlockedDecrement(&locks);
}
bool ModuleInUse() { return objects > 0 || locks > 0; }

HRESULT DecoderFactory::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The factory is the module's one static object: its life is the module's.
ULONG DecoderFactory::AddRef() { return 2; }
ULONG DecoderFactory::Release() { return 1; }

HRESULT DecoderFactory::CreateInstance(IUnknown* outer, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  Decoder* decoder = new (std::nothrow) Decoder;
  if (!decoder) return E_OUTOFMEMORY;
  const HRESULT hr = decoder->QueryInterface(iid, object);
  decoder->Release();
  return hr;
}

HRESULT DecoderFactory::LockServer(BOOL lock) {
  wic::LockServer(lock != FALSE);
  return S_OK;
}

namespace {
DecoderFactory factory;
}  // namespace

}  // namespace wic

HINSTANCE codecModule = nullptr;

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    codecModule = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  if (clsid != codec_ids::kDecoderClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return wic::factory.QueryInterface(iid, object);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return wic::ModuleInUse() ? S_FALSE : S_OK; }
