// COD decoding steps: the header parser and the per-plane coefficient decoding.
//
// A COD file holds one image, grey (plane y) or colour (planes y, i, q of the YIQ model), each plane
// a subband pyramid of up to 10 levels whose coefficients are coded with an adaptive arithmetic code.
// Versions 2.3, 2.4 and 2.5 decode. Every function works on the DecoderState it is given. Every field
// taken from a header is checked before it is used: a file whose header, sections or offsets do not
// fit the file, or whose sizes the filters cannot handle, is refused with a one-line reason.
// The decode pipeline that runs these steps is decode/decode.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "codec/decoder_state.h"

namespace quorvane {

constexpr uint32_t kModuleFileLimit = 80000;  // the module refuses files of this size or more

// The kind of fault that refused a header, for callers that answer with codes.
enum class HeaderFault {
  kNone,
  kTruncated,    // the bytes end inside the header or before a section: more bytes may help
  kNotCod,       // no ZYN signature
  kUnsupported,  // a version other than 2.3 to 2.5, or a coding mark other than Z
  kBadHeader,    // values that no decodable file has
};

// Parses and checks the header and the plane sections of the file image of fileSize bytes.
// Returns null when the file can be decoded, else the one-line reason for refusing it.
[[nodiscard]] const char* ParseImageHeader(const uint8_t* file, uint32_t fileSize, ImageHeader* header);
// The same, also saying what kind of fault refused it (kNone on success).
[[nodiscard]] const char* CheckImageHeader(const uint8_t* file, uint32_t fileSize, ImageHeader* header,
                                           HeaderFault* fault);

// Steps of a decode on the record d, whose file image, read limit and parsed header the pipeline
// has set. ParseHeader(y) parses the whole header into d.parsedHeader and takes the values it needs;
// each plane's call reads that plane's alphabet and points the cursor at its stream.
[[nodiscard]] uint16_t ParseHeader(DecoderState& d, char plane);
// The part of ParseHeader after the parse, for a header already checked into d.parsedHeader whose
// section of `plane` lies inside the file image: the header values (for y) and the plane's alphabet.
void ReadPlaneSection(DecoderState& d, char plane);
[[nodiscard]] uint16_t DecodePlane(DecoderState& d, char plane);
[[nodiscard]] uint16_t DecodeCoefficients(DecoderState& d, char plane);
// The forms DecodeCoefficients chooses between, with the same results: compiled for any processor,
// for one with LZCNT, and for one with LZCNT and BMI2 (as the CPU dispatch says may run here).
[[nodiscard]] uint16_t DecodeCoefficientsPortable(DecoderState& d, char plane);
[[nodiscard]] uint16_t DecodeCoefficientsLzcnt(DecoderState& d, char plane);
[[nodiscard]] uint16_t DecodeCoefficientsBmi2(DecoderState& d, char plane);
void ReleasePlanes(DecoderState& d);

struct PlanePipeline;
struct PlaneWalk;
// The coefficient walk's dispatch table: the walk of a plane, the producer of a pipelined plane's
// symbols (below) and the walk over bytes that are still arriving (plane_walk.h: 0 done, 1
// failed, 2 waiting for bytes), compiled for any processor, for LZCNT, and for LZCNT with BMI2; the
// table a CPU mask allows (cpu/kernel_dispatch.h).
struct CoefficientWalkKernels {
  uint16_t (*decode)(DecoderState& d, char plane);
  void (*produce)(PlanePipeline& pipeline, int stream);
  uint16_t (*resume)(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes);
  // The walk of a pipelined plane that decodes its first stream itself (PlanePipeline::firstOnWalk).
  uint16_t (*walkBesideRestart)(DecoderState& d, PlanePipeline& pipeline, char plane);
};
const CoefficientWalkKernels& CoefficientWalkKernelsFor(uint32_t cpuMask);

// A plane's coefficients on several threads, with the same planes and the same truncation note as
// DecodeCoefficients: after ParseHeader(plane), BeginPlanePipeline prepares one ring per stream of
// the plane (two when it has a restart stream), each filled by a producer; with firstStreamOnWalk
// and a restart stream the walk decodes the first stream itself and only the restart stream has a
// producer (two threads for the plane). PipelineStreams says how many producers there are. Then,
// side by side and each on its own thread, ProducePipelineSymbols(k) for each producer and
// WalkPipelineSymbols, which writes the plane (the walk waits for its producers, a producer for
// the walk when its ring is full, so all of them must run at once); then EndPlanePipeline. The
// registers left in d are those of the last stream as its producer left it (or as the walk left
// them when it ended in a stream it decoded itself).
[[nodiscard]] PlanePipeline* BeginPlanePipeline(DecoderState& d, char plane, bool firstStreamOnWalk = false);
int PipelineStreams(const PlanePipeline& pipeline);
void ProducePipelineSymbols(PlanePipeline& pipeline, int producer);
[[nodiscard]] uint16_t WalkPipelineSymbols(DecoderState& d, PlanePipeline& pipeline, char plane);
void EndPlanePipeline(DecoderState& d, PlanePipeline* pipeline);

}  // namespace quorvane
