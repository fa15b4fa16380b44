#pragma once

#include <optional>

namespace KELMIRO::legacy::btfdecode {

// A pixel rectangle of a measurement image; width and height are at least 1.
struct ImageRect
{
    int left = 0;
    int top = 0;
    unsigned width = 1;
    unsigned height = 1;
};

// No rectangle when width × height is 0 in 32-bit arithmetic (which wraps),
// as the scanner software decides it.
std::optional<ImageRect> makeImageRect(int left, int top, int width, int height);

} // namespace KELMIRO::legacy::btfdecode
