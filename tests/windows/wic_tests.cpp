// Tests of the WIC codec as Windows programs meet it: through the system's imaging factory, which
// finds the codec in the registry alone, and through the codec's own objects. It links none of the
// codec's code; it knows only its published identities.
//
// Usage:
//   wic_tests decode MANIFEST   one case a line, tab-separated:
//       decode FILE PPM         decodes (by file name and by stream) to the pixels of PPM
//       scaled FILE SHIFT PPM   the source transform at 1/2^SHIFT gives the pixels of PPM
//       foreign FILE            not a COD file: not decoded by the codec
//       damaged FILE            a COD file the codec refuses: a failure HRESULT, no pixels
//       budget FILE             beyond the library's limits: refused before anything large is allocated
//   wic_tests api COLOUR.cod GREY.cod   every result of the codec's objects, good and bad
//   wic_tests keys [DIR]        the registration as seen from this program's bitness (the codec in
//                               DIR when given)
//   wic_tests no-keys           nothing of the codec's registration is left in this program's view
//   wic_tests no-decoder        the decoder's own keys are gone from this view (the file type may stay)
//   wic_tests plugin            prints the module file that the MozillaPlugins key names
// Ends with the line "N passed, M failed"; the status is 1 when anything failed.
#include <windows.h>
#include <objidl.h>
#include <psapi.h>
#include <shlwapi.h>
#include <wincodec.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quorvane/quorvane.h"
#include "tests/windows/test_checks.h"
#include "windows/codec/codec_ids.h"
#include "windows/codec/source_transform.h"

namespace {

using codec_ids::kContainerFormat;
using codec_ids::kDecoderClsid;

using test_checks::Expect;
using test_checks::failed;
using test_checks::passed;
using test_checks::section;


// An HRESULT check: "what" gave `got`, `want` was expected.
void ExpectHr(HRESULT got, HRESULT want, const char* what) {
  Expect(got == want, "%s: 0x%08lx, expected 0x%08lx", what, static_cast<unsigned long>(got),
         static_cast<unsigned long>(want));
}

template <typename T>
void SafeRelease(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

std::wstring Wide(const std::string& text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, &wide[0], n);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &narrow[0], n, nullptr, nullptr);
  return narrow;
}

std::vector<unsigned char> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A picture in 24bppBGR, rows packed.
struct Bgr {
  UINT width = 0, height = 0;
  std::vector<unsigned char> pixels;
};

// A binary PPM (P6) or PGM (P5) of maxval 255, as BGR.
bool ReadNetpbm(const std::string& path, Bgr* picture) {
  const std::vector<unsigned char> bytes = ReadFileBytes(path);
  size_t at = 0;
  auto token = [&]() {
    while (at < bytes.size() && (std::isspace(bytes[at]) || bytes[at] == '#')) {
      if (bytes[at] == '#')
        while (at < bytes.size() && bytes[at] != '\n') ++at;
      else
        ++at;
    }
    std::string t;
    while (at < bytes.size() && !std::isspace(bytes[at])) t += char(bytes[at++]);
    return t;
  };
  const std::string magic = token();
  if (magic != "P6" && magic != "P5") return false;
  picture->width = UINT(std::atoi(token().c_str()));
  picture->height = UINT(std::atoi(token().c_str()));
  if (token() != "255") return false;
  ++at;
  const size_t channels = magic == "P6" ? 3 : 1;
  const size_t count = size_t(picture->width) * picture->height;
  if (bytes.size() - at < count * channels) return false;
  picture->pixels.resize(count * 3);
  for (size_t k = 0; k < count; ++k) {
    const unsigned char* p = &bytes[at + k * channels];
    picture->pixels[3 * k] = p[channels == 3 ? 2 : 0];
    picture->pixels[3 * k + 1] = p[channels == 3 ? 1 : 0];
    picture->pixels[3 * k + 2] = p[0];
  }
  return true;
}

// Where two pictures first differ, or "" when they are the same.
std::string Difference(const Bgr& got, const Bgr& want) {
  if (got.width != want.width || got.height != want.height)
    return "size " + std::to_string(got.width) + "x" + std::to_string(got.height) + ", expected " +
           std::to_string(want.width) + "x" + std::to_string(want.height);
  for (size_t k = 0; k < got.pixels.size(); ++k)
    if (got.pixels[k] != want.pixels[k])
      return "pixel " + std::to_string(k / 3 % got.width) + "," + std::to_string(k / 3 / got.width) + " differs";
  return "";
}

IWICImagingFactory* factory = nullptr;

bool IsOurs(IWICBitmapDecoder* decoder) {
  GUID format{};
  return SUCCEEDED(decoder->GetContainerFormat(&format)) && format == kContainerFormat;
}

// The pixels of a source converted by the system's converter to 24bppBGR.
HRESULT CopyConverted(IWICBitmapSource* source, Bgr* picture) {
  IWICBitmapSource* converted = nullptr;
  HRESULT hr = WICConvertBitmapSource(GUID_WICPixelFormat24bppBGR, source, &converted);
  if (FAILED(hr)) return hr;
  hr = converted->GetSize(&picture->width, &picture->height);
  if (SUCCEEDED(hr)) {
    picture->pixels.assign(size_t(picture->width) * picture->height * 3, 0);
    hr = converted->CopyPixels(nullptr, picture->width * 3, UINT(picture->pixels.size()), picture->pixels.data());
  }
  converted->Release();
  return hr;
}

// The frame's pixels converted to 24bppBGR, through 32bppBGRA where the converter has no direct way
// (Wine's has none from 8bppGray).
HRESULT ConvertedPixels(IWICBitmapSource* source, Bgr* picture) {
  HRESULT hr = CopyConverted(source, picture);
  if (SUCCEEDED(hr)) return hr;
  IWICBitmapSource* bgra = nullptr;
  hr = WICConvertBitmapSource(GUID_WICPixelFormat32bppBGRA, source, &bgra);
  if (FAILED(hr)) return hr;
  hr = CopyConverted(bgra, picture);
  bgra->Release();
  return hr;
}

// Our decoder, made from its class as the registry gives it.
IWICBitmapDecoder* NewDecoder() {
  IWICBitmapDecoder* decoder = nullptr;
  const HRESULT hr = CoCreateInstance(kDecoderClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IWICBitmapDecoder,
                                      reinterpret_cast<void**>(&decoder));
  ExpectHr(hr, S_OK, "CoCreateInstance of the decoder's class");
  return decoder;
}

