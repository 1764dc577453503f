// The coefficient decoder's entry points: the walk of a plane on its own thread (in the form the
// CPU mask chooses) and the pipelined walk of a plane whose streams decode on other threads.
#include <algorithm>
#include <new>
#include <thread>

#include "codec/coefficient_walk.h"
#include "cpu/kernel_dispatch.h"

namespace quorvane {

void SymbolRing::Reader::SpinYield() { std::this_thread::yield(); }

uint16_t DecodeCoefficientsPortable(DecoderState& d, char plane) {
  return DecodeCoefficientsBody<InlineSymbols>(d, plane, [&] { return InlineSymbols(d); });
}

namespace {
void ProduceSymbolsPortable(PlanePipeline& pipeline, int stream) { ProduceSymbolsBody(pipeline, stream); }
uint16_t WalkBesideRestartPortable(DecoderState& d, PlanePipeline& pipeline, char plane) {
  return DecodeCoefficientsBody<BesideRestartSymbols>(d, plane, [&] { return BesideRestartSymbols(d, pipeline); });
}
uint16_t ResumeCoefficientsPortable(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes) {
  return ResumeCoefficientsBody(d, plane, walk, lastBytes);
}

constexpr CoefficientWalkKernels kPortableWalk = {DecodeCoefficientsPortable, ProduceSymbolsPortable,
                                                  ResumeCoefficientsPortable, WalkBesideRestartPortable};
constexpr CoefficientWalkKernels kLzcntWalk = {DecodeCoefficientsLzcnt, ProduceSymbolsLzcnt, ResumeCoefficientsLzcnt,
                                               WalkBesideRestartLzcnt};
constexpr CoefficientWalkKernels kBmi2Walk = {DecodeCoefficientsBmi2, ProduceSymbolsBmi2, ResumeCoefficientsBmi2,
                                              WalkBesideRestartBmi2};
constexpr KernelLevel<CoefficientWalkKernels> kWalkLevels[] = {
    {kCpuLzcnt | kCpuBmi2, &kBmi2Walk},
    {kCpuLzcnt, &kLzcntWalk},
    {0, &kPortableWalk},
};
}  // namespace

const CoefficientWalkKernels& CoefficientWalkKernelsFor(uint32_t cpuMask) { return ChooseKernels(kWalkLevels, cpuMask); }

uint16_t DecodeCoefficients(DecoderState& d, char plane) {
  return CoefficientWalkKernelsFor(CpuFeatures()).decode(d, plane);
}

WalkResult ResumeCoefficients(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes) {
  const uint16_t result = CoefficientWalkKernelsFor(CpuFeatures()).resume(d, plane, walk, lastBytes);
  return result == 0 ? WalkResult::kDone : result == kWalkWaiting ? WalkResult::kWaiting : WalkResult::kFailed;
}

void ReleasePlaneWalk(const DecoderState& d, PlaneWalk& walk) {
  FreeBlock(d.heap, walk.treeFlags);
  walk.treeFlags = nullptr;
}

PlanePipeline* BeginPlanePipeline(DecoderState& d, char plane, bool firstStreamOnWalk) {
  const int p = plane == kPlaneY ? 0 : plane == kPlaneI ? 1 : 2;
  void* block = AllocBlock(d.heap, sizeof(PlanePipeline) + alignof(PlanePipeline), false);
  if (!block) {
    NoteDecodeFailure(d, "not enough memory for a coefficient plane");
    return nullptr;
  }
  // The rings' counters sit on cache lines of their own, which a block's alignment does not give.
  const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + alignof(PlanePipeline) - 1) & ~uintptr_t(alignof(PlanePipeline) - 1);
  PlanePipeline* pipeline = new (reinterpret_cast<void*>(at)) PlanePipeline;
  pipeline->block = block;
  const int32_t w0 = d.paddedWidth >> d.levels, h0 = d.paddedHeight >> d.levels;
  pipeline->approximationPositions = w0 * h0;
  // Every position once, the end of the approximation band and the end of the plane.
  pipeline->mostSymbols = uint64_t(d.planeSamples) + 2;
  pipeline->charCount = d.model.charCount;
  pipeline->fileEnd = d.fileImage + d.fileSize;
  pipeline->readLimit = d.readLimit;
  const int32_t restart = d.planes[p].restartOffset;
  pipeline->firstOnWalk = firstStreamOnWalk && restart > 0;
  pipeline->rings[0].present = !pipeline->firstOnWalk;
  pipeline->rings[0].start = d.cursor;
  pipeline->rings[1].present = restart > 0;
  pipeline->rings[1].start = d.fileImage + (restart > 0 ? uint32_t(restart) : 0u);
  // The first stream's producer keeps ahead of the walk, which takes its symbols first. The restart
  // stream's symbols are taken only once the first stream's are, so its ring holds about all of
  // them (a symbol of most streams takes a bit or more), that its producer need not wait.
  uint64_t capacity[2] = {SymbolRing::kLeastCapacity, SymbolRing::kLeastCapacity};
  if (restart > 0) {
    const uint32_t sectionEnd = p < 2 && d.colourType == kColourTypeColour ? uint32_t(d.planes[p].nextPlaneOffset)
                                                                         : d.fileSize;
    const uint64_t bytes = sectionEnd > uint32_t(restart) ? sectionEnd - uint32_t(restart) : 0;
    const uint64_t wanted = std::min<uint64_t>(8 * bytes + SymbolRing::kBatch, pipeline->mostSymbols);
    while (capacity[1] < wanted) capacity[1] *= 2;
  }
  for (int k = 0; k < 2; ++k) {
    if (!pipeline->rings[k].present) continue;
    pipeline->rings[k].entries = static_cast<uint8_t*>(AllocBlock(d.heap, size_t(capacity[k]), false));
    pipeline->rings[k].capacity = capacity[k];
    if (!pipeline->rings[k].entries) {
      EndPlanePipeline(d, pipeline);
      NoteDecodeFailure(d, "not enough memory for a coefficient plane");
      return nullptr;
    }
  }
  return pipeline;
}

