#include "vk/base/SubnormalFlush.h"

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

namespace vk {

#if defined(__SSE2__)

namespace {

// Flush-to-zero (bit 15) and denormals-are-zero (bit 6) of the MXCSR.
constexpr unsigned int flushModes = 0x8040u;

} // namespace

SubnormalFlush::SubnormalFlush() noexcept
{
    const unsigned int csr = _mm_getcsr();
    previousModes = csr & flushModes;
    _mm_setcsr(csr | flushModes);
}

// Only the two modes go back: rounding, exception masks and the sticky flags
// stay as the guarded code left them.
SubnormalFlush::~SubnormalFlush()
{
    _mm_setcsr((_mm_getcsr() & ~flushModes) | previousModes);
}

#else

SubnormalFlush::SubnormalFlush() noexcept = default;
SubnormalFlush::~SubnormalFlush() = default;

#endif

} // namespace vk
