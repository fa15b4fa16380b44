#pragma once

namespace vk {

// A two-dimensional size: width (columns) and height (rows).
template <class T>
struct SizeT
{
    T width{};
    T height{};

    friend bool operator==(const SizeT&, const SizeT&) = default;
};

} // namespace vk
