// DllRegisterServer and DllUnregisterServer: the decoder's keys in the registry view of this DLL's
// bitness (a 32-bit codec on 64-bit Windows serves 32-bit programs, a 64-bit one Explorer and the
// 64-bit programs), and the .cod file type in the shell's view, which the two codecs share: it is
// written by either and removed with the last of them. Everything is per machine. Of a value that
// may belong to another program (the type's default, its content type, the thumbnail handler), a
// value found with another program's data is neither overwritten nor removed.
#include <shlobj.h>
#include <windows.h>

#include <string>

#include "quorvane/quorvane.h"
#include "windows/codec/codec_ids.h"

extern HINSTANCE codecModule;

namespace {

using namespace codec_ids;

// The view of the decoder's own keys, and of the other bitness's codec.
constexpr REGSAM kOwnView = sizeof(void*) == 8 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
constexpr REGSAM kOtherView = sizeof(void*) == 8 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
// The shell's: the native view (the only one on 32-bit Windows, where the flag means nothing).
constexpr REGSAM kShellView = KEY_WOW64_64KEY;

const std::wstring kClasses = L"Software\\Classes\\";
const std::wstring kDecoderKey = kClasses + L"CLSID\\" + kDecoderClsidText;
const std::wstring kInstanceKey = kClasses + L"CLSID\\" + kDecoderCategoryText + L"\\Instance\\" + kDecoderClsidText;
const std::wstring kTypeKey = kClasses + kExtension;
const std::wstring kThumbnailKey = kTypeKey + L"\\ShellEx\\" + kThumbnailHandlerText;
const std::wstring kPreviewKey = kTypeKey + L"\\ShellEx\\ContextMenuHandlers\\ShellImagePreview";
const std::wstring kPhotoViewerKey = kTypeKey + L"\\OpenWithList\\PhotoViewer.dll";
const std::wstring kProgIdKey = kClasses + kProgId;
const std::wstring kMimeKey = kClasses + L"MIME\\Database\\Content Type\\" + kMimeType;
const std::wstring kKindMapKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\KindMap";

// The two patterns of the tag "ZYN2?[345]?Z": bytes 4 and 6 masked out, byte 5 "3" alone, or "4"
// and "5" through a mask that ignores its lowest bit. The pattern bytes are the masked bytes.
const BYTE kPatterns[2][8] = {{'Z', 'Y', 'N', '2', 0, '3', 0, 'Z'}, {'Z', 'Y', 'N', '2', 0, '4', 0, 'Z'}};
const BYTE kMasks[2][8] = {{0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFE, 0, 0xFF}};

class Key {
 public:
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  LONG Create(const std::wstring& path, REGSAM view) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE | view, nullptr, &key_,
                           nullptr);
  }
  LONG Open(const std::wstring& path, REGSAM view) {
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WRITE | view, &key_);
  }
  LONG SetString(const wchar_t* name, const std::wstring& value) {
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(wchar_t)));
  }
  LONG SetDword(const wchar_t* name, DWORD value) {
    return RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  LONG SetBinary(const wchar_t* name, const BYTE* bytes, DWORD size) {
    return RegSetValueExW(key_, name, 0, REG_BINARY, bytes, size);
  }
  // The string value `name`; false when there is none (or it is no string).
  bool GetString(const wchar_t* name, std::wstring* value) {
    wchar_t text[512];
    DWORD type = 0, size = sizeof text - sizeof(wchar_t);
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
      return false;
    text[size / sizeof(wchar_t)] = 0;
    *value = text;
    return true;
  }
  // Sets a string value unless another program's is there; ERROR_SUCCESS in both cases.
  LONG SetStringUnlessForeign(const wchar_t* name, const std::wstring& value) {
    std::wstring present;
    if (GetString(name, &present) && _wcsicmp(present.c_str(), value.c_str()) != 0) return ERROR_SUCCESS;
    return SetString(name, value);
  }
  // Removes a string value if it holds ours.
  void RemoveIfOurs(const wchar_t* name, const std::wstring& value) {
    std::wstring present;
    if (GetString(name, &present) && _wcsicmp(present.c_str(), value.c_str()) == 0) RegDeleteValueW(key_, name);
  }
  void RemoveValue(const wchar_t* name) { RegDeleteValueW(key_, name); }

 private:
  HKEY key_ = nullptr;
};

