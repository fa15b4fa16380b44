#include "mview/testing/HeadlessGLContext.h"

#include <GL/glew.h>

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <utility>

namespace KELMIRO::mview::testing {

struct HeadlessGLContext::Handles
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles()
    {
        if (context != EGL_NO_CONTEXT) {
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            eglDestroyContext(display, context);
        }
        if (display != EGL_NO_DISPLAY)
            eglTerminate(display);
        eglReleaseThread();
    }
};

namespace {

std::string eglFailure(const char* what)
{
    char text[96];
    std::snprintf(text, sizeof text, "%s failed (EGL error 0x%04x)", what, static_cast<unsigned>(eglGetError()));
    return text;
}

bool hasExtension(const char* list, const char* name)
{
    if (!list)
        return false;
    const std::size_t length = std::strlen(name);
    for (const char* p = std::strstr(list, name); p; p = std::strstr(p + 1, name))
        if ((p == list || p[-1] == ' ') && (p[length] == ' ' || p[length] == '\0'))
            return true;
    return false;
}

} // namespace

HeadlessGLContext::HeadlessGLContext(std::unique_ptr<Handles> handles) : handles(std::move(handles)) {}

HeadlessGLContext::~HeadlessGLContext() = default;

std::unique_ptr<HeadlessGLContext> HeadlessGLContext::create(std::string& whyNot)
{
    if (!hasExtension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) {
        whyNot = "EGL has no surfaceless platform (EGL_MESA_platform_surfaceless)";
        return nullptr;
    }
    auto handles = std::make_unique<Handles>();
    handles->display = eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (handles->display == EGL_NO_DISPLAY) {
        whyNot = eglFailure("eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA)");
        return nullptr;
    }
    EGLint major = 0;
    EGLint minor = 0;
    if (!eglInitialize(handles->display, &major, &minor)) {
        whyNot = eglFailure("eglInitialize");
        return nullptr;
    }
    if (!hasExtension(eglQueryString(handles->display, EGL_EXTENSIONS), "EGL_KHR_surfaceless_context")) {
        whyNot = "EGL display cannot make a context current without a surface";
        return nullptr;
    }
    if (!eglBindAPI(EGL_OPENGL_API)) {
        whyNot = eglFailure("eglBindAPI(EGL_OPENGL_API)");
        return nullptr;
    }
    // No surface is ever made, so any surface type will do (the default asks
    // for window surfaces, which the surfaceless platform has none of).
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_DONT_CARE, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(handles->display, configAttributes, &config, 1, &configCount) || configCount < 1) {
        whyNot = eglFailure("eglChooseConfig for desktop GL");
        return nullptr;
    }
    handles->context = eglCreateContext(handles->display, config, EGL_NO_CONTEXT, nullptr);
    if (handles->context == EGL_NO_CONTEXT) {
        whyNot = eglFailure("eglCreateContext");
        return nullptr;
    }
    if (!eglMakeCurrent(handles->display, EGL_NO_SURFACE, EGL_NO_SURFACE, handles->context)) {
        whyNot = eglFailure("eglMakeCurrent without a surface");
        return nullptr;
    }

    // Debian's GLEW is built for GLX and does not export glewContextInit:
    // glewInit loads the GL entry points first and then fails its GLX part with
    // GLEW_ERROR_NO_GLX_DISPLAY (or GLX_VERSION_11_ONLY), as no X display is
    // current. Those two results still leave the GL side fully loaded; GLX's
    // lookups hand out glvnd stubs that dispatch to the current EGL context.
    const GLenum glew = glewInit();
    if (glew != GLEW_OK && glew != GLEW_ERROR_NO_GLX_DISPLAY && glew != GLEW_ERROR_GLX_VERSION_11_ONLY) {
        whyNot = std::string("glewInit failed: ") + reinterpret_cast<const char*>(glewGetErrorString(glew));
        return nullptr;
    }
    if (!GLEW_VERSION_3_0) {
        whyNot = "the context offers less than OpenGL 3.0";
        return nullptr;
    }
    return std::unique_ptr<HeadlessGLContext>(new HeadlessGLContext(std::move(handles)));
}

} // namespace KELMIRO::mview::testing
