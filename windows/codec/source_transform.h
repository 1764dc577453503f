// IWICBitmapSourceTransform, written from its published layout: the interface through which a
// decoder scales (and may crop, flip or convert) while it decodes. The mingw-w64 headers of this
// build do not declare it; newer ones may, and then theirs is used.
#pragma once

#include <wincodec.h>

// {3B16811B-6A43-4EC9-B713-3D5A0C13B940}
constexpr IID kIidSourceTransform = {0x3b16811b, 0x6a43, 0x4ec9, {0xb7, 0x13, 0x3d, 0x5a, 0x0c, 0x13, 0xb9, 0x40}};

#ifndef __IWICBitmapSourceTransform_INTERFACE_DEFINED__
#define __IWICBitmapSourceTransform_INTERFACE_DEFINED__
struct IWICBitmapSourceTransform : public IUnknown {
  // Copies the rectangle prc (null: all) of the picture scaled to width x height (a size that
  // GetClosestSize gives) in the format and with the flip or rotation asked for.
  virtual HRESULT STDMETHODCALLTYPE CopyPixels(const WICRect* prc, UINT width, UINT height, WICPixelFormatGUID* format,
                                               WICBitmapTransformOptions transform, UINT stride, UINT bufferSize,
                                               BYTE* buffer) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestSize(UINT* width, UINT* height) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetClosestPixelFormat(WICPixelFormatGUID* format) = 0;
  virtual HRESULT STDMETHODCALLTYPE DoesSupportTransform(WICBitmapTransformOptions transform, BOOL* supported) = 0;
};
#endif
