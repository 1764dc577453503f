// codview: a host that plays the browser. It loads the module file, gives an instance a window,
// streams a COD file to it, clicks and chooses menu items as asked, writes the window as PNG and
// prints every message box the module shows.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/image_io.h"

#ifndef QUORVANE_MODULE_PATH
#define QUORVANE_MODULE_PATH "libnpquorv32.so"
#endif

namespace {

const char kUsage[] =
    "usage: codview IN.cod -o OUT.png [options]\n"
    "\n"
    "Loads the plug-in module as a browser does and shows IN.cod in a window, then writes the\n"
    "window as PNG. Message boxes the module shows are printed on standard output.\n"
    "\n"
    "options:\n"
    "  --window WxH          size of the instance's window (default 640x480)\n"
    "  --display-bpp N       bits per pixel of the display: 8, 12, 15, 16, 24 or 32 (default 24)\n"
    "  --param NAME=VALUE    an embed parameter (dither, incremental); may be repeated\n"
    "  --full                a full-page instance instead of an embedded one\n"
    "  --frames DIR          write each incremental preview as DIR/frame-NN.png as it is painted\n"
    "  --click left|right    press a mouse button in the middle of the window (in order given)\n"
    "  --menu ITEM           right click and choose ITEM: info, palette, or the item's text\n"
    "  --module PATH         the module file (default: the one built with codview)\n";

int Fail(const std::string& file, const std::string& reason, int status) {
  std::cerr << "codview: " << file << ": " << reason << "\n";
  return status;
}

int Usage(const std::string& message) {
  std::cerr << "codview: " << message << " (see 'codview --help')\n";
  return 2;
}

struct Action {
  bool left;
  unsigned menuCommand;  // 0: a plain click
};

bool ParseSize(const std::string& text, int* width, int* height) {
  int w = 0, h = 0;
  char x = 0, extra = 0;
  if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &extra) != 3 || (x != 'x' && x != 'X')) return false;
  if (w < 1 || h < 1 || w > 8192 || h > 8192) return false;
  *width = w;
  *height = h;
  return true;
}

unsigned MenuCommand(const std::string& item) {
  if (item == "info" || item == "Image Info" || item == "Image Info " || item == "1000") return 1000;
  if (item == "palette" || item == "Netscape Palette" || item == "1001") return 1001;
  return 0;
}

Picture ToPicture(const WindowPicture& window) {
  Picture picture;
  picture.width = window.width;
  picture.height = window.height;
  picture.channels = 3;
  picture.pixels = window.rgb;
  return picture;
}

std::string Printable(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') continue;  // the module ends its lines with "\n\r"
    out += text[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string input, output, framesDir, modulePath = QUORVANE_MODULE_PATH;
  int width = 640, height = 480, displayBpp = 24;
  uint16_t mode = NP_EMBED;
  EmbedParameters parameters;
  std::vector<Action> actions;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "-o") {
      if (!value(&output)) return Usage("-o needs a file name");
    } else if (arg == "--window") {
      if (!value(&v) || !ParseSize(v, &width, &height)) return Usage("--window needs WxH, each 1 to 8192");
    } else if (arg == "--display-bpp") {
      if (!value(&v)) return Usage("--display-bpp needs a number");
      displayBpp = std::atoi(v.c_str());
      if (displayBpp != 8 && displayBpp != 12 && displayBpp != 15 && displayBpp != 16 && displayBpp != 24 &&
          displayBpp != 32)
        return Usage("--display-bpp must be 8, 12, 15, 16, 24 or 32");
    } else if (arg == "--param") {
      if (!value(&v) || v.find('=') == std::string::npos) return Usage("--param needs NAME=VALUE");
      parameters.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    } else if (arg == "--full") {
      mode = NP_FULL;
    } else if (arg == "--frames") {
      if (!value(&framesDir)) return Usage("--frames needs a folder");
    } else if (arg == "--click") {
      if (!value(&v) || (v != "left" && v != "right")) return Usage("--click needs left or right");
      actions.push_back({v == "left", 0});
    } else if (arg == "--menu") {
      if (!value(&v) || !MenuCommand(v)) return Usage("--menu needs info or palette");
      actions.push_back({false, MenuCommand(v)});
    } else if (arg == "--module") {
      if (!value(&modulePath)) return Usage("--module needs a file name");
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      return Usage("unknown option '" + arg + "'");
    } else if (input.empty()) {
      input = arg;
    } else {
      return Usage("more than one input file");
    }
  }
  if (input.empty()) return Usage("no input file");
  if (output.empty()) return Usage("no output file (-o OUT.png)");
  if (std::FILE* probe = std::fopen(input.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return Fail(input, "cannot open the file", 1);
  }
  if (!SetDisplayDepth(displayBpp)) return Fail(input, "the window system cannot show that display depth", 1);

  bool moduleWarned = false;
  OnMessageBox([&](const std::string& text, const std::string& caption, UINT type) {
    std::cout << "message box \"" << caption << "\"" << ((type & 0xF0) == 0x30 ? " (exclamation)" : "") << ":\n"
              << Printable(text) << "\n";
    if (caption == "Warning" || caption == "Warning!" || caption == "ERROR") moduleWarned = true;
  });

  if (!framesDir.empty()) {
    std::error_code made;
    std::filesystem::create_directories(framesDir, made);
    if (made) return Fail(framesDir, "cannot create the folder: " + made.message(), 1);
  }

  BrowserHost host;
  std::string error;
  if (!host.Load(modulePath, &error)) return Fail(modulePath, error, 1);
  if (!host.Start(&error)) return Fail(modulePath, error, 1);

  HWND window = CreateBrowserWindow(width, height);
  int frameCount = 0;
  std::string frameError;
  if (!framesDir.empty()) {
    OnWindowDrawn([&](HWND drawn, int, int) {
      if (drawn != window) return;
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%02d.png", ++frameCount);
      std::string reason;
      if (!WritePicture(framesDir + name, ToPicture(ReadWindowPicture(window)), &reason) && frameError.empty())
        frameError = reason;
    });
  }

  int status = 0;
  {
    HostInstance instance(host);
    if (instance.New(mode, parameters) != NPERR_NO_ERROR) {
      status = Fail(input, "the module refused the instance", 1);
    } else {
      instance.SetWindow(window, uint32_t(width), uint32_t(height));
      instance.StreamFile(input);
      RunPendingMessages();
      OnWindowDrawn(nullptr);
      for (const Action& action : actions) {
        if (action.menuCommand) ChooseNextMenuItem(action.menuCommand);
        ClickWindow(window, action.left, width / 2, height / 2);
      }
      RunPendingMessages();
      std::string reason;
      if (moduleWarned) {
        status = Fail(input, "the module could not show the file", 1);
      } else if (!WritePicture(output, ToPicture(ReadWindowPicture(window)), &reason)) {
        status = Fail(output, reason, 1);
      }
    }
    instance.Destroy();
  }
  host.Shutdown();
  DestroyBrowserWindow(window);
  OnMessageBox(nullptr);
  host.Unload();
  if (!frameError.empty()) return Fail(framesDir, frameError, 1);
  if (status == 0 && !framesDir.empty()) std::cout << "frames: " << frameCount << " in " << framesDir << "\n";
  return status;
}
