#pragma once

#include <cstdint>

namespace KELMIRO::mview {

// One GL vertex array object. All operations need its GL context current.
class VertexArrayObject
{
public:
    VertexArrayObject() = default;
    // As release.
    ~VertexArrayObject();
    VertexArrayObject(const VertexArrayObject&) = delete;
    VertexArrayObject& operator=(const VertexArrayObject&) = delete;

    // Makes a new vertex array (bound once, so that GL creates it). A name held
    // before is replaced, not deleted: it may belong to another context.
    // Throws std::runtime_error "VertexArrayObject: Required OpenGL extensions
    // not available" or the checkGLError text.
    void create();
    // Throws std::runtime_error "Cannot bind an uninitialized VAO" without a
    // name.
    void bind();
    // Enables the attribute array in the vertex array the caller has bound.
    // Throws std::runtime_error "Cannot enable vertex attribute array on an
    // uninitialized VAO" without a name.
    void enableAttribute(std::uint32_t index);
    static void unbind();
    // A name that the current context knows as a vertex array.
    bool isValid() const;
    void release();

    // 0 = none.
    std::uint32_t id = 0;
};

} // namespace KELMIRO::mview
