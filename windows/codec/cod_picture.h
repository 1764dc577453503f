// A COD file read whole from a stream, what its header says, and its decodes at each pyramid size:
// the part of the codec that speaks to libquorvane, shared by the decoder and its frame. Every
// decode is held to the library's limits, so that a hostile file cannot exhaust the process that
// asked (Explorer decodes thumbnails in its own process).
#pragma once

#include <windows.h>
#include <objidl.h>
#include <wincodec.h>

#include "quorvane/quorvane.h"

namespace wic {

// The most file bytes read from a stream: far beyond any COD file (the module shows files under
// 80000 bytes), and a bound on what a stream that never ends can cost.
constexpr size_t kMostFileBytes = size_t(64) << 20;

// The decoder's own gate on the first bytes: "ZYN", major version "2", minor version "3" to "5",
// coding mark "Z"; the separator (byte 4) and the revision letter (byte 6) are anything.
bool HasCodTag(const unsigned char* bytes, size_t size);

// The HRESULT of a library status.
HRESULT HresultOf(qv_status status);

// Reference-counted: the decoder and each frame hold one reference. Thread-safe: its decodes run
// under its own lock, as COM callers in the multithreaded apartment may call from any thread.
class CodPicture {
 public:
  // Reads the stream from its start (to its end, at most kMostFileBytes) and checks the header and
  // the picture's size against the library's limits. On success *picture holds one reference.
  static HRESULT Read(IStream* stream, CodPicture** picture);

  void AddRef();
  void Release();

  UINT Width() const { return UINT(info_.width); }
  UINT Height() const { return UINT(info_.height); }
  bool Colour() const { return info_.colour != 0; }
  int Levels() const { return info_.levels; }
  UINT BytesPerPixel() const { return Colour() ? 3 : 1; }
  // 24bppBGR for colour pictures, 8bppGray for grey ones.
  const GUID& PixelFormat() const;
  // The picture's size at 1/2^shift (shift 0 to Levels()): ceil(width / 2^shift) x ceil(height / 2^shift).
  void ScaledSize(int shift, UINT* width, UINT* height) const;
  // Copies the rectangle rect (null: the whole picture) of the picture at 1/2^shift into buffer,
  // rows `stride` bytes apart; decodes that size on first use and keeps it.
  HRESULT CopyPixels(int shift, const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer);

 private:
  CodPicture();
  ~CodPicture();
  HRESULT Decoded(int shift, const qv_image** image);

  struct Decode {
    qv_decoder* decoder = nullptr;
    qv_image image{};
    HRESULT status = S_FALSE;  // S_FALSE: not decoded yet
  };
  volatile LONG references_ = 1;
  unsigned char* bytes_ = nullptr;
  size_t size_ = 0;
  qv_info info_{};
  CRITICAL_SECTION lock_;
  Decode decodes_[11];
};

}  // namespace wic
