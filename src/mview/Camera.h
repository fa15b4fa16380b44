#pragma once

namespace KELMIRO::mview {

// What depth-sorted drawing needs of a camera: its matrices, 16 floats each,
// row by row.
class Camera
{
public:
    virtual ~Camera() = default;
    virtual const float* projectionMatrix() const = 0;
    virtual const float* viewMatrix() const = 0;
};

} // namespace KELMIRO::mview
