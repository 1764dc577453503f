// The coefficient walk and the symbol producer compiled for LZCNT (chosen by the CPU mask).
// Renormalisation counts leading zero bits on the decoder's dependency chain; LZCNT does it in one
// cycle where BSR takes four on some processors. Everything is inlined, so that the whole walk is compiled for it.
#include "codec/coefficient_walk.h"

namespace quorvane {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("lzcnt"), flatten)) uint16_t DecodeCoefficientsLzcnt(DecoderState& d, char plane) {
  return DecodeCoefficientsBody<InlineSymbols>(d, plane, [&] { return InlineSymbols(d); });
}
__attribute__((target("lzcnt"), flatten)) uint16_t WalkBesideRestartLzcnt(DecoderState& d, PlanePipeline& pipeline,
                                                                      char plane) {
  return DecodeCoefficientsBody<BesideRestartSymbols>(d, plane, [&] { return BesideRestartSymbols(d, pipeline); });
}
__attribute__((target("lzcnt"), flatten)) void ProduceSymbolsLzcnt(PlanePipeline& pipeline, int stream) {
  ProduceSymbolsBody(pipeline, stream);
}
__attribute__((target("lzcnt"), flatten)) uint16_t ResumeCoefficientsLzcnt(DecoderState& d, char plane, PlaneWalk& walk,
                                                                       bool lastBytes) {
  return ResumeCoefficientsBody(d, plane, walk, lastBytes);
}
#else
uint16_t DecodeCoefficientsLzcnt(DecoderState& d, char plane) {
  return DecodeCoefficientsBody<InlineSymbols>(d, plane, [&] { return InlineSymbols(d); });
}
uint16_t WalkBesideRestartLzcnt(DecoderState& d, PlanePipeline& pipeline, char plane) {
  return DecodeCoefficientsBody<BesideRestartSymbols>(d, plane, [&] { return BesideRestartSymbols(d, pipeline); });
}
void ProduceSymbolsLzcnt(PlanePipeline& pipeline, int stream) { ProduceSymbolsBody(pipeline, stream); }
uint16_t ResumeCoefficientsLzcnt(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes) {
  return ResumeCoefficientsBody(d, plane, walk, lastBytes);
}
#endif

}  // namespace quorvane
