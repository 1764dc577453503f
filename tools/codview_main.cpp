// codview: a host that plays the browser. It loads the module file, gives an instance a window,
// streams a COD file to it, clicks and chooses menu items as asked, writes the window as PNG and
// prints every message box the module shows.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/host.h"
#include "quorvane/quorvane.h"
#include "tools/command_line.h"
#include "tools/image_io.h"

#ifndef QUORVANE_MODULE_PATH
// Fallback when the build does not define the path. DefaultModulePath returns it when no module is
// found beside the program.
#define QUORVANE_MODULE_PATH "libnpquorv32.so"
#endif
#ifndef QUORVANE_INSTALLED_MODULE
#define QUORVANE_INSTALLED_MODULE ""
#endif

namespace {

const char kUsage[] =
    "usage: codview IN.cod -o OUT.png [options]\n"
    "\n"
    "Loads the plug-in module as a browser does and shows IN.cod in a window, then writes the\n"
    "window as PNG (or BMP, PPM, by OUT's extension). Message boxes the module shows are printed on\n"
    "standard output.\n"
    "\n"
    "options:\n"
    "  --window WxH          size of the instance's window, 1 to 8192 a side (default: the picture's\n"
    "                        own size, at most 8192 a side; 640x480 when the header cannot be read)\n"
    "  --display-bpp N       bits per pixel of the display: 8, 12, 15, 16, 24 or 32 (default 24)\n"
    "  --param NAME=VALUE    an embed parameter (dither, incremental); may be repeated\n"
    "  --full                a full-page instance instead of an embedded one\n"
    "  --frames DIR          write each incremental preview as DIR/frame-NN.png as it is painted\n"
    "  --click left|right    press a mouse button in the middle of the window (in order given)\n"
    "  --menu ITEM           right click and choose ITEM: info, palette, or the item's text\n"
    "  --module PATH         the module file (default: the one installed or built with codview)\n"
    "  --version             print the version and the module file it loads\n"
    "  --                    the arguments after it are file names\n";

// Bounds both the sides accepted by --window and the shrinking in PictureSize, so neither way can
// ask for a larger window.
constexpr int kLargestWindow = 8192;

int Fail(const std::string& file, const std::string& reason, int status) { return ReportFailure(file, reason, status); }

int Usage(const std::string& message) { return ReportUsage(message); }

// One mouse action from --click or --menu. Run replays the list in command-line order; a nonzero
// menuCommand goes with a right click.
struct Action {
  bool left;
  unsigned menuCommand;  // 0: a plain click
};

// The picture's own size from the file's header, shrunk (keeping its shape) to the largest window;
// false when the header cannot be read, and the module is left to say why.
bool PictureSize(const std::string& path, int* width, int* height) {
  std::vector<uint8_t> file;
  std::string error;
  qv_info info;
  // The header is parsed only if the read succeeded. On false, width and height are left as they
  // were, and Run puts 640x480 in their place.
  if (!ReadWholeFile(path, &file, &error) || qv_get_info(file.data(), file.size(), &info) != QV_OK) return false;
  // The 1.0 keeps a small picture from being enlarged. A 16384x4096 picture gives min(1, 0.5, 2) =
  // 0.5 and so a window of 8192x2048. For 20000x1 the height would scale to 0, which is why both
  // sides are raised to at least 1.
  const double scale = std::min({1.0, double(kLargestWindow) / info.width, double(kLargestWindow) / info.height});
  *width = std::max(1, int(info.width * scale));
  *height = std::max(1, int(info.height * scale));
  return true;
}

// The module beside an installed codview, else the one built with it.
std::string DefaultModulePath(const char* argv0) {
  const std::string installed = QUORVANE_INSTALLED_MODULE;
  // Passing an error_code makes the filesystem calls below report failure through it instead of
  // throwing.
  std::error_code failed;
#ifdef _WIN32
  char name[MAX_PATH] = {};
  // The call returns 0 on failure and the full buffer size when the path is cut short; in both
  // cases argv0 is used instead.
  const DWORD length = GetModuleFileNameA(nullptr, name, sizeof name);
  std::filesystem::path program = length > 0 && length < sizeof name ? name : argv0;
#else
  // The link names the running program even when argv0 is a bare name found through PATH.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  // This call sets failed afresh, so the test below sees an error only when neither way gave a
  // path.
  if (failed) program = std::filesystem::absolute(argv0, failed);
#endif
  if (!installed.empty() && !failed) {
    // The name is taken relative to the program's folder: /opt/bin with ../lib/m.so becomes
    // /opt/lib/m.so once normalised.
    const std::filesystem::path beside = program.parent_path() / installed;
    if (std::filesystem::exists(beside, failed)) return beside.lexically_normal().string();
  }
  return QUORVANE_MODULE_PATH;
}

// Maps the accepted spellings to a menu command number. 0 means unknown; since 0 in an Action
// stands for a plain click, the --menu branch must refuse it before building one.
unsigned MenuCommand(const std::string& item) {
  if (item == "info" || item == "Image Info" || item == "Image Info " || item == "1000") return 1000;
  if (item == "palette" || item == "Netscape Palette" || item == "1001") return 1001;
  return 0;
}

// Palette and alpha keep their defaults, so the writers take the pixels as plain RGB, three bytes
// each.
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

// Global because main's handlers run after Run's locals are gone. It stays empty until the
// arguments have been accepted, and main then names the program instead.
std::string shownFile;  // for the message when memory runs out

// Works in a fixed order: read the arguments, check the files, load and start the module, give an
// instance its window, stream the file, replay the actions, write the window, then tear down.
// Returns 0, 1 for a failure while working, or 2 for a usage error.
int Run(int argc, char** argv) {
  std::string input, output, framesDir, modulePath;
  int width = 0, height = 0;
  long long displayBpp = 24;
  uint16_t mode = NP_EMBED;
  EmbedParameters parameters;
  std::vector<Action> actions;
  FileArguments files;
  const Arguments args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument whatever it looks like, even one starting with '-', and moves i onto
    // it so that the loop does not read it again. False means there is none left.
    auto value = [&](std::string* out) {
      if (i + 1 >= args.size()) return false;
      *out = args[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--version") {
      // Acts at once with what has been parsed so far, so a --module must come before --version to
      // be the one printed.
      std::cout << VersionLine() << ", module " << (modulePath.empty() ? DefaultModulePath(argv[0]) : modulePath) << "\n";
      return 0;
    } else if (arg == "--window") {
      // Accepted sides are at least 1, so a width still 0 after the loop means that --window was
      // not given.
      if (!value(&v) || !ParseWindowSize(v, kLargestWindow, &width, &height))
        return Usage("--window needs WxH, each 1 to " + std::to_string(kLargestWindow));
    } else if (arg == "--display-bpp") {
      if (!value(&v) || !ParseWholeNumber(v, 1, 32, &displayBpp) ||
          (displayBpp != 8 && displayBpp != 12 && displayBpp != 15 && displayBpp != 16 && displayBpp != 24 &&
           displayBpp != 32))
        return Usage("--display-bpp must be 8, 12, 15, 16, 24 or 32");
    } else if (arg == "--param") {
      if (!value(&v) || v.find('=') == std::string::npos) return Usage("--param needs NAME=VALUE");
      // Splits at the first '=', so a=b=c gives the name a and the value b=c, and "dither=" gives
      // an empty value.
      parameters.emplace_back(v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    } else if (arg == "--full") {
      mode = NP_FULL;
    } else if (arg == "--frames") {
      if (!value(&framesDir) || framesDir.empty()) return Usage("--frames needs a folder");
    } else if (arg == "--click") {
      if (!value(&v) || (v != "left" && v != "right")) return Usage("--click needs left or right");
      actions.push_back({v == "left", 0});
    } else if (arg == "--menu") {
      if (!value(&v) || !MenuCommand(v)) return Usage("--menu needs info or palette");
      actions.push_back({false, MenuCommand(v)});
    } else if (arg == "--module") {
      if (!value(&modulePath) || modulePath.empty()) return Usage("--module needs a file name");
    } else if (!TakeFileArgument(args, &i, &files)) {
      // Reached only by an argument that starts with '-', is not "-" itself and matches no option;
      // other arguments were taken as inputs or file options.
      return Usage("unknown option '" + arg + "'");
    }
  }
  // TakeFileArgument only records its errors. They are reported here, after the loop, so a bad
  // codview option or a --help anywhere on the line is answered first.
  if (!files.error.empty()) return Usage(files.error);
  if (!files.folder.empty() || !files.format.empty()) return Usage("-d and --format are for cod; codview writes -o OUT");
  if (files.inputs.empty()) return Usage("no input file");
  if (files.inputs.size() > 1) return Usage("more than one input file");
  input = shownFile = files.inputs[0];
  output = files.output;
  if (output.empty()) return Usage("no output file (-o OUT.png)");
  if (modulePath.empty()) modulePath = DefaultModulePath(argv[0]);
  if (width == 0 && !PictureSize(input, &width, &height)) {
    width = 640;
    height = 480;
  }
  // PictureSize fails silently, so this probe is what reports a file that cannot be opened, before
  // the module is loaded.
  if (std::FILE* probe = std::fopen(input.c_str(), "rb")) {
    std::fclose(probe);
  } else {
    return Fail(input, "cannot open the file", 1);
  }
  // Must precede every write. A clash counts as a usage error, hence status 2.
  if (SameFile(input, output)) return Fail(output, "output would overwrite the input", 2);
  if (!SetDisplayDepth(int(displayBpp))) return Fail(input, "the window system cannot show that display depth", 1);

  bool moduleWarned = false;
  OnMessageBox([&](const std::string& text, const std::string& caption, UINT type) {
    // The mask keeps only the icon bits of the type: 0x31 and 0x30 both give 0x30, whatever
    // buttons the box has.
    std::cout << "message box \"" << caption << "\"" << ((type & 0xF0) == 0x30 ? " (exclamation)" : "") << ":\n"
              << Printable(text) << "\n";
    // One box with such a caption is enough to make the run fail and leave the output unwritten;
    // boxes with other captions are only printed.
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
      // The counter is raised first, so names start at frame-01 and grow past two digits after
      // frame-99. It counts a frame even if writing it fails.
      std::snprintf(name, sizeof name, "/frame-%02d.png", ++frameCount);
      std::string reason;
      try {
        // The first error is kept and reported at the end; the stream and the later frames go on.
        if (!WritePicture(framesDir + name, ToPicture(ReadWindowPicture(window)), &reason) && frameError.empty())
          frameError = reason;
      } catch (const std::bad_alloc&) {
        if (frameError.empty()) frameError = "not enough memory to write the frames";
      }
    });
  }

  int status = 0;
  {
    // The block makes the instance end before the host is shut down below.
    HostInstance instance(host);
    if (instance.New(mode, parameters) != NPERR_NO_ERROR) {
      status = Fail(input, "the module refused the instance", 1);
    } else {
      // The instance gets its window before the file, so previews painted during the stream have
      // somewhere to go.
      instance.SetWindow(window, uint32_t(width), uint32_t(height));
      instance.StreamFile(input);
      RunPendingMessages();
      // Called after the pending messages have run, so paints they cause still count as frames,
      // while repaints caused by the clicks below do not.
      OnWindowDrawn(nullptr);
      for (const Action& action : actions) {
        // The choice has to be in place before the click that opens the menu.
        if (action.menuCommand) ChooseNextMenuItem(action.menuCommand);
        ClickWindow(window, action.left, width / 2, height / 2);
      }
      // Handles what the clicks left queued, so that the window is read in its final state.
      RunPendingMessages();
      std::string reason;
      if (moduleWarned) {
        status = Fail(input, "the module could not show the file", 1);
      } else {
        // Caught here rather than in main, so that the instance, host and window are still torn
        // down.
        try {
          if (!WritePicture(output, ToPicture(ReadWindowPicture(window)), &reason)) status = Fail(output, reason, 1);
        } catch (const std::bad_alloc&) {
          status = Fail(output, "not enough memory to write the window", 1);
        }
      }
    }
    instance.Destroy();
  }
  // Teardown order matters: the instance is already gone, then come the host and the window, and
  // the module file is unloaded last.
  host.Shutdown();
  DestroyBrowserWindow(window);
  // The handler refers to moduleWarned, a local of this function, so it is removed before
  // returning.
  OnMessageBox(nullptr);
  host.Unload();
  if (!frameError.empty()) return Fail(framesDir, frameError, 1);
  if (status == 0 && !framesDir.empty()) std::cout << "frames: " << frameCount << " in " << framesDir << "\n";
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before anything that can report an error, since the messages take their first word
  // from this name.
  SetProgramName("codview");
  return RunMain([&] {
    // These handlers can name the file being shown; the ones in RunMain cannot. length_error is
    // how a container refuses a size beyond its maximum.
    try {
      return Run(argc, argv);
    } catch (const std::bad_alloc&) {
      return Fail(shownFile.empty() ? "codview" : shownFile, "not enough memory to show the file", 1);
    } catch (const std::length_error&) {
      return Fail(shownFile.empty() ? "codview" : shownFile, "not enough memory to show the file", 1);
    }
  });
}