int PipelineStreams(const PlanePipeline& pipeline) {
  return (pipeline.rings[0].present ? 1 : 0) + (pipeline.rings[1].present ? 1 : 0);
}

void ProducePipelineSymbols(PlanePipeline& pipeline, int producer) {
  CoefficientWalkKernelsFor(CpuFeatures()).produce(pipeline, pipeline.rings[0].present ? producer : 1);
}

uint16_t WalkPipelineSymbols(DecoderState& d, PlanePipeline& pipeline, char plane) {
  // Whatever happens to the walk, the producers are told that it takes no more.
  struct CloseRings {
    PlanePipeline& pipeline;
    ~CloseRings() {
      for (SymbolRing& ring : pipeline.rings) ring.closed.store(true, std::memory_order_release);
    }
  } closeRings{pipeline};
  if (pipeline.firstOnWalk) return CoefficientWalkKernelsFor(CpuFeatures()).walkBesideRestart(d, pipeline, plane);
  return DecodeCoefficientsBody<RingSymbols>(d, plane, [&] { return RingSymbols(pipeline); });
}

void EndPlanePipeline(DecoderState& d, PlanePipeline* pipeline) {
  if (!pipeline) return;
  // A walk that decoded its first stream itself and ended there left the record as the decode in
  // order does.
  const bool ringsTaken = !pipeline->walkEndedInFirst;
  uint64_t symbols = pipeline->firstSymbols;
  const SymbolRing* last = nullptr;
  for (const SymbolRing& ring : pipeline->rings) {
    if (!ringsTaken) break;
    if (!ring.present || ring.takenAtClose == 0) continue;
    // Symbols taken past the first that the end of the file could change, and none later fixed.
    if (ring.takenAtClose >= ring.firstPastEnd && (ring.lastFixed == SymbolRing::kNever || ring.takenAtClose > ring.lastFixed))
      d.readPastEnd = 1;
    symbols += ring.takenAtClose;
    last = &ring;
  }
  // The registers of the last stream the walk took from, as its producer left them: where the
  // walk took the plane's end symbol, those of the decode in order.
  if (last) {
    last->last.Store(d);
    d.model = last->model;
  }
  if (ringsTaken) d.symbolsDecoded = symbols;
  for (SymbolRing& ring : pipeline->rings) FreeBlock(d.heap, ring.entries);
  void* block = pipeline->block;
  pipeline->~PlanePipeline();
  FreeBlock(d.heap, block);
}

}  // namespace quorvane
