#pragma once

#include <cstdint>

// A renderbuffer of the framebuffer-object extension. Needs its GL context
// current from construction to destruction.
class Renderbuffer
{
public:
    Renderbuffer();
    ~Renderbuffer();
    Renderbuffer(const Renderbuffer&) = delete;
    Renderbuffer& operator=(const Renderbuffer&) = delete;

    // Allocates storage, keeping the previous renderbuffer binding. A size
    // beyond GL_MAX_RENDERBUFFER_SIZE is refused with a line on the standard
    // error stream and false; the renderbuffer then has no storage.
    bool setStorage(std::uint32_t internalFormat, int width, int height);

    std::uint32_t id() const noexcept { return name; }

private:
    std::uint32_t name = 0;
};