IStream* FileStream(const std::string& path) {
  IStream* stream = nullptr;
  const HRESULT hr =
      SHCreateStreamOnFileEx(Wide(path).c_str(), STGM_READ | STGM_SHARE_DENY_WRITE, 0, FALSE, nullptr, &stream);
  ExpectHr(hr, S_OK, ("opening " + path).c_str());
  return stream;
}

IStream* MemoryStream(const std::vector<unsigned char>& bytes) {
  return SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), UINT(bytes.size()));
}

// --- decode MANIFEST -------------------------------------------------------------------------------

void CheckDecode(const std::string& file, const std::string& ppm) {
  Bgr want;
  Expect(ReadNetpbm(ppm, &want), "cannot read %s", ppm.c_str());
  for (int byStream = 0; byStream < 2; ++byStream) {
    IWICBitmapDecoder* decoder = nullptr;
    IStream* stream = byStream ? FileStream(file) : nullptr;
    const HRESULT hr =
        byStream ? (stream ? factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand, &decoder)
                           : E_FAIL)
                 : factory->CreateDecoderFromFilename(Wide(file).c_str(), nullptr, GENERIC_READ,
                                                      WICDecodeMetadataCacheOnDemand, &decoder);
    const char* how = byStream ? "CreateDecoderFromStream" : "CreateDecoderFromFilename";
    ExpectHr(hr, S_OK, how);
    if (SUCCEEDED(hr)) {
      Expect(IsOurs(decoder), "%s chose another decoder", how);
      UINT frames = 0;
      ExpectHr(decoder->GetFrameCount(&frames), S_OK, "GetFrameCount");
      Expect(frames == 1, "%u frames", frames);
      IWICBitmapFrameDecode* frame = nullptr;
      ExpectHr(decoder->GetFrame(0, &frame), S_OK, "GetFrame(0)");
      if (frame) {
        WICPixelFormatGUID format{};
        frame->GetPixelFormat(&format);
        Expect(format == GUID_WICPixelFormat24bppBGR || format == GUID_WICPixelFormat8bppGray,
               "pixel format neither 24bppBGR nor 8bppGray");
        Bgr got;
        ExpectHr(ConvertedPixels(frame, &got), S_OK, "the pixels converted to 24bppBGR");
        const std::string difference = Difference(got, want);
        Expect(difference.empty(), "%s: %s", how, difference.c_str());
        frame->Release();
      }
      decoder->Release();
    }
    SafeRelease(stream);
  }
}

void CheckScaled(const std::string& file, int shift, const std::string& ppm) {
  Bgr want;
  Expect(ReadNetpbm(ppm, &want), "cannot read %s", ppm.c_str());
  IWICBitmapDecoder* decoder = nullptr;
  HRESULT hr = factory->CreateDecoderFromFilename(Wide(file).c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &decoder);
  ExpectHr(hr, S_OK, "CreateDecoderFromFilename");
  if (FAILED(hr)) return;
  IWICBitmapFrameDecode* frame = nullptr;
  IWICBitmapSourceTransform* transform = nullptr;
  decoder->GetFrame(0, &frame);
  if (frame) frame->QueryInterface(kIidSourceTransform, reinterpret_cast<void**>(&transform));
  Expect(transform != nullptr, "the frame has no source transform");
  if (transform) {
    UINT fullWidth = 0, fullHeight = 0;
    frame->GetSize(&fullWidth, &fullHeight);
    const UINT unit = 1u << shift;
    UINT width = (fullWidth + unit - 1) / unit, height = (fullHeight + unit - 1) / unit;
    UINT closestWidth = width, closestHeight = height;
    ExpectHr(transform->GetClosestSize(&closestWidth, &closestHeight), S_OK, "GetClosestSize");
    Expect(closestWidth == width && closestHeight == height, "closest size to %ux%u is %ux%u", width, height,
           closestWidth, closestHeight);
    WICPixelFormatGUID format{};
    frame->GetPixelFormat(&format);
    const UINT bpp = format == GUID_WICPixelFormat24bppBGR ? 3 : 1;
    // A stride with room to spare: rows are written where it says, nothing between them.
    const UINT stride = width * bpp + 5;
    std::vector<unsigned char> rows(size_t(stride) * height, 0xA5);
    ExpectHr(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate0, stride,
                                   UINT(rows.size()), rows.data()),
             S_OK, "the source transform's CopyPixels");
    Bgr got;
    got.width = width;
    got.height = height;
    bool gapsKept = true;
    for (UINT y = 0; y < height; ++y) {
      for (UINT x = 0; x < width; ++x)
        for (int c = 0; c < 3; ++c) got.pixels.push_back(rows[size_t(y) * stride + x * bpp + (bpp == 3 ? c : 0)]);
      for (UINT k = width * bpp; k < stride; ++k) gapsKept = gapsKept && rows[size_t(y) * stride + k] == 0xA5;
    }
    const std::string difference = Difference(got, want);
    Expect(difference.empty(), "scale 1/%u: %s", unit, difference.c_str());
    Expect(gapsKept, "bytes between rows written");
  }
  SafeRelease(transform);
  SafeRelease(frame);
  decoder->Release();
}

// Not a COD file: the factory finds no decoder or another one, and ours, asked directly, declines.
void CheckForeign(const std::string& file) {
  IWICBitmapDecoder* decoder = nullptr;
  const HRESULT hr = factory->CreateDecoderFromFilename(Wide(file).c_str(), nullptr, GENERIC_READ,
                                                        WICDecodeMetadataCacheOnDemand, &decoder);
  Expect(hr == WINCODEC_ERR_COMPONENTNOTFOUND || (SUCCEEDED(hr) && !IsOurs(decoder)), "the factory: 0x%08lx%s",
         static_cast<unsigned long>(hr), SUCCEEDED(hr) ? ", our decoder" : "");
  SafeRelease(decoder);
  decoder = NewDecoder();
  IStream* stream = FileStream(file);
  if (decoder && stream) {
    DWORD capability = 0xFFFFFFFF;
    ExpectHr(decoder->QueryCapability(stream, &capability), S_OK, "QueryCapability");
    Expect(capability == 0, "capability 0x%lx", static_cast<unsigned long>(capability));
    ExpectHr(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_UNKNOWNIMAGEFORMAT,
             "Initialize");
  }
  SafeRelease(stream);
  SafeRelease(decoder);
}

