// The codec's COM objects: the class factory, the decoder and its one frame. Every object counts
// itself in the module's object count, which DllCanUnloadNow reads.
#pragma once

#include <windows.h>
#include <wincodec.h>

#include "windows/codec/cod_picture.h"
#include "windows/codec/source_transform.h"

namespace wic {

// Live objects and server locks of the module.
void ObjectCreated();
void ObjectDestroyed();
void LockServer(bool lock);
bool ModuleInUse();

// What the decoder and its frame answer alike: COD files carry no metadata, no colour context and
// no thumbnail of their own.
HRESULT NoMetadataReader(IWICMetadataQueryReader** reader);
HRESULT NoColorContexts(UINT* actual);
HRESULT NoThumbnail(IWICBitmapSource** thumbnail);

// The decoder of COD files: one frame, no palette, no metadata, no preview or thumbnail of its own.
class Decoder final : public IWICBitmapDecoder {
 public:
  Decoder();
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IWICBitmapDecoder
  HRESULT STDMETHODCALLTYPE QueryCapability(IStream* stream, DWORD* capability) override;
  HRESULT STDMETHODCALLTYPE Initialize(IStream* stream, WICDecodeOptions options) override;
  HRESULT STDMETHODCALLTYPE GetContainerFormat(GUID* format) override;
  HRESULT STDMETHODCALLTYPE GetDecoderInfo(IWICBitmapDecoderInfo** info) override;
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override;
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
  HRESULT STDMETHODCALLTYPE GetPreview(IWICBitmapSource** preview) override;
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;
  HRESULT STDMETHODCALLTYPE GetFrameCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetFrame(UINT index, IWICBitmapFrameDecode** frame) override;

 private:
  ~Decoder();
  volatile LONG references_ = 1;
  CRITICAL_SECTION lock_;          // Initialize against the readers of picture_
  CodPicture* picture_ = nullptr;  // set once by Initialize
};

// The picture as a frame, at its own size (IWICBitmapFrameDecode) and at every pyramid size
// (IWICBitmapSourceTransform), in its own pixel format, unrotated.
class Frame final : public IWICBitmapFrameDecode, public IWICBitmapSourceTransform {
 public:
  explicit Frame(CodPicture* picture);
  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IWICBitmapSource
  HRESULT STDMETHODCALLTYPE GetSize(UINT* width, UINT* height) override;
  HRESULT STDMETHODCALLTYPE GetPixelFormat(WICPixelFormatGUID* format) override;
  HRESULT STDMETHODCALLTYPE GetResolution(double* dpiX, double* dpiY) override;
  HRESULT STDMETHODCALLTYPE CopyPalette(IWICPalette* palette) override;
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) override;
  // IWICBitmapFrameDecode
  HRESULT STDMETHODCALLTYPE GetMetadataQueryReader(IWICMetadataQueryReader** reader) override;
  HRESULT STDMETHODCALLTYPE GetColorContexts(UINT count, IWICColorContext** contexts, UINT* actual) override;
  HRESULT STDMETHODCALLTYPE GetThumbnail(IWICBitmapSource** thumbnail) override;
  // IWICBitmapSourceTransform
  HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                                       WICBitmapTransformOptions transform, UINT stride, UINT bufferSize,
                                       BYTE* buffer) override;
  HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) override;
  HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) override;
  HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) override;

 private:
  ~Frame();
  volatile LONG references_ = 1;
  CodPicture* picture_;
};

// The class factory of the decoder.
class DecoderFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** object) override;
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};

}  // namespace wic
