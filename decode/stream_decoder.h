// Decoding a COD file while its bytes arrive. The bytes are kept as they come; each plane's walk
// goes as far as they fix its symbols and waits at the end of a band row for more (codec/plane_walk.h),
// so that every symbol is decoded once, whatever the size of the pieces. Levels are undone in place
// as soon as every plane has them, and the previews of the levels the bytes allow go to the
// record's PreviewSink: a colour file's luminance arrives first, so until its colour planes have
// their first band the previews are grey, from plane y alone (on a copy of its low band).
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/codec.h"
#include "codec/plane_walk.h"

namespace quorvane {

struct StreamDecoder {
  uint8_t* bytes;  // the file as far as it has arrived
  size_t used;
  size_t capacity;
  size_t nextStepAt;   // the decode is taken further once this many bytes are there
  bool headerKnown;    // header read and plane y's section begun: the record is set up
  ImageHeader header;  // as checked over the bytes so far
  int plane;           // the plane being walked (planes before it are complete)
  PlaneWalk walks[3];
  bool showing;          // previews are shown (the sink has begun)
  int levelsUndone;      // levels undone in place in every plane
  int previewsShown;     // previews from every plane
  int greyShown;         // previews of a colour file from plane y alone
  int16_t* greyLowBand;  // plane y's low band with greyLevels levels undone (stride paddedWidth / 2)
  int greyLevels;
  uint8_t* greyRows;     // a grey preview's rows
  uint8_t* previewRoom;  // the previews' room (the size of the picture's rows), as a whole decode's
  DibInfo greyHeader;
};

// A stream with nothing in it (also after StreamRelease).
void StreamReset(StreamDecoder& s);
// Adds bytes to the file. False when there is no memory for them, or the file would reach 4 GiB.
[[nodiscard]] bool StreamAppend(StreamDecoder& s, const DecoderState& d, const uint8_t* data, size_t size);
// Checks the header over the bytes so far. kNone once it is complete and plane y's section has
// begun (s.header then holds it); kTruncated while more bytes are needed; another fault (with
// *reason) when the file cannot be decoded whatever follows.
[[nodiscard]] HeaderFault StreamReadHeader(StreamDecoder& s, const char** reason);
// Sets the record up for the stream once the header is known (and the caller has admitted it):
// d's run flags (paletteDisplay, dither, scaleShift, previewSink, previewHeader) are the caller's,
// set before. 0, or 1 when there is no memory (d.failureReason says so).
[[nodiscard]] uint16_t StreamStart(StreamDecoder& s, DecoderState& d);
// Decodes as far as the bytes allow, undoing levels and showing previews. 0, or 1 on failure: no
// memory (d.failureReason) or the sink asked to stop.
[[nodiscard]] uint16_t StreamDecodeAvailable(StreamDecoder& s, DecoderState& d);
// The bytes given are all there are: decodes the rest of the planes (past the bytes as zero bits;
// a plane whose section has not begun stays zero and sets d.readPastEnd), shows the previews left
// and undoes every level but those FinishDecodedImage undoes with the pixel output
// (d.coarseLevelsDone set). 0, or 1 on failure as above.
[[nodiscard]] uint16_t StreamDecodeRest(StreamDecoder& s, DecoderState& d);
// Frees the stream's bytes and working blocks and the record's planes; the stream is then empty.
void StreamRelease(StreamDecoder& s, DecoderState& d);

}  // namespace quorvane