// What our decoder makes of a file: the first failure of Initialize, GetFrame and CopyPixels.
HRESULT DecodeDirectly(const std::string& file) {
  IWICBitmapDecoder* decoder = NewDecoder();
  IStream* stream = FileStream(file);
  if (!decoder || !stream) {
    SafeRelease(stream);
    SafeRelease(decoder);
    return E_UNEXPECTED;
  }
  HRESULT hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  IWICBitmapFrameDecode* frame = nullptr;
  if (SUCCEEDED(hr)) hr = decoder->GetFrame(0, &frame);
  // One pixel asks for the whole decode, and this program allocates nothing large.
  if (SUCCEEDED(hr)) {
    const WICRect first = {0, 0, 1, 1};
    unsigned char pixel[3];
    hr = frame->CopyPixels(&first, 3, 3, pixel);
  }
  SafeRelease(frame);
  stream->Release();
  decoder->Release();
  return hr;
}

void CheckDamaged(const std::string& file) {
  const HRESULT direct = DecodeDirectly(file);
  Expect(FAILED(direct), "our decoder decoded it");
  // Through the factory: no decoder at all, or one whose pixels cannot be had.
  IWICBitmapDecoder* decoder = nullptr;
  HRESULT hr = factory->CreateDecoderFromFilename(Wide(file).c_str(), nullptr, GENERIC_READ,
                                                  WICDecodeMetadataCacheOnDemand, &decoder);
  if (SUCCEEDED(hr)) {
    IWICBitmapFrameDecode* frame = nullptr;
    hr = decoder->GetFrame(0, &frame);
    Bgr got;
    if (SUCCEEDED(hr)) hr = ConvertedPixels(frame, &got);
    SafeRelease(frame);
    decoder->Release();
  }
  Expect(FAILED(hr), "the factory's decoder gave pixels");
}

SIZE_T PeakCommit() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakPagefileUsage;
}

// The peak commit shows an allocation of 48 MiB (so that a check of it is no empty pass).
bool PeakCommitCounts() {
  static int counts = -1;
  if (counts < 0) {
    const SIZE_T before = PeakCommit();
    const size_t bytes = size_t(48) << 20;
    void* block = VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (block) std::memset(block, 1, bytes);
    counts = block && PeakCommit() - before >= (SIZE_T(40) << 20);
    if (block) VirtualFree(block, 0, MEM_RELEASE);
  }
  return counts == 1;
}

void CheckBudget(const std::string& file) {
  Expect(PeakCommitCounts(), "the peak commit does not show an allocation of 48 MiB");
  const SIZE_T before = PeakCommit();
  const HRESULT hr = DecodeDirectly(file);
  const SIZE_T grown = PeakCommit() - before;
  ExpectHr(hr, WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "a picture beyond the library's limits");
  Expect(grown < (SIZE_T(32) << 20), "the peak commit grew by %lu MiB", static_cast<unsigned long>(grown >> 20));
}

int RunManifest(const std::string& path) {
  std::ifstream manifest(path);
  Expect(bool(manifest), "cannot read %s", path.c_str());
  std::string line;
  while (std::getline(manifest, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.empty()) continue;
    section = line;
    const std::string& kind = fields[0];
    if (kind == "decode" && fields.size() == 3)
      CheckDecode(fields[1], fields[2]);
    else if (kind == "scaled" && fields.size() == 4)
      CheckScaled(fields[1], std::atoi(fields[2].c_str()), fields[3]);
    else if (kind == "foreign" && fields.size() == 2)
      CheckForeign(fields[1]);
    else if (kind == "damaged" && fields.size() == 2)
      CheckDamaged(fields[1]);
    else if (kind == "budget" && fields.size() == 2)
      CheckBudget(fields[1]);
    else
      Expect(false, "unknown manifest line");
  }
  return 0;
}

// --- api COLOUR GREY -----------------------------------------------------------------------------

