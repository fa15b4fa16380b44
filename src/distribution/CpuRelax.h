#pragma once

// A hint to the core that this thread is spinning: it frees the core's
// resources for its sibling and saves power without giving up the time slice.
inline void cpuRelax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}
