#pragma once

namespace vk {

// An axis-aligned rectangle [x, x + width) x [y, y + height).
template <class T>
struct HalfOpenRect
{
    T x{};
    T y{};
    T width{};
    T height{};

    friend bool operator==(const HalfOpenRect& a, const HalfOpenRect& b) noexcept
    {
        return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    }
};

} // namespace vk