// A stream over bytes that fails as it is told: Read after `readLimit` bytes, Seek, or says a size
// of its own in Stat; `endless` makes it a stream that never ends.
class TestStream final : public IStream {
 public:
  explicit TestStream(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  size_t readLimit = size_t(-1);
  bool failSeek = false, endless = false;
  ULONGLONG statedSize = ULONGLONG(-1);  // -1: the true size

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown || iid == IID_IStream || iid == IID_ISequentialStream) {
      *object = this;
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT STDMETHODCALLTYPE Read(void* out, ULONG want, ULONG* got) override {
    if (got) *got = 0;
    if (endless && position_ >= bytes_.size()) {
      std::memset(out, 'Z', want);
      if (got) *got = want;
      position_ += want;
      return S_OK;
    }
    if (position_ + want > readLimit) return STG_E_READFAULT;
    const size_t left = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const ULONG n = ULONG(want < left ? want : left);
    if (n) std::memcpy(out, &bytes_[position_], n);
    position_ += n;
    if (got) *got = n;
    return n == want ? S_OK : S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  HRESULT STDMETHODCALLTYPE Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* at) override {
    if (failSeek) return STG_E_INVALIDFUNCTION;
    const LONGLONG base = origin == STREAM_SEEK_SET   ? 0
                          : origin == STREAM_SEEK_CUR ? LONGLONG(position_)
                                                      : LONGLONG(bytes_.size());
    if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
    position_ = size_t(base + move.QuadPart);
    if (at) at->QuadPart = position_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Revert() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stat(STATSTG* stat, DWORD) override {
    std::memset(stat, 0, sizeof *stat);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = statedSize != ULONGLONG(-1) ? statedSize : bytes_.size();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Clone(IStream**) override { return E_NOTIMPL; }

 private:
  ~TestStream() = default;
  volatile LONG references_ = 1;
  std::vector<unsigned char> bytes_;
  size_t position_ = 0;
};

HRESULT InitializeWith(TestStream* stream, IWICBitmapDecoder** made = nullptr) {
  IWICBitmapDecoder* decoder = NewDecoder();
  if (!decoder) return E_UNEXPECTED;
  const HRESULT hr = decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand);
  if (made)
    *made = decoder;
  else
    decoder->Release();
  stream->Release();
  return hr;
}

// The whole frame in its own format, rows packed.
std::vector<unsigned char> WholeFrame(IWICBitmapSource* frame, UINT bpp) {
  UINT width = 0, height = 0;
  frame->GetSize(&width, &height);
  std::vector<unsigned char> pixels(size_t(width) * height * bpp);
  ExpectHr(frame->CopyPixels(nullptr, width * bpp, UINT(pixels.size()), pixels.data()), S_OK, "CopyPixels of all");
  return pixels;
}

void CheckDecoderObject(const std::vector<unsigned char>& colour) {
  section = "decoder object";
  IWICBitmapDecoder* decoder = NewDecoder();
  if (!decoder) return;
  UINT count = 7;
  ExpectHr(decoder->GetFrameCount(&count), WINCODEC_ERR_NOTINITIALIZED, "GetFrameCount before Initialize");
  IWICBitmapFrameDecode* frame = nullptr;
  ExpectHr(decoder->GetFrame(0, &frame), WINCODEC_ERR_NOTINITIALIZED, "GetFrame before Initialize");
  GUID format{};
  ExpectHr(decoder->GetContainerFormat(&format), S_OK, "GetContainerFormat");
  Expect(format == kContainerFormat, "container format not ours");
  ExpectHr(decoder->GetContainerFormat(nullptr), E_INVALIDARG, "GetContainerFormat(null)");
  DWORD capability = 0;
  ExpectHr(decoder->QueryCapability(nullptr, &capability), E_INVALIDARG, "QueryCapability(null stream)");
  IStream* stream = MemoryStream(colour);
  ExpectHr(decoder->QueryCapability(stream, nullptr), E_INVALIDARG, "QueryCapability(null result)");
  // The tag is read from the start, and the stream is left where it was.
  LARGE_INTEGER three;
  three.QuadPart = 3;
  stream->Seek(three, STREAM_SEEK_SET, nullptr);
  ExpectHr(decoder->QueryCapability(stream, &capability), S_OK, "QueryCapability");
  Expect(capability == WICBitmapDecoderCapabilityCanDecodeAllImages, "capability 0x%lx",
         static_cast<unsigned long>(capability));
  LARGE_INTEGER zero{};
  ULARGE_INTEGER position{};
  stream->Seek(zero, STREAM_SEEK_CUR, &position);
  Expect(position.QuadPart == 3, "QueryCapability moved the stream to %lu",
         static_cast<unsigned long>(position.QuadPart));
  ExpectHr(decoder->Initialize(nullptr, WICDecodeMetadataCacheOnDemand), E_INVALIDARG, "Initialize(null)");
  ExpectHr(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand), S_OK, "Initialize, from the middle");
  ExpectHr(decoder->Initialize(stream, WICDecodeMetadataCacheOnDemand), WINCODEC_ERR_WRONGSTATE, "Initialize again");
  ExpectHr(decoder->GetFrameCount(nullptr), E_INVALIDARG, "GetFrameCount(null)");
  ExpectHr(decoder->GetFrameCount(&count), S_OK, "GetFrameCount");
  Expect(count == 1, "%u frames", count);
  ExpectHr(decoder->GetFrame(1, &frame), WINCODEC_ERR_FRAMEMISSING, "GetFrame(1)");
  ExpectHr(decoder->GetFrame(0, nullptr), E_INVALIDARG, "GetFrame(0, null)");
  IWICPalette* palette = nullptr;
  factory->CreatePalette(&palette);
  ExpectHr(decoder->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE, "CopyPalette");
  IWICMetadataQueryReader* reader = nullptr;
  ExpectHr(decoder->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION, "GetMetadataQueryReader");
  IWICBitmapSource* source = nullptr;
  ExpectHr(decoder->GetPreview(&source), WINCODEC_ERR_UNSUPPORTEDOPERATION, "GetPreview");
  ExpectHr(decoder->GetThumbnail(&source), WINCODEC_ERR_CODECNOTHUMBNAIL, "GetThumbnail");
  UINT contexts = 9;
  ExpectHr(decoder->GetColorContexts(0, nullptr, &contexts), S_OK, "GetColorContexts");
  Expect(contexts == 0, "%u colour contexts", contexts);
  IUnknown* unknown = nullptr;
  ExpectHr(decoder->QueryInterface(IID_IWICBitmapEncoder, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE,
           "QueryInterface(IWICBitmapEncoder)");

  // The decoder's description, as the registry has it.
  IWICBitmapDecoderInfo* info = nullptr;
  ExpectHr(decoder->GetDecoderInfo(&info), S_OK, "GetDecoderInfo");
  if (info) {
    wchar_t text[256] = {};
    UINT length = 0;
    info->GetFriendlyName(256, text, &length);
    Expect(std::wcscmp(text, codec_ids::kFriendlyName) == 0, "friendly name %s", Narrow(text).c_str());
    info->GetFileExtensions(256, text, &length);
    Expect(std::wcscmp(text, L".cod") == 0, "file extensions %s", Narrow(text).c_str());
    info->GetMimeTypes(256, text, &length);
    Expect(std::wcscmp(text, L"image/zyn-cod") == 0, "MIME types %s", Narrow(text).c_str());
    info->GetVersion(256, text, &length);
    const std::string version = std::to_string(QV_VERSION_MAJOR) + "." + std::to_string(QV_VERSION_MINOR) + "." +
                                std::to_string(QV_VERSION_PATCH);
    Expect(Narrow(text) == version, "version %s, the library's %s", Narrow(text).c_str(), version.c_str());
    GUID vendor{};
    info->GetVendorGUID(&vendor);
    Expect(vendor == codec_ids::kVendor, "vendor not ours");
    GUID formats[4];
    UINT formatCount = 0;
    info->GetPixelFormats(4, formats, &formatCount);
    Expect(formatCount == 2, "%u pixel formats", formatCount);
    UINT patterns = 0, patternBytes = 0;
    ExpectHr(info->GetPatterns(0, nullptr, &patterns, &patternBytes), S_OK, "GetPatterns");
    Expect(patterns == 2, "%u patterns", patterns);
    // The gate, byte by byte: the minor version "3" to "5" alone; separator and revision free.
    std::vector<unsigned char> tag = {'Z', 'Y', 'N', '2', '.', '5', 'a', 'Z', 0, 0, 0, 0};
    std::string wrong;
    for (int value = 0; value < 256; ++value) {
      for (int place : {4, 5, 6, 7, 3}) {
        std::vector<unsigned char> probe = tag;
        probe[place] = static_cast<unsigned char>(value);
        const bool want = place == 4 || place == 6 || (place == 5 && value >= '3' && value <= '5') ||
                          (place == 7 && value == 'Z') || (place == 3 && value == '2');
        IStream* probeStream = MemoryStream(probe);
        BOOL matches = FALSE;
        info->MatchesPattern(probeStream, &matches);
        probeStream->Release();
        if (bool(matches) != want) wrong += " byte " + std::to_string(place) + "=" + std::to_string(value);
      }
    }
    Expect(wrong.empty(), "MatchesPattern wrong for%s", wrong.c_str());
    info->Release();
  }
  SafeRelease(palette);
  stream->Release();
  decoder->Release();
}

// A frame copied row by row, as a scaler asks, on a thread of its own.
struct RowByRow {
  IWICBitmapFrameDecode* frame;
  UINT bpp;
  std::vector<unsigned char> pixels;
};

DWORD WINAPI CopyRowByRow(LPVOID argument) {
  RowByRow* w = static_cast<RowByRow*>(argument);
  UINT width = 0, height = 0;
  w->frame->GetSize(&width, &height);
  w->pixels.resize(size_t(width) * height * w->bpp);
  for (UINT y = 0; y < height; ++y) {
    const WICRect row = {0, INT(y), INT(width), 1};
    w->frame->CopyPixels(&row, width * w->bpp, width * w->bpp, &w->pixels[size_t(y) * width * w->bpp]);
  }
  return 0;
}

void CheckFrameObject(const std::vector<unsigned char>& file, bool colour) {
  section = colour ? "frame object, colour" : "frame object, grey";
  IWICBitmapDecoder* decoder = nullptr;
  ExpectHr(InitializeWith(new TestStream(file), &decoder), S_OK, "Initialize");
  IWICBitmapFrameDecode* frame = nullptr;
  if (decoder) decoder->GetFrame(0, &frame);
  // The frame keeps the picture when the decoder is gone.
  SafeRelease(decoder);
  Expect(frame != nullptr, "no frame");
  if (!frame) return;
  UINT width = 0, height = 0;
  ExpectHr(frame->GetSize(&width, nullptr), E_INVALIDARG, "GetSize(null)");
  ExpectHr(frame->GetSize(&width, &height), S_OK, "GetSize");
  WICPixelFormatGUID format{};
  ExpectHr(frame->GetPixelFormat(&format), S_OK, "GetPixelFormat");
  Expect(format == (colour ? GUID_WICPixelFormat24bppBGR : GUID_WICPixelFormat8bppGray), "pixel format");
  const UINT bpp = colour ? 3 : 1;
  double dpiX = 0, dpiY = 0;
  ExpectHr(frame->GetResolution(&dpiX, &dpiY), S_OK, "GetResolution");
  Expect(dpiX == 96.0 && dpiY == 96.0, "resolution %g x %g", dpiX, dpiY);
  IWICPalette* palette = nullptr;
  factory->CreatePalette(&palette);
  ExpectHr(frame->CopyPalette(palette), WINCODEC_ERR_PALETTEUNAVAILABLE, "CopyPalette");
  SafeRelease(palette);
  IWICMetadataQueryReader* reader = nullptr;
  ExpectHr(frame->GetMetadataQueryReader(&reader), WINCODEC_ERR_UNSUPPORTEDOPERATION, "GetMetadataQueryReader");
  IWICBitmapSource* thumbnail = nullptr;
  ExpectHr(frame->GetThumbnail(&thumbnail), WINCODEC_ERR_CODECNOTHUMBNAIL, "GetThumbnail");
  UINT contexts = 9;
  ExpectHr(frame->GetColorContexts(0, nullptr, &contexts), S_OK, "GetColorContexts");

  // CopyPixels: any rectangle at any stride is the same bytes as the whole picture's; bad
  // rectangles, strides and buffers are refused before anything is written.
  const std::vector<unsigned char> whole = WholeFrame(frame, bpp);
  const WICRect rects[] = {{0, 0, 1, 1},
                           {INT(width) - 1, INT(height) - 1, 1, 1},
                           {1, 2, INT(width) - 3, 3},
                           {0, INT(height) / 2, INT(width), INT(height) - INT(height) / 2}};
  for (const WICRect& r : rects) {
    const UINT stride = UINT(r.Width) * bpp + 7;
    std::vector<unsigned char> part(size_t(stride) * (r.Height - 1) + r.Width * bpp);
    ExpectHr(frame->CopyPixels(&r, stride, UINT(part.size()), part.data()), S_OK, "CopyPixels of a rectangle");
    bool same = true;
    for (INT y = 0; y < r.Height; ++y)
      same = same && std::memcmp(&part[size_t(y) * stride], &whole[(size_t(r.Y + y) * width + r.X) * bpp],
                                 size_t(r.Width) * bpp) == 0;
    Expect(same, "rectangle %d,%d %dx%d differs from the whole picture", r.X, r.Y, r.Width, r.Height);
  }
  std::vector<unsigned char> buffer(whole.size() + 64);
  const UINT stride = width * bpp;
  const WICRect outside[] = {
      {-1, 0, 1, 1}, {0, 0, INT(width) + 1, 1}, {INT(width), 0, 1, 1}, {0, 0, 1, -1}, {0, INT(height) - 1, 1, 2}};
  for (const WICRect& r : outside)
    ExpectHr(frame->CopyPixels(&r, stride, UINT(buffer.size()), buffer.data()), E_INVALIDARG, "a rectangle outside");
  const WICRect empty = {2, 2, 0, 0};
  ExpectHr(frame->CopyPixels(&empty, stride, UINT(buffer.size()), buffer.data()), S_OK, "an empty rectangle");
  ExpectHr(frame->CopyPixels(nullptr, stride - 1, UINT(buffer.size()), buffer.data()), E_INVALIDARG,
           "a stride shorter than a row");
  ExpectHr(frame->CopyPixels(nullptr, stride, UINT(whole.size() - 1), buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER,
           "a buffer a byte short");
  ExpectHr(frame->CopyPixels(nullptr, 0x7FFFFFFF, UINT(buffer.size()), buffer.data()), WINCODEC_ERR_INSUFFICIENTBUFFER,
           "a huge stride");
  ExpectHr(frame->CopyPixels(nullptr, stride, UINT(buffer.size()), nullptr), E_INVALIDARG, "no buffer");

  // The source transform.
  IWICBitmapSourceTransform* transform = nullptr;
  ExpectHr(frame->QueryInterface(kIidSourceTransform, reinterpret_cast<void**>(&transform)), S_OK,
           "QueryInterface(IWICBitmapSourceTransform)");
  if (transform) {
    BOOL supported = FALSE;
    ExpectHr(transform->DoesSupportTransform(WICBitmapTransformRotate0, &supported), S_OK, "DoesSupportTransform");
    Expect(supported == TRUE, "no support for Rotate0");
    for (WICBitmapTransformOptions other : {WICBitmapTransformRotate90, WICBitmapTransformFlipHorizontal}) {
      transform->DoesSupportTransform(other, &supported);
      Expect(supported == FALSE, "support for transform %d", int(other));
    }
    ExpectHr(transform->DoesSupportTransform(WICBitmapTransformRotate0, nullptr), E_INVALIDARG,
             "DoesSupportTransform(null)");
    WICPixelFormatGUID closest = GUID_WICPixelFormat32bppBGRA;
    ExpectHr(transform->GetClosestPixelFormat(&closest), S_OK, "GetClosestPixelFormat");
    Expect(closest == format, "closest pixel format is not the frame's");
    const UINT halfWidth = (width + 1) / 2, halfHeight = (height + 1) / 2;
    struct {
      UINT askWidth, askHeight, wantWidth, wantHeight;
    } sizes[] = {{width, height, width, height},
                 {width + 100, height, width, height},
                 {halfWidth, halfHeight, halfWidth, halfHeight},
                 {halfWidth + 1, halfHeight, width, height},
                 {halfWidth - 1, halfHeight - 1, halfWidth, halfHeight}};
    for (const auto& s : sizes) {
      UINT w = s.askWidth, h = s.askHeight;
      transform->GetClosestSize(&w, &h);
      Expect(w == s.wantWidth && h == s.wantHeight, "closest size to %ux%u: %ux%u, expected %ux%u", s.askWidth,
             s.askHeight, w, h, s.wantWidth, s.wantHeight);
    }
    UINT w = 0, h = 0;
    transform->GetClosestSize(&w, &h);
    Expect(w >= 1 && h >= 1 && w <= halfWidth && h <= halfHeight, "closest size to 0x0: %ux%u", w, h);
    ExpectHr(transform->GetClosestSize(nullptr, &h), E_INVALIDARG, "GetClosestSize(null)");
    // At full size the transform gives the frame's bytes, a rectangle too.
    std::vector<unsigned char> copy(whole.size());
    ExpectHr(transform->CopyPixels(nullptr, width, height, nullptr, WICBitmapTransformRotate0, stride,
                                   UINT(copy.size()), copy.data()),
             S_OK, "the transform at full size, no format named");
    Expect(copy == whole, "the transform at full size differs from the frame");
    const WICRect corner = {INT(halfWidth) - 1, INT(halfHeight) - 1, 1, 1};
    unsigned char pixel[3] = {};
    ExpectHr(transform->CopyPixels(&corner, halfWidth, halfHeight, &format, WICBitmapTransformRotate0, bpp, bpp, pixel),
             S_OK, "the last pixel at half size");
    const WICRect beyond = {INT(halfWidth), 0, 1, 1};
    ExpectHr(transform->CopyPixels(&beyond, halfWidth, halfHeight, &format, WICBitmapTransformRotate0, bpp, bpp, pixel),
             E_INVALIDARG, "a rectangle beyond the half-size picture");
    ExpectHr(transform->CopyPixels(nullptr, width - 1, height, &format, WICBitmapTransformRotate0, stride,
                                   UINT(copy.size()), copy.data()),
             E_INVALIDARG, "a size the pyramid does not have");
    WICPixelFormatGUID other = GUID_WICPixelFormat32bppBGRA;
    ExpectHr(transform->CopyPixels(nullptr, width, height, &other, WICBitmapTransformRotate0, stride, UINT(copy.size()),
                                   copy.data()),
             WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT, "another pixel format");
    ExpectHr(transform->CopyPixels(nullptr, width, height, &format, WICBitmapTransformRotate90, stride,
                                   UINT(copy.size()), copy.data()),
             WINCODEC_ERR_UNSUPPORTEDOPERATION, "a rotation");
    transform->Release();
  }
  IUnknown* unknown = nullptr;
  ExpectHr(frame->QueryInterface(IID_IWICBitmap, reinterpret_cast<void**>(&unknown)), E_NOINTERFACE,
           "QueryInterface(IWICBitmap)");

  // One frame on several threads at once (the codec's objects are free-threaded): the same bytes.
  RowByRow work[4] = {{frame, bpp, {}}, {frame, bpp, {}}, {frame, bpp, {}}, {frame, bpp, {}}};
  HANDLE threads[4];
  for (int k = 0; k < 4; ++k) threads[k] = CreateThread(nullptr, 0, CopyRowByRow, &work[k], 0, nullptr);
  WaitForMultipleObjects(4, threads, TRUE, 60000);
  for (int k = 0; k < 4; ++k) {
    CloseHandle(threads[k]);
    Expect(work[k].pixels == whole, "thread %d decoded other bytes", k);
  }
  frame->Release();
}

void CheckStreams(const std::vector<unsigned char>& colour) {
  section = "streams";
  // The stream's own failures are the decoder's.
  auto* failing = new TestStream(colour);
  failing->readLimit = colour.size() / 2;
  ExpectHr(InitializeWith(failing), STG_E_READFAULT, "a stream whose Read fails halfway");
  auto* unseekable = new TestStream(colour);
  unseekable->failSeek = true;
  ExpectHr(InitializeWith(unseekable), STG_E_INVALIDFUNCTION, "a stream that cannot seek");
  ExpectHr(InitializeWith(new TestStream({'Z', 'Y', 'N', '2', '.'})), WINCODEC_ERR_UNKNOWNIMAGEFORMAT,
           "a stream of five bytes");
  ExpectHr(InitializeWith(new TestStream({})), WINCODEC_ERR_UNKNOWNIMAGEFORMAT, "an empty stream");
  // What Stat says does not bound what is read, nor does it allocate.
  auto* small = new TestStream(colour);
  small->statedSize = 10;
  ExpectHr(InitializeWith(small), S_OK, "a stream that says it is smaller");
  const SIZE_T before = PeakCommit();
  auto* huge = new TestStream(colour);
  huge->statedSize = ULONGLONG(1) << 40;
  ExpectHr(InitializeWith(huge), S_OK, "a stream that says it is 1 TiB");
  Expect(PeakCommit() - before < (SIZE_T(16) << 20), "a stated size of 1 TiB grew the peak commit by %lu MiB",
         static_cast<unsigned long>((PeakCommit() - before) >> 20));
  // A stream without end: refused after the most a file may hold.
  std::vector<unsigned char> tag(colour.begin(), colour.begin() + 8);
  auto* endless = new TestStream(tag);
  endless->endless = true;
  ExpectHr(InitializeWith(endless), WINCODEC_ERR_IMAGESIZEOUTOFRANGE, "a stream without end");
  // A header cut short.
  ExpectHr(InitializeWith(new TestStream(std::vector<unsigned char>(colour.begin(), colour.begin() + 20))),
           WINCODEC_ERR_BADHEADER, "a header cut short");
}

void CheckClassObject() {
  section = "class object";
  // The module that COM loads for the class, found as COM finds it.
  wchar_t path[MAX_PATH] = {};
  DWORD size = sizeof path;
  const std::wstring key = std::wstring(L"CLSID\\") + codec_ids::kDecoderClsidText + L"\\InprocServer32";
  ExpectHr(
      HRESULT_FROM_WIN32(RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path, &size)),
      S_OK, "the class's InprocServer32");
  HMODULE module = LoadLibraryW(path);
  Expect(module != nullptr, "cannot load %s", Narrow(path).c_str());
  if (!module) return;
  using GetClassObject = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
  using CanUnloadNow = HRESULT(STDAPICALLTYPE*)();
  auto getClassObject =
      reinterpret_cast<GetClassObject>(reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
  auto canUnloadNow =
      reinterpret_cast<CanUnloadNow>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  Expect(getClassObject && canUnloadNow && GetProcAddress(module, "DllRegisterServer") &&
             GetProcAddress(module, "DllUnregisterServer"),
         "the four COM exports");
  if (getClassObject && canUnloadNow) {
    void* object = nullptr;
    ExpectHr(getClassObject(kContainerFormat, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE,
             "DllGetClassObject of another class");
    ExpectHr(getClassObject(kDecoderClsid, IID_IClassFactory, nullptr), E_INVALIDARG, "DllGetClassObject(null)");
    IClassFactory* classFactory = nullptr;
    ExpectHr(getClassObject(kDecoderClsid, IID_IClassFactory, reinterpret_cast<void**>(&classFactory)), S_OK,
             "DllGetClassObject");
    if (classFactory) {
      ExpectHr(canUnloadNow(), S_OK, "DllCanUnloadNow with no object");
      IUnknown* outer = classFactory;
      ExpectHr(classFactory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION, "aggregation");
      ExpectHr(classFactory->CreateInstance(nullptr, IID_IWICBitmapEncoder, &object), E_NOINTERFACE,
               "CreateInstance(IWICBitmapEncoder)");
      Expect(object == nullptr, "an object for a refused interface");
      IWICBitmapDecoder* decoder = nullptr;
      ExpectHr(classFactory->CreateInstance(nullptr, IID_IWICBitmapDecoder, reinterpret_cast<void**>(&decoder)), S_OK,
               "CreateInstance");
      ExpectHr(canUnloadNow(), S_FALSE, "DllCanUnloadNow with a decoder");
      SafeRelease(decoder);
      ExpectHr(canUnloadNow(), S_OK, "DllCanUnloadNow after its release");
      classFactory->LockServer(TRUE);
      ExpectHr(canUnloadNow(), S_FALSE, "DllCanUnloadNow while locked");
      classFactory->LockServer(FALSE);
      ExpectHr(canUnloadNow(), S_OK, "DllCanUnloadNow unlocked");
      classFactory->Release();
    }
  }
  FreeLibrary(module);
}

int RunApi(const std::string& colourFile, const std::string& greyFile) {
  const std::vector<unsigned char> colour = ReadFileBytes(colourFile), grey = ReadFileBytes(greyFile);
  Expect(colour.size() > 64 && grey.size() > 64, "cannot read the files");
  if (colour.size() <= 64 || grey.size() <= 64) return 1;
  CheckClassObject();
  CheckDecoderObject(colour);
  CheckFrameObject(colour, true);
  CheckFrameObject(grey, false);
  CheckStreams(colour);
  return 0;
}

// --- keys, no-keys, plugin -------------------------------------------------------------------------

// A value of a key under HKEY_LOCAL_MACHINE in this program's view; "" when absent.
std::wstring StringValue(const std::wstring& key, const wchar_t* name) {
  wchar_t text[1024] = {};
  DWORD size = sizeof text;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &size) != ERROR_SUCCESS)
    return L"";
  return text;
}

std::vector<unsigned char> BinaryValue(const std::wstring& key, const wchar_t* name) {
  unsigned char bytes[64];
  DWORD size = sizeof bytes;
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_BINARY, nullptr, bytes, &size) != ERROR_SUCCESS)
    return {};
  return std::vector<unsigned char>(bytes, bytes + size);
}

