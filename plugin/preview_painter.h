// The window painter of the incremental display: a preview sink that stretches each preview over
// the plug-in window, through the previews' palette on palette displays.
#pragma once

#include "codec/decoder_state.h"
#include "platform/win32.h"

struct PreviewPainter {
  HWND window;
  HDC dc;
  HPALETTE palette;          // the previews' palette, realised in dc
  HPALETTE previousPalette;  // what dc held before it
};

// The sink that paints into painter->window; painter must outlive the decode.
quorvane::PreviewSink WindowPreviewSink(PreviewPainter* painter);
