#pragma once

#include <cstdint>

namespace KELMIRO::mview {

// Every GL call of the scene layer is followed by checkGLError, so a failure
// surfaces as an exception naming the operation instead of a silent bad state.
// All three need the calling thread's GL context to be current.

// Reads and discards one pending GL error, so that the next check does not
// blame an older failure on the following call. The context is not used.
void clearGLError(const char* context = nullptr);

// Throws std::runtime_error "<context>: OpenGL error 0x<code>: <name>" (code as
// four lower-case hex digits) when a GL error is pending.
void checkGLError(const char* context);

// "invalid enum", "out of memory", ...; "unknown error" for codes GL does not
// define.
const char* glErrorName(std::uint32_t code);

} // namespace KELMIRO::mview
