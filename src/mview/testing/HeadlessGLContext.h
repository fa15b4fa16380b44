#pragma once

#include <memory>
#include <string>

namespace KELMIRO::mview::testing {

// A desktop GL context without any window system, made current on the calling
// thread with GLEW's entry points loaded: Mesa's EGL on its surfaceless
// platform (llvmpipe when there is no GPU). Tests that need GL skip when
// create() cannot make one.
class HeadlessGLContext
{
public:
    // Null, with the reason in `whyNot`, when no such context can be made here.
    static std::unique_ptr<HeadlessGLContext> create(std::string& whyNot);

    ~HeadlessGLContext();
    HeadlessGLContext(const HeadlessGLContext&) = delete;
    HeadlessGLContext& operator=(const HeadlessGLContext&) = delete;

private:
    struct Handles;
    explicit HeadlessGLContext(std::unique_ptr<Handles> handles);
    std::unique_ptr<Handles> handles;
};

} // namespace KELMIRO::mview::testing
