#pragma once

#include "utils/Texture.h"

#include <boost/make_shared.hpp>
#include <boost/pointer_cast.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

struct FIBITMAP;

namespace KELMIRO::utils {

// A texture whose element type is decided by the first getTexture on it.
using TextureHolder = boost::shared_ptr<vk::ImageBase>;

// An empty holder gets an empty Texture<T>; then the held texture is returned,
// or null when it has another element type. The readers use unsigned char,
// unsigned short, float and bool.
template <class T>
boost::shared_ptr<Texture<T>> getTexture(TextureHolder& holder)
{
    if (!holder)
        holder = boost::make_shared<Texture<T>>();
    return boost::dynamic_pointer_cast<Texture<T>>(holder);
}

// Image files other than OpenEXR, through FreeImage; OpenEXR files through
// OpenEXR, as detail/OpenExrTexture.h says. Textures come out top row first,
// channels R, G, B (, A). `resolution`, when given, receives dots
// per metre in x and y after a successful read; the EXIF XResolution and
// YResolution of the file (dots per inch) win over the format's own field.
// A file that states no resolution reports 0 in both, not the value that
// FreeImage puts in its place.
//
// Every failure (unknown or unreadable format, truncated or corrupt file,
// image beyond the limits, pixel type without a texture of the holder's
// element type) returns false and leaves the texture empty. A file that
// cannot be read because memory ran out (the library's allocation or the
// texture's) is not unreadable: the readers throw OutOfMemoryError naming
// it, convertFreeImageBitmap throws std::bad_alloc, and the texture is left
// empty.
//
// A file is refused before the library allocates anything of the size it
// declares when its header declares more pixels than its own bytes can hold
// (uncompressed data, icon entries, data that end early), more than
// ImageReadLimits' pixel limit, or a bitmap and texture larger than the
// memory available at that moment (availableMemory: the machine's, the
// memory cgroup's and the address space's). `refusal`, when given, receives
// why a read failed, as the end of a sentence that names the file ("it
// declares 40000 x 40000 pixels, more than the limit of ...", "it is
// empty"). An OpenEXR file gets the reason of the header check ("OpenEXR
// header: the file holds deep pixels, ...") or of OpenEXR itself
// ("OpenEXR: ..."). It is left as it was on success.

// Reads any file as float; on failure the target is empty.
bool readImageIntoImageBase(const std::wstring& path, vk::Image<float>& target, bool dropAlpha, int* resolution,
                            std::string* refusal = nullptr);

bool readFreeImage(const std::wstring& path, TextureHolder& holder, bool dropAlpha, int* resolution,
                   std::string* refusal = nullptr);

// Converts a loaded bitmap into the holder's texture. Bilevel images go to
// bool or float textures, 8-bit and palette images to unsigned char or float,
// 16-bit types to unsigned short or float, float types to float; integer
// types are normalised to [0, 1] in float textures. dropAlpha leaves out the
// alpha channel of four-channel images. The resolution is the bitmap's. A
// bitmap beyond the pixel limit, or whose texture would take more than the
// memory available, is not converted.
bool convertFreeImageBitmap(FIBITMAP* bitmap, TextureHolder& holder, bool dropAlpha, int* resolution);

} // namespace KELMIRO::utils
