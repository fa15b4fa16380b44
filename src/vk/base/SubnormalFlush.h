#pragma once

namespace vk {

// Float arithmetic with subnormals flushed in the calling thread for the
// guard's lifetime: a result below the normal range becomes zero
// (flush-to-zero) and a subnormal operand counts as zero (denormals-are-zero).
// Iterative kernels drive values toward zero, and on x86 every operation on a
// subnormal costs many times a normal one. The previous modes come back when
// the guard ends, exceptions included, so code around it keeps gradual
// underflow.
//
// The modes live in a per-thread register (MXCSR): every thread that
// computes holds a guard of its own, each worker of an OpenMP region and
// each body run by cv::parallel_for_ included. A new thread starts with its
// creator's modes, but a pool made earlier keeps the ones it had. Without
// SSE2 the guard does nothing.
class SubnormalFlush
{
public:
    SubnormalFlush() noexcept;
    ~SubnormalFlush();

    SubnormalFlush(const SubnormalFlush&) = delete;
    SubnormalFlush& operator=(const SubnormalFlush&) = delete;

private:
    unsigned int previousModes = 0;
};

} // namespace vk
