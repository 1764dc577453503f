// The WIC codec's identities: its class, container format and vendor, the names it registers, and
// the published identities of the system it registers with. Shared by the codec and its tests.
#pragma once

#include <windows.h>

namespace codec_ids {

// {E2730012-E3B2-41EE-AFDA-8DA68EDA6C15}: the decoder's class.
constexpr CLSID kDecoderClsid = {0xe2730012, 0xe3b2, 0x41ee, {0xaf, 0xda, 0x8d, 0xa6, 0x8e, 0xda, 0x6c, 0x15}};
// {D91203ED-14E9-4663-B55B-714C864452AE}: the COD container format.
constexpr GUID kContainerFormat = {0xd91203ed, 0x14e9, 0x4663, {0xb5, 0x5b, 0x71, 0x4c, 0x86, 0x44, 0x52, 0xae}};
// {7F37D163-4B6C-4374-9A5E-25356CD30DB2}: the vendor of the codec.
constexpr GUID kVendor = {0x7f37d163, 0x4b6c, 0x4374, {0x9a, 0x5e, 0x25, 0x35, 0x6c, 0xd3, 0x0d, 0xb2}};

constexpr const wchar_t kDecoderClsidText[] = L"{E2730012-E3B2-41EE-AFDA-8DA68EDA6C15}";
constexpr const wchar_t kContainerFormatText[] = L"{D91203ED-14E9-4663-B55B-714C864452AE}";
constexpr const wchar_t kVendorText[] = L"{7F37D163-4B6C-4374-9A5E-25356CD30DB2}";

constexpr const wchar_t kFriendlyName[] = L"Quorvane COD Decoder";
constexpr const wchar_t kAuthor[] = L"Quorvane developers";
constexpr const wchar_t kExtension[] = L".cod";
constexpr const wchar_t kMimeType[] = L"image/zyn-cod";
constexpr const wchar_t kProgId[] = L"Quorvane.CodImage";
constexpr const wchar_t kTypeName[] = L"COD Image";

// The system's published identities.
// The category of WIC bitmap decoders, whose Instance key lists every decoder.
constexpr const wchar_t kDecoderCategoryText[] = L"{7ED96837-96F0-4812-B211-F13C24117ED3}";
// The shell's thumbnail handler interface (IThumbnailProvider), a ShellEx key of a file type ...
constexpr const wchar_t kThumbnailHandlerText[] = L"{e357fccd-a995-4576-b01f-234630154e96}";
// ... and the system's thumbnail provider for every WIC-decodable format, its value.
constexpr const wchar_t kPhotoThumbnailProviderText[] = L"{C7657C4A-9F68-40fa-A4DF-96BC08EB3551}";
// Photo Viewer's image preview, a context-menu handler of image file types.
constexpr const wchar_t kPhotoViewerPreviewText[] = L"{FFE2A43C-56B9-4bf5-9A79-CC6D4285608A}";

}  // namespace codec_ids
