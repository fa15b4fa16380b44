#pragma once

#include <FreeImage.h>

#include <memory>

namespace KELMIRO::utils {

struct FreeImageBitmapDeleter
{
    void operator()(FIBITMAP* bitmap) const noexcept { FreeImage_Unload(bitmap); }
};

// The owner of a FreeImage bitmap: unloads it exactly once.
using FreeImageBitmap = std::unique_ptr<FIBITMAP, FreeImageBitmapDeleter>;

} // namespace KELMIRO::utils
