// The codec's reading and decoding of COD files through libquorvane.
#include "windows/codec/cod_picture.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace wic {

bool HasCodTag(const unsigned char* b, size_t size) {
  return size >= 8 && b[0] == 'Z' && b[1] == 'Y' && b[2] == 'N' && b[3] == '2' && b[5] >= '3' && b[5] <= '5' &&
         b[7] == 'Z';
}

HRESULT HresultOf(qv_status status) {
  switch (status) {
    case QV_OK:
      return S_OK;
    case QV_ERROR_INVALID_ARGUMENT:
      return E_INVALIDARG;
    case QV_ERROR_NOT_COD:
    case QV_ERROR_UNSUPPORTED_VERSION:
      return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
    case QV_ERROR_TRUNCATED:
    case QV_ERROR_BAD_HEADER:
      return WINCODEC_ERR_BADHEADER;
    case QV_ERROR_LIMIT:
      return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
    case QV_ERROR_OUT_OF_MEMORY:
      return E_OUTOFMEMORY;
    case QV_ERROR_STOPPED:
      return E_ABORT;
    case QV_ERROR_BUSY:
      return WINCODEC_ERR_WRONGSTATE;
  }
  return E_FAIL;
}

namespace {

// Reads the whole stream from its start into a malloc'ed buffer; more than kMostFileBytes is refused.
HRESULT ReadStream(IStream* stream, unsigned char** bytes, size_t* size) {
  *bytes = nullptr;
  *size = 0;
  LARGE_INTEGER start{};
  HRESULT hr = stream->Seek(start, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  // Not a COD file: said before anything more than the tag is read.
  unsigned char tag[8];
  ULONG got = 0;
  hr = stream->Read(tag, sizeof tag, &got);
  if (FAILED(hr)) return hr;
  if (!HasCodTag(tag, got)) return WINCODEC_ERR_UNKNOWNIMAGEFORMAT;
  // The size the stream states is only a first guess (of at most 1 MiB, so that a stream that
  // claims more costs nothing): it is read to its end whatever it says.
  STATSTG stat{};
  size_t capacity = 64 * 1024;
  if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > capacity)
    capacity = stat.cbSize.QuadPart > (1u << 20) ? size_t(1) << 20 : size_t(stat.cbSize.QuadPart);
  unsigned char* buffer = static_cast<unsigned char*>(std::malloc(capacity));
  if (!buffer) return E_OUTOFMEMORY;
  std::memcpy(buffer, tag, sizeof tag);
  size_t filled = sizeof tag;
  for (;;) {
    if (filled == capacity) {
      if (capacity > kMostFileBytes) {
        std::free(buffer);
        return WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
      }
      const size_t larger = capacity * 2 > kMostFileBytes ? kMostFileBytes + 1 : capacity * 2;
      unsigned char* grown = static_cast<unsigned char*>(std::realloc(buffer, larger));
      if (!grown) {
        std::free(buffer);
        return E_OUTOFMEMORY;
      }
      buffer = grown;
      capacity = larger;
    }
    const size_t want = capacity - filled > 0x10000000 ? 0x10000000 : capacity - filled;
    got = 0;
    hr = stream->Read(buffer + filled, ULONG(want), &got);
    if (FAILED(hr)) {
      std::free(buffer);
      return hr;
    }
    if (got > want) got = ULONG(want);  // a stream that claims more than it was asked for
    filled += got;
    if (got == 0) break;
  }
  *bytes = buffer;
  *size = filled;
  return S_OK;
}

}  // namespace

CodPicture::CodPicture() { InitializeCriticalSection(&lock_); }

CodPicture::~CodPicture() {
  for (Decode& d : decodes_) {
    if (d.image.pixels) qv_image_free(d.decoder, &d.image);
    qv_decoder_free(d.decoder);
  }
  std::free(bytes_);
  DeleteCriticalSection(&lock_);
}

HRESULT CodPicture::Read(IStream* stream, CodPicture** picture) {
  *picture = nullptr;
  if (!stream) return E_INVALIDARG;
  CodPicture* p = new (std::nothrow) CodPicture;
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = ReadStream(stream, &p->bytes_, &p->size_);
  if (SUCCEEDED(hr)) hr = HresultOf(qv_get_info(p->bytes_, p->size_, &p->info_));
  // The library's pixel limit, from the header alone; its memory limit holds every decode.
  if (SUCCEEDED(hr) && double(p->info_.padded_width) * double(p->info_.padded_height) > double(QV_DEFAULT_MAX_PIXELS))
    hr = WINCODEC_ERR_IMAGESIZEOUTOFRANGE;
  if (FAILED(hr)) {
    p->Release();
    return hr;
  }
  *picture = p;
  return S_OK;
}

void CodPicture::AddRef() { InterlockedIncrement(&references_); }

void CodPicture::Release() {
  if (InterlockedDecrement(&references_) == 0) delete this;
}

const GUID& CodPicture::PixelFormat() const {
  return Colour() ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat8bppGray;
}

void CodPicture::ScaledSize(int shift, UINT* width, UINT* height) const {
  const UINT unit = 1u << shift;
  *width = (Width() + unit - 1) / unit;
  *height = (Height() + unit - 1) / unit;
}

HRESULT CodPicture::Decoded(int shift, const qv_image** image) {
  Decode& d = decodes_[shift];
  if (d.status == S_FALSE) {
    d.decoder = qv_decoder_new();
    if (!d.decoder) return E_OUTOFMEMORY;  // not kept: a later call may find memory
    qv_set_scale(d.decoder, shift);
    d.status = HresultOf(qv_decode(d.decoder, bytes_, size_, Colour() ? QV_FORMAT_BGR : QV_FORMAT_GREY, &d.image));
    // The decoder keeps its largest blocks after a success for a next decode, which this one will
    // not have: they go back at once.
    qv_decoder_trim(d.decoder);
  }
  *image = &d.image;
  return d.status;
}

HRESULT CodPicture::CopyPixels(int shift, const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  if (shift < 0 || shift > Levels()) return E_INVALIDARG;
  UINT width, height;
  ScaledSize(shift, &width, &height);
  WICRect whole = {0, 0, INT(width), INT(height)};
  if (!rect) rect = &whole;
  if (rect->X < 0 || rect->Y < 0 || rect->Width < 0 || rect->Height < 0 || UINT(rect->X) > width ||
      UINT(rect->Y) > height || UINT(rect->Width) > width - UINT(rect->X) ||
      UINT(rect->Height) > height - UINT(rect->Y))
    return E_INVALIDARG;
  if (rect->Width == 0 || rect->Height == 0) return S_OK;
  if (!buffer) return E_INVALIDARG;
  const UINT rowBytes = UINT(rect->Width) * BytesPerPixel();
  if (stride < rowBytes) return E_INVALIDARG;
  if (bufferSize < rowBytes || (bufferSize - rowBytes) / stride < UINT(rect->Height - 1))
    return WINCODEC_ERR_INSUFFICIENTBUFFER;
  EnterCriticalSection(&lock_);
  const qv_image* image = nullptr;
  const HRESULT hr = Decoded(shift, &image);
  if (SUCCEEDED(hr)) {
    for (INT row = 0; row < rect->Height; ++row)
      std::memcpy(buffer + size_t(row) * stride,
                  image->pixels + size_t(rect->Y + row) * image->stride + size_t(rect->X) * BytesPerPixel(), rowBytes);
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

}  // namespace wic
