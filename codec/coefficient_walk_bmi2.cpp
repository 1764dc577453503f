// The coefficient walk and the symbol producer compiled for LZCNT and BMI2 (chosen by the CPU mask).
// BMI2's shifts take their count from any register and leave the flags alone, so the shifts by the
// renormalisation's count and by the reciprocal's exponent need no move into CL (with LZCNT). Everything is inlined, so that the whole walk is compiled for it.
#include "codec/coefficient_walk.h"

namespace quorvane {

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("lzcnt,bmi2"), flatten)) uint16_t DecodeCoefficientsBmi2(DecoderState& d, char plane) {
  return DecodeCoefficientsBody<InlineSymbols>(d, plane, [&] { return InlineSymbols(d); });
}
__attribute__((target("lzcnt,bmi2"), flatten)) uint16_t WalkBesideRestartBmi2(DecoderState& d, PlanePipeline& pipeline,
                                                                      char plane) {
  return DecodeCoefficientsBody<BesideRestartSymbols>(d, plane, [&] { return BesideRestartSymbols(d, pipeline); });
}
__attribute__((target("lzcnt,bmi2"), flatten)) void ProduceSymbolsBmi2(PlanePipeline& pipeline, int stream) {
  ProduceSymbolsBody(pipeline, stream);
}
__attribute__((target("lzcnt,bmi2"), flatten)) uint16_t ResumeCoefficientsBmi2(DecoderState& d, char plane, PlaneWalk& walk,
                                                                       bool lastBytes) {
  return ResumeCoefficientsBody(d, plane, walk, lastBytes);
}
#else
uint16_t DecodeCoefficientsBmi2(DecoderState& d, char plane) {
  return DecodeCoefficientsBody<InlineSymbols>(d, plane, [&] { return InlineSymbols(d); });
}
uint16_t WalkBesideRestartBmi2(DecoderState& d, PlanePipeline& pipeline, char plane) {
  return DecodeCoefficientsBody<BesideRestartSymbols>(d, plane, [&] { return BesideRestartSymbols(d, pipeline); });
}
void ProduceSymbolsBmi2(PlanePipeline& pipeline, int stream) { ProduceSymbolsBody(pipeline, stream); }
uint16_t ResumeCoefficientsBmi2(DecoderState& d, char plane, PlaneWalk& walk, bool lastBytes) {
  return ResumeCoefficientsBody(d, plane, walk, lastBytes);
}
#endif

}  // namespace quorvane
