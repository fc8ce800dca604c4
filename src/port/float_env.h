// The geometry is computed with a 64-bit significand and round-to-nearest,
// whatever the host process set: the x87 control word (and the SSE control
// register) are set for the length of a call and restored afterwards, with
// every floating-point exception masked meanwhile.
#ifndef OMBALIB_PORT_FLOAT_ENV_H_
#define OMBALIB_PORT_FLOAT_ENV_H_

#include <cstdint>

namespace omba {

#if defined(__GNUC__) && (defined(__i386__) || defined(__x86_64__))
class ExtendedPrecisionScope {
 public:
  ExtendedPrecisionScope() {
    __asm__ volatile("fnstcw %0" : "=m"(saved_x87_));
    // Precision control 64-bit (bits 8-9 set), rounding to nearest (bits
    // 10-11 clear), all six exceptions masked.
    const uint16_t x87 = static_cast<uint16_t>((saved_x87_ & ~0x0F00u) | 0x0300u | 0x003Fu);
    __asm__ volatile("fldcw %0" : : "m"(x87));
#if defined(__SSE__)
    __asm__ volatile("stmxcsr %0" : "=m"(saved_sse_));
    const uint32_t sse = (saved_sse_ & ~0x6000u) | 0x1F80u;  // nearest, exceptions masked
    __asm__ volatile("ldmxcsr %0" : : "m"(sse));
#endif
  }
  ~ExtendedPrecisionScope() {
    // Flags raised under our masks must not trap once the host's are back.
    __asm__ volatile("fnclex");
    __asm__ volatile("fldcw %0" : : "m"(saved_x87_));
#if defined(__SSE__)
    __asm__ volatile("ldmxcsr %0" : : "m"(saved_sse_));
#endif
  }
  ExtendedPrecisionScope(const ExtendedPrecisionScope&) = delete;
  ExtendedPrecisionScope& operator=(const ExtendedPrecisionScope&) = delete;

 private:
  uint16_t saved_x87_ = 0;
  uint32_t saved_sse_ = 0;
};
#else
class ExtendedPrecisionScope {};
#endif

}  // namespace omba

#endif  // OMBALIB_PORT_FLOAT_ENV_H_
