// The viewer: the window object that paints an instance's image, its context menu and information
// box, the palette objects and the process-wide palette state, and the module's application object.
//
// All of it runs on the browser's thread, inside plug-in calls and the window messages that follow
// them. The palette state is one for the whole module, shared by every instance and window.
#pragma once

#include <cstdint>

#include "decode/module_record.h"
#include "platform/mfc/mfc.h"
#include "plugin/plugin.h"

// The palette that painting selects and realises on a palette display.
extern CPalette* CurrentPalette;
// The palette a window's device context held before CurrentPalette went in, at the latest paint.
extern CPalette* BrowserPalette;

// A new palette object holding the 256-entry colour table of a packed DIB with a 40-byte header;
// null for a null DIB or when the object, its record or the GDI palette cannot be had.
CPalette* CreateImagePalette(const uint8_t* dib);
// Deletes an image's palette object, first moving CurrentPalette and BrowserPalette off it.
void DeleteImagePalette(CPalette* palette);

// Menu command ids.
constexpr UINT kImageInfoCommand = 1000;
constexpr UINT kNetscapePaletteCommand = 1001;

// Shows one instance's image in the window the browser gave it. Created by NPP_SetWindow, which
// subclasses the browser's window with it and attaches the instance; deleted by KillWindow.
class ImageViewWnd : public CWnd {
 public:
  ImageViewWnd() = default;
  ~ImageViewWnd() override;
  const MessageMap* GetMessageMap() const override;
  WNDPROC* GetSuperWndProcAddr() override;

  void AttachInstance(PluginInstance* instance) { instance_ = instance; }

  void OnPaint();
  void OnLButtonDown(UINT flags, CPoint point);
  void OnRButtonDown(UINT flags, CPoint point);
  void OnImageInfo();
  void OnNetscapePalette();

  // The information box's text for a ready instance (at most 511 characters).
  static void FormatImageInfo(const PluginInstance& instance, char* text, size_t capacity);

 private:
  bool ImageReady() const { return instance_ && instance_->imageReady; }
  void Repaint();

  static const MessageMapEntry kMessageEntries[];
  static const MessageMap kMessageMap;
  PluginInstance* instance_ = nullptr;
};

// The module's application object: one, constructed when the module is loaded.
class PluginApp : public CWinApp {
 public:
  PluginApp() : CWinApp(nullptr) {}
  ~PluginApp() override;
  const MessageMap* GetMessageMap() const override;

 private:
  static const MessageMapEntry kMessageEntries[];
  static const MessageMap kMessageMap;
};