bool KeyExists(const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

const std::wstring kClsidKey = std::wstring(L"Software\\Classes\\CLSID\\") + codec_ids::kDecoderClsidText;
const std::wstring kInstanceKey = std::wstring(L"Software\\Classes\\CLSID\\") + codec_ids::kDecoderCategoryText +
                                  L"\\Instance\\" + codec_ids::kDecoderClsidText;

int RunKeys(const std::string& installDir) {
  section = "keys";
  const std::wstring server = StringValue(kClsidKey + L"\\InprocServer32", nullptr);
  // This program's view holds the codec of its own bitness.
  const std::wstring ownName = sizeof(void*) == 8 ? L"QuorvaneWIC64.dll" : L"QuorvaneWIC32.dll";
  Expect(
      server.size() > ownName.size() && _wcsicmp(server.c_str() + server.size() - ownName.size(), ownName.c_str()) == 0,
      "InprocServer32 is \"%s\", not %s", Narrow(server).c_str(), Narrow(ownName).c_str());
  if (!installDir.empty()) {
    const std::wstring dir = Wide(installDir);
    Expect(_wcsnicmp(server.c_str(), dir.c_str(), dir.size()) == 0, "the codec is not the installed one: %s",
           Narrow(server).c_str());
  }
  Expect(GetFileAttributesW(server.c_str()) != INVALID_FILE_ATTRIBUTES, "no file %s", Narrow(server).c_str());
  Expect(StringValue(kClsidKey + L"\\InprocServer32", L"ThreadingModel") == L"Both", "ThreadingModel");
  const struct {
    const wchar_t* name;
    std::wstring value;
  } values[] = {{L"FriendlyName", codec_ids::kFriendlyName},
                {L"Author", codec_ids::kAuthor},
                {L"Vendor", codec_ids::kVendorText},
                {L"ContainerFormat", codec_ids::kContainerFormatText},
                {L"FileExtensions", L".cod"},
                {L"MimeTypes", L"image/zyn-cod"},
                {L"Version", Wide(std::to_string(QV_VERSION_MAJOR) + "." + std::to_string(QV_VERSION_MINOR) + "." +
                                  std::to_string(QV_VERSION_PATCH))}};
  for (const auto& v : values)
    Expect(StringValue(kClsidKey, v.name) == v.value, "%s is \"%s\"", Narrow(v.name).c_str(),
           Narrow(StringValue(kClsidKey, v.name)).c_str());
  Expect(KeyExists(kClsidKey + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC90C}") &&
             KeyExists(kClsidKey + L"\\Formats\\{6FDDC324-4E03-4BFE-B185-3D77768DC908}"),
         "pixel formats 24bppBGR and 8bppGray");
  const std::vector<unsigned char> pattern0 = {'Z', 'Y', 'N', '2', 0, '3', 0, 'Z'},
                                   mask0 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF},
                                   pattern1 = {'Z', 'Y', 'N', '2', 0, '4', 0, 'Z'},
                                   mask1 = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0xFE, 0, 0xFF};
  Expect(BinaryValue(kClsidKey + L"\\Patterns\\0", L"Pattern") == pattern0 &&
             BinaryValue(kClsidKey + L"\\Patterns\\0", L"Mask") == mask0 &&
             BinaryValue(kClsidKey + L"\\Patterns\\1", L"Pattern") == pattern1 &&
             BinaryValue(kClsidKey + L"\\Patterns\\1", L"Mask") == mask1,
         "patterns and masks");
  Expect(StringValue(kInstanceKey, L"CLSID") == codec_ids::kDecoderClsidText, "the decoder category's Instance key");
  // The file type and Explorer's thumbnails, in the native view (seen from a 32-bit program on
  // 64-bit Windows through the flag, which 32-bit Windows ignores).
  HKEY type;
  const bool typeOpen = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.cod", 0, KEY_READ | KEY_WOW64_64KEY,
                                      &type) == ERROR_SUCCESS;
  Expect(typeOpen, "no .cod key");
  if (typeOpen) {
    auto value = [&](const wchar_t* sub, const wchar_t* name) {
      wchar_t text[256] = {};
      DWORD size = sizeof text;
      RegGetValueW(type, sub, name, RRF_RT_REG_SZ, nullptr, text, &size);
      return std::wstring(text);
    };
    Expect(value(nullptr, L"Content Type") == L"image/zyn-cod", "Content Type");
    Expect(value(nullptr, L"PerceivedType") == L"image", "PerceivedType");
    Expect(value(nullptr, nullptr) == codec_ids::kProgId, ".cod's type");
    Expect(_wcsicmp(value(L"ShellEx\\{e357fccd-a995-4576-b01f-234630154e96}", nullptr).c_str(),
                    L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}") == 0,
           "the thumbnail handler");
    RegCloseKey(type);
  }
  wchar_t typeName[256] = {};
  DWORD size = sizeof typeName;
  RegGetValueW(HKEY_CLASSES_ROOT, codec_ids::kProgId, nullptr, RRF_RT_REG_SZ, nullptr, typeName, &size);
  Expect(std::wcscmp(typeName, codec_ids::kTypeName) == 0, "the type's friendly name \"%s\"", Narrow(typeName).c_str());
  return 0;
}

