// The decoder object: recognises COD files by their tag, reads one whole, and hands out its frame.
#include <new>

#include "windows/codec/codec_ids.h"
#include "windows/codec/codec_objects.h"

namespace wic {

HRESULT NoMetadataReader(IWICMetadataQueryReader** reader) {
  if (!reader) return E_INVALIDARG;
  *reader = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT NoColorContexts(UINT* actual) {
  if (!actual) return E_INVALIDARG;
  *actual = 0;
  return S_OK;
}

HRESULT NoThumbnail(IWICBitmapSource** thumbnail) {
  if (!thumbnail) return E_INVALIDARG;
  *thumbnail = nullptr;
  return WINCODEC_ERR_CODECNOTHUMBNAIL;
}

Decoder::Decoder() {
  InitializeCriticalSection(&lock_);
  ObjectCreated();
}

Decoder::~Decoder() {
  if (picture_) picture_->Release();
  DeleteCriticalSection(&lock_);
  ObjectDestroyed();
}

HRESULT Decoder::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IWICBitmapDecoder) {
    *object = static_cast<IWICBitmapDecoder*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG Decoder::AddRef() { return ULONG(InterlockedIncrement(&references_)); }

ULONG Decoder::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return ULONG(left);
}

// Looks at the tag at the stream's start, and leaves the stream where it was.
HRESULT Decoder::QueryCapability(IStream* stream, DWORD* capability) {
  if (!stream || !capability) return E_INVALIDARG;
  *capability = 0;
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  HRESULT hr = stream->Seek(zero, STREAM_SEEK_CUR, &position);
  if (FAILED(hr)) return hr;
  hr = stream->Seek(zero, STREAM_SEEK_SET, nullptr);
  if (FAILED(hr)) return hr;
  unsigned char tag[8];
  ULONG got = 0;
  const HRESULT read = stream->Read(tag, sizeof tag, &got);
  LARGE_INTEGER back;
  back.QuadPart = LONGLONG(position.QuadPart);
  hr = stream->Seek(back, STREAM_SEEK_SET, nullptr);
  if (FAILED(read)) return read;
  if (FAILED(hr)) return hr;
  if (HasCodTag(tag, got)) *capability = WICBitmapDecoderCapabilityCanDecodeAllImages;
  return S_OK;
}

HRESULT Decoder::Initialize(IStream* stream, WICDecodeOptions) {
  if (!stream) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  HRESULT hr = WINCODEC_ERR_WRONGSTATE;
  if (!picture_) {
    CodPicture* picture = nullptr;
    hr = CodPicture::Read(stream, &picture);
    picture_ = picture;
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

HRESULT Decoder::GetContainerFormat(GUID* format) {
  if (!format) return E_INVALIDARG;
  *format = codec_ids::kContainerFormat;
  return S_OK;
}

// The system's description of this decoder, from the registry.
HRESULT Decoder::GetDecoderInfo(IWICBitmapDecoderInfo** info) {
  if (!info) return E_INVALIDARG;
  *info = nullptr;
  IWICImagingFactory* factory = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  IWICComponentInfo* component = nullptr;
  hr = factory->CreateComponentInfo(codec_ids::kDecoderClsid, &component);
  if (SUCCEEDED(hr)) {
    hr = component->QueryInterface(IID_IWICBitmapDecoderInfo, reinterpret_cast<void**>(info));
    component->Release();
  }
  factory->Release();
  return hr;
}

HRESULT Decoder::CopyPalette(IWICPalette*) { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

HRESULT Decoder::GetMetadataQueryReader(IWICMetadataQueryReader** reader) { return NoMetadataReader(reader); }

HRESULT Decoder::GetPreview(IWICBitmapSource** preview) {
  if (!preview) return E_INVALIDARG;
  *preview = nullptr;
  return WINCODEC_ERR_UNSUPPORTEDOPERATION;
}

HRESULT Decoder::GetColorContexts(UINT, IWICColorContext**, UINT* actual) { return NoColorContexts(actual); }

HRESULT Decoder::GetThumbnail(IWICBitmapSource** thumbnail) { return NoThumbnail(thumbnail); }

HRESULT Decoder::GetFrameCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  EnterCriticalSection(&lock_);
  const bool ready = picture_ != nullptr;
  LeaveCriticalSection(&lock_);
  *count = ready ? 1 : 0;
  return ready ? S_OK : WINCODEC_ERR_NOTINITIALIZED;
}

HRESULT Decoder::GetFrame(UINT index, IWICBitmapFrameDecode** frame) {
  if (!frame) return E_INVALIDARG;
  *frame = nullptr;
  EnterCriticalSection(&lock_);
  HRESULT hr = S_OK;
  if (!picture_) {
    hr = WINCODEC_ERR_NOTINITIALIZED;
  } else if (index != 0) {
    hr = WINCODEC_ERR_FRAMEMISSING;
  } else {
    Frame* made = new (std::nothrow) Frame(picture_);
    if (made)
      *frame = made;
    else
      hr = E_OUTOFMEMORY;
  }
  LeaveCriticalSection(&lock_);
  return hr;
}

}  // namespace wic
