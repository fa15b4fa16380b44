#pragma once

#include <cstddef>
#include <cstdint>

namespace KELMIRO::mview {

// One GL buffer object on a fixed binding target. All operations need its GL
// context current.
class VertexBufferObject
{
public:
    // GL_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, ...
    explicit VertexBufferObject(std::uint32_t target);
    // As release.
    ~VertexBufferObject();
    VertexBufferObject(const VertexBufferObject&) = delete;
    VertexBufferObject& operator=(const VertexBufferObject&) = delete;

    // Makes a new buffer name. A name held before is replaced, not deleted: it
    // may belong to another context. Throws std::runtime_error
    // "VertexBufferObject: Required OpenGL extensions not available" or the
    // checkGLError text.
    void create();
    // Throws std::runtime_error "Cannot bind an uninitialized VBO" without a
    // name.
    void bind();
    // Replaces the buffer's contents and records the size. Unbinds afterwards,
    // except an element-array buffer: its binding belongs to the bound vertex
    // array. Throws as bind, or the checkGLError text.
    void upload(std::size_t bytes, const void* data, std::uint32_t usage);
    // Binds 0 to the target, except for element-array buffers (see upload).
    void unbind();
    void release();

    const std::uint32_t target;
    // 0 = none.
    std::uint32_t id = 0;
    // Bytes of the last upload.
    std::uint64_t size = 0;
};

} // namespace KELMIRO::mview
