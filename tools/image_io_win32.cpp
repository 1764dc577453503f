// The file-system steps of image_io on Windows: unlike POSIX, rename does not replace a file, stat
// gives no file identity, and standard streams translate line ends unless told otherwise. A console
// interrupt (Ctrl+C, Ctrl+Break, closing the console) removes the temporary being written.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "tools/image_io_backend.h"

namespace {

std::string LastErrorText() {
  const DWORD code = GetLastError();
  char text[256] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' ')) --length;
  return length ? std::string(text, length) : "Windows error " + std::to_string(code);
}

bool FileIdentity(const std::string& path, BY_HANDLE_FILE_INFORMATION* info) {
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, info) != 0;
  CloseHandle(file);
  return known;
}

// The temporary being written, for the console handler, which runs on a thread of its own: the
// file is opened with FILE_SHARE_DELETE, so deleting it then removes it when the process ends.
char pendingTemporary[MAX_PATH * 4];
volatile LONG havePendingTemporary = 0;

BOOL WINAPI RemoveTemporaryOnInterrupt(DWORD) {
  if (havePendingTemporary) DeleteFileA(pendingTemporary);
  return FALSE;  // and the default handler ends the process
}

// "<name>.partial-<process>-<attempt>" beside path, with name cut so that the whole stays within
// the 255 characters a file name may have.
std::string TemporaryNameFor(const std::string& path, unsigned attempt) {
  const size_t slash = path.find_last_of("/\\:");
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::string tail = ".partial-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
  const size_t room = tail.size() < 255 ? 255 - tail.size() : 0;
  if (name.size() > room) {
    size_t cut = room;
    while (cut > 0 && IsDBCSLeadByte(BYTE(name[cut - 1]))) --cut;  // not inside a double-byte character
    name.resize(cut);
  }
  return folder + name + tail;
}

bool WriteAll(HANDLE file, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD wrote = 0;
    const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
    if (!WriteFile(file, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) return false;
    done += wrote;
  }
  return true;
}

bool WriteInPlace(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "cannot open: " + LastErrorText());
  const bool written = WriteAll(file, bytes);
  const std::string why = written ? "" : LastErrorText();
  CloseHandle(file);
  if (!written) return Fail(error, "cannot write: " + why);
  return true;
}

}  // namespace

bool IsDeviceOrPipe(const std::string& path) {
  if (path == "-") return false;
  HANDLE file = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const DWORD type = GetFileType(file);
  CloseHandle(file);
  return type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE;
}

bool SameFile(const std::string& a, const std::string& b) {
  BY_HANDLE_FILE_INFORMATION ia, ib;
  if (a == "-" || b == "-" || !FileIdentity(a, &ia) || !FileIdentity(b, &ib)) return false;
  return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
         ia.nFileIndexLow == ib.nFileIndexLow;
}

void UseBinaryMode(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

bool ReplaceFileWhole(const std::string& path, const std::vector<uint8_t>& bytes, std::string* error) {
  if (IsDeviceOrPipe(path)) return WriteInPlace(path, bytes, error);
  static const bool handling = SetConsoleCtrlHandler(RemoveTemporaryOnInterrupt, TRUE) != 0;
  (void)handling;
  std::string temporary;
  HANDLE file = INVALID_HANDLE_VALUE;
  for (unsigned attempt = 0; file == INVALID_HANDLE_VALUE && attempt < 100; ++attempt) {
    temporary = TemporaryNameFor(path, attempt);
    file = CreateFileA(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (file == INVALID_HANDLE_VALUE) return Fail(error, "cannot create: " + LastErrorText());
  if (temporary.size() < sizeof pendingTemporary) {
    std::memcpy(pendingTemporary, temporary.c_str(), temporary.size() + 1);
    InterlockedExchange(&havePendingTemporary, 1);
  }
  const bool written = WriteAll(file, bytes) && FlushFileBuffers(file);
  std::string why = written ? "" : LastErrorText();
  CloseHandle(file);
  const bool moved =
      written && MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (written && !moved) why = LastErrorText();
  if (!moved) DeleteFileA(temporary.c_str());
  InterlockedExchange(&havePendingTemporary, 0);
  if (!moved) return Fail(error, "cannot write: " + why);
  return true;
}