bool KeyExists(const std::wstring& path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

void DeleteTree(const std::wstring& path, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | view, &key) != ERROR_SUCCESS) return;
  RegDeleteTreeW(key, nullptr);
  RegCloseKey(key);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0);
}

// Deletes the key at path and then each of its parents down to (not including) `stop`, as long as
// each holds neither a value nor a subkey.
void DeleteEmptyKeys(std::wstring path, const std::wstring& stop, REGSAM view) {
  while (path.size() > stop.size()) {
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | view, &key) == ERROR_SUCCESS) {
      DWORD subkeys = 0, values = 0;
      const LONG info = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                         nullptr, nullptr, nullptr);
      RegCloseKey(key);
      if (info != ERROR_SUCCESS || subkeys || values) return;
      if (RegDeleteKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), view, 0) != ERROR_SUCCESS) return;
    }
    const size_t cut = path.rfind(L'\\');
    if (cut == std::wstring::npos) return;
    path.resize(cut);
  }
}

std::wstring LibraryVersion() {
  return std::to_wstring(QV_VERSION_MAJOR) + L"." + std::to_wstring(QV_VERSION_MINOR) + L"." +
         std::to_wstring(QV_VERSION_PATCH);
}

// The first failure of a run of registry calls.
struct Status {
  LONG error = ERROR_SUCCESS;
  void operator+=(LONG result) {
    if (error == ERROR_SUCCESS) error = result;
  }
};

LONG RegisterDecoder(const std::wstring& modulePath) {
  Status status;
  {
    Key key;
    status += key.Create(kDecoderKey, kOwnView);
    status += key.SetString(nullptr, kFriendlyName);
    status += key.SetString(L"FriendlyName", kFriendlyName);
    status += key.SetString(L"Author", kAuthor);
    status += key.SetString(L"Vendor", kVendorText);
    status += key.SetString(L"Version", LibraryVersion());
    status += key.SetString(L"SpecVersion", L"1.0.0.0");
    status += key.SetString(L"ColorManagementVersion", L"1.0.0.0");
    status += key.SetString(L"ContainerFormat", kContainerFormatText);
    status += key.SetString(L"MimeTypes", kMimeType);
    status += key.SetString(L"FileExtensions", kExtension);
    status += key.SetDword(L"SupportAnimation", 0);
    status += key.SetDword(L"SupportChromaKey", 0);
    status += key.SetDword(L"SupportLossless", 0);
    status += key.SetDword(L"SupportMultiframe", 0);
  }
  {
    Key key;
    status += key.Create(kDecoderKey + L"\\InprocServer32", kOwnView);
    status += key.SetString(nullptr, modulePath);
    status += key.SetString(L"ThreadingModel", L"Both");
  }
  for (const wchar_t* format : {L"{6FDDC324-4E03-4BFE-B185-3D77768DC90C}",     // 24bppBGR
                                L"{6FDDC324-4E03-4BFE-B185-3D77768DC908}"}) {  // 8bppGray
    Key key;
    status += key.Create(kDecoderKey + L"\\Formats\\" + format, kOwnView);
  }
  for (int k = 0; k < 2; ++k) {
    Key key;
    status += key.Create(kDecoderKey + L"\\Patterns\\" + std::to_wstring(k), kOwnView);
    status += key.SetDword(L"Position", 0);
    status += key.SetDword(L"Length", sizeof kPatterns[k]);
    status += key.SetBinary(L"Pattern", kPatterns[k], sizeof kPatterns[k]);
    status += key.SetBinary(L"Mask", kMasks[k], sizeof kMasks[k]);
    status += key.SetDword(L"EndOfStream", 0);
  }
  {
    Key key;
    status += key.Create(kInstanceKey, kOwnView);
    status += key.SetString(L"CLSID", kDecoderClsidText);
    status += key.SetString(L"FriendlyName", kFriendlyName);
  }
  return status.error;
}