// withType: the file type too, which goes with the last codec of either bitness.
int RunNoKeys(bool withType) {
  section = withType ? "no keys" : "no decoder";
  Expect(!KeyExists(kClsidKey), "the decoder's class is still registered");
  Expect(!KeyExists(kInstanceKey), "the decoder category still lists the decoder");
  if (!withType) return 0;
  HKEY type;
  const bool left = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.cod", 0, KEY_READ | KEY_WOW64_64KEY,
                                  &type) == ERROR_SUCCESS;
  if (left) RegCloseKey(type);
  Expect(!left, "the .cod file type is still there");
  return 0;
}

// The module as an NPAPI browser finds it: a MozillaPlugins key whose MimeTypes hold image/zyn-cod.
int RunPlugin() {
  section = "plugin";
  HKEY plugins;
  std::wstring found;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\MozillaPlugins", 0, KEY_READ, &plugins) == ERROR_SUCCESS) {
    wchar_t name[256];
    for (DWORD k = 0;; ++k) {
      DWORD length = 256;
      if (RegEnumKeyExW(plugins, k, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      const std::wstring key = std::wstring(L"Software\\MozillaPlugins\\") + name;
      if (!KeyExists(key + L"\\MimeTypes\\image/zyn-cod")) continue;
      found = StringValue(key, L"Path");
      Expect(StringValue(key + L"\\MimeTypes\\image/zyn-cod", L"Suffixes") == L"cod", "Suffixes");
      Expect(!StringValue(key, L"Description").empty() && !StringValue(key, L"Version").empty(),
             "Description and Version");
    }
    RegCloseKey(plugins);
  }
  Expect(!found.empty(), "no MozillaPlugins key for image/zyn-cod");
  if (found.empty()) return 0;
  HMODULE module = LoadLibraryW(found.c_str());
  Expect(module && GetProcAddress(module, "NP_GetEntryPoints") && GetProcAddress(module, "NP_Initialize") &&
             GetProcAddress(module, "NP_Shutdown"),
         "%s is no NPAPI module", Narrow(found).c_str());
  if (module) FreeLibrary(module);
  std::printf("%s\n", Narrow(found).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  const bool com = command == "decode" || command == "api";
  if (com) {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                        reinterpret_cast<void**>(&factory));
    ExpectHr(hr, S_OK, "the system's imaging factory");
  }
  if (com && !factory) {
  } else if (command == "decode" && argc == 3) {
    RunManifest(argv[2]);
  } else if (command == "api" && argc == 4) {
    RunApi(argv[2], argv[3]);
  } else if (command == "keys" && argc <= 3) {
    RunKeys(argc == 3 ? argv[2] : "");
  } else if ((command == "no-keys" || command == "no-decoder") && argc == 2) {
    RunNoKeys(command == "no-keys");
  } else if (command == "plugin" && argc == 2) {
    RunPlugin();
  } else {
    std::fprintf(
        stderr,
        "usage: wic_tests decode MANIFEST | api COLOUR.cod GREY.cod | keys [DIR] | no-keys | no-decoder | plugin\n");
    return 2;
  }
  if (factory) factory->Release();
  if (com) CoUninitialize();
  std::printf("%d passed, %d failed\n", passed, failed);
  return failed ? 1 : 0;
}
