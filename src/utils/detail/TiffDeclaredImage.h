#pragma once

#include "utils/detail/DeclaredImage.h"
#include "utils/detail/FileBytes.h"

#include <tiffio.h>

#include <cstdint>

namespace KELMIRO::utils::detail {

// libtiff on a file's bytes through positioned reads, read-only, so that the
// descriptor FreeImage reads from keeps its offset. Null when libtiff cannot
// read the first directory.
class TiffFile
{
public:
    explicit TiffFile(const FileBytes& file);
    ~TiffFile();
    TiffFile(const TiffFile&) = delete;
    TiffFile& operator=(const TiffFile&) = delete;

    TIFF* get() const noexcept { return tiff; }
    explicit operator bool() const noexcept { return tiff != nullptr; }

private:
    static tmsize_t read(thandle_t handle, void* buffer, tmsize_t count);
    static tmsize_t write(thandle_t, void*, tmsize_t) { return -1; }
    static toff_t seek(thandle_t handle, toff_t offset, int whence);
    static int close(thandle_t) { return 0; }
    static toff_t size(thandle_t handle);
    static int map(thandle_t, void**, toff_t*) { return 0; }
    static void unmap(thandle_t, void*, toff_t) {}

    const FileBytes& file;
    std::uint64_t at = 0;
    TIFF* tiff = nullptr;
};

// What the first directory of a TIFF declares, the image FreeImage loads,
// with every strip and tile checked against what its stored bytes can hold
// before anything of its decoded size is allocated.
DeclaredImage tiffDeclaredImage(const FileBytes& file);

} // namespace KELMIRO::utils::detail