LONG RegisterFileType() {
  Status status;
  {
    Key key;
    status += key.Create(kTypeKey, kShellView);
    status += key.SetStringUnlessForeign(nullptr, kProgId);
    status += key.SetStringUnlessForeign(L"Content Type", kMimeType);
    status += key.SetStringUnlessForeign(L"PerceivedType", L"image");
  }
  {
    Key key;
    status += key.Create(kTypeKey + L"\\OpenWithProgids", kShellView);
    status += key.SetString(kProgId, L"");
  }
  {
    Key key;
    status += key.Create(kPhotoViewerKey, kShellView);
  }
  {
    Key key;  // Explorer's thumbnails and preview pane, through the system's WIC thumbnail provider
    status += key.Create(kThumbnailKey, kShellView);
    status += key.SetStringUnlessForeign(nullptr, kPhotoThumbnailProviderText);
  }
  {
    Key key;  // Photo Viewer's "Preview"
    status += key.Create(kPreviewKey, kShellView);
    status += key.SetStringUnlessForeign(nullptr, kPhotoViewerPreviewText);
  }
  {
    Key key;
    status += key.Create(kProgIdKey, kShellView);
    status += key.SetString(nullptr, kTypeName);
  }
  {
    Key key;
    status += key.Create(kMimeKey, kShellView);
    status += key.SetStringUnlessForeign(L"Extension", kExtension);
  }
  {
    Key key;
    status += key.Create(kKindMapKey, kShellView);
    status += key.SetStringUnlessForeign(kExtension, L"picture");
  }
  return status.error;
}

void UnregisterFileType() {
  {
    Key key;
    if (key.Open(kTypeKey, kShellView) == ERROR_SUCCESS) {
      key.RemoveIfOurs(nullptr, kProgId);
      key.RemoveIfOurs(L"Content Type", kMimeType);
      key.RemoveIfOurs(L"PerceivedType", L"image");
    }
  }
  {
    Key key;
    if (key.Open(kTypeKey + L"\\OpenWithProgids", kShellView) == ERROR_SUCCESS) key.RemoveValue(kProgId);
  }
  for (const std::wstring* path : {&kThumbnailKey, &kPreviewKey}) {
    Key key;
    if (key.Open(*path, kShellView) == ERROR_SUCCESS)
      key.RemoveIfOurs(nullptr, path == &kThumbnailKey ? kPhotoThumbnailProviderText : kPhotoViewerPreviewText);
  }
  DeleteEmptyKeys(kThumbnailKey, kTypeKey, kShellView);
  DeleteEmptyKeys(kPreviewKey, kTypeKey, kShellView);
  DeleteEmptyKeys(kPhotoViewerKey, kTypeKey, kShellView);
  DeleteEmptyKeys(kTypeKey + L"\\OpenWithProgids", kTypeKey, kShellView);
  DeleteEmptyKeys(kTypeKey, kClasses, kShellView);
  DeleteTree(kProgIdKey, kShellView);
  {
    Key key;
    if (key.Open(kMimeKey, kShellView) == ERROR_SUCCESS) key.RemoveIfOurs(L"Extension", kExtension);
  }
  DeleteEmptyKeys(kMimeKey, kClasses, kShellView);
  Key kinds;
  if (kinds.Open(kKindMapKey, kShellView) == ERROR_SUCCESS) kinds.RemoveIfOurs(kExtension, L"picture");
}

void Unregister() {
  DeleteTree(kDecoderKey, kOwnView);
  DeleteTree(kInstanceKey, kOwnView);
  // The file type goes with the last codec.
  if (!KeyExists(kDecoderKey + L"\\InprocServer32", kOtherView)) UnregisterFileType();
}

}  // namespace

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  wchar_t path[MAX_PATH * 4];
  const DWORD length = GetModuleFileNameW(codecModule, path, sizeof path / sizeof path[0]);
  if (length == 0 || length >= sizeof path / sizeof path[0]) return E_FAIL;
  LONG error = RegisterDecoder(path);
  if (error == ERROR_SUCCESS) error = RegisterFileType();
  if (error != ERROR_SUCCESS) Unregister();
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  Unregister();
  SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
  return S_OK;
}
