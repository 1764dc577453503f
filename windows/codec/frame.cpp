// The frame object: the picture at its own size and, through the source transform, at each size of
// its pyramid, which a reduced decode reaches at no extra cost (thumbnails decode only the levels
// they show).
#include "windows/codec/codec_objects.h"

namespace wic {

Frame::Frame(CodPicture* picture) : picture_(picture) {
  picture_->AddRef();
  ObjectCreated();
}

Frame::~Frame() {
  picture_->Release();
  ObjectDestroyed();
}

HRESULT Frame::QueryInterface(REFIID iid, void** object) {
  if (!object) return E_INVALIDARG;
  if (iid == IID_IUnknown || iid == IID_IWICBitmapSource || iid == IID_IWICBitmapFrameDecode) {
    *object = static_cast<IWICBitmapFrameDecode*>(this);
  } else if (iid == kIidSourceTransform) {
    *object = static_cast<IWICBitmapSourceTransform*>(this);
  } else {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG Frame::AddRef() { return ULONG(InterlockedIncrement(&references_)); }

ULONG Frame::Release() {
  const LONG left = InterlockedDecrement(&references_);
  if (left == 0) delete this;
  return ULONG(left);
}

HRESULT Frame::GetSize(UINT* width, UINT* height) {
  if (!width || !height) return E_INVALIDARG;
  *width = picture_->Width();
  *height = picture_->Height();
  return S_OK;
}

HRESULT Frame::GetPixelFormat(WICPixelFormatGUID* format) {
  if (!format) return E_INVALIDARG;
  *format = picture_->PixelFormat();
  return S_OK;
}

// COD files carry no resolution; 96 dpi is the screen's.
HRESULT Frame::GetResolution(double* dpiX, double* dpiY) {
  if (!dpiX || !dpiY) return E_INVALIDARG;
  *dpiX = *dpiY = 96.0;
  return S_OK;
}

HRESULT Frame::CopyPalette(IWICPalette*) { return WINCODEC_ERR_PALETTEUNAVAILABLE; }

HRESULT Frame::CopyPixels(const WICRect* rect, UINT stride, UINT bufferSize, BYTE* buffer) {
  return picture_->CopyPixels(0, rect, stride, bufferSize, buffer);
}

HRESULT Frame::GetMetadataQueryReader(IWICMetadataQueryReader** reader) { return NoMetadataReader(reader); }

HRESULT Frame::GetColorContexts(UINT, IWICColorContext**, UINT* actual) { return NoColorContexts(actual); }

HRESULT Frame::GetThumbnail(IWICBitmapSource** thumbnail) { return NoThumbnail(thumbnail); }

// The scaled copy: width x height must be one of the pyramid's sizes, the format the frame's own
// (or none named) and the transform none; rect lies in the scaled picture.
HRESULT Frame::CopyPixels(const WICRect* rect, UINT width, UINT height, WICPixelFormatGUID* format,
                          WICBitmapTransformOptions transform, UINT stride, UINT bufferSize, BYTE* buffer) {
  if (format && *format != picture_->PixelFormat()) return WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (transform != WICBitmapTransformRotate0) return WINCODEC_ERR_UNSUPPORTEDOPERATION;
  for (int shift = 0; shift <= picture_->Levels(); ++shift) {
    UINT w, h;
    picture_->ScaledSize(shift, &w, &h);
    if (w == width && h == height) return picture_->CopyPixels(shift, rect, stride, bufferSize, buffer);
  }
  return E_INVALIDARG;
}

// The smallest pyramid size that is at least the size asked for in both directions (the whole
// picture when it is asked for more), so that scaling it down loses nothing.
HRESULT Frame::GetClosestSize(UINT* width, UINT* height) {
  if (!width || !height) return E_INVALIDARG;
  UINT bestWidth = picture_->Width(), bestHeight = picture_->Height();
  for (int shift = 1; shift <= picture_->Levels(); ++shift) {
    UINT w, h;
    picture_->ScaledSize(shift, &w, &h);
    if (w < *width || h < *height) break;
    bestWidth = w;
    bestHeight = h;
  }
  *width = bestWidth;
  *height = bestHeight;
  return S_OK;
}

HRESULT Frame::GetClosestPixelFormat(WICPixelFormatGUID* format) {
  if (!format) return E_INVALIDARG;
  *format = picture_->PixelFormat();
  return S_OK;
}

HRESULT Frame::DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) {
  if (!supported) return E_INVALIDARG;
  *supported = transform == WICBitmapTransformRotate0;
  return S_OK;
}

}  // namespace wic
