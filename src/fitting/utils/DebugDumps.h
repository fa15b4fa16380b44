#pragma once

#include <functional>

namespace KELMIRO::fitting::utils {

// Runs the write of a debug dump. A file that cannot be written
// (vk::FileWriteError, or the FilesystemException a Ymf file's close throws)
// is logged as a warning and goes no further, so what a fit computes never
// depends on whether its dumps could be written. Other exceptions pass
// through.
void writeDebugDump(const std::function<void()>& write);

} // namespace KELMIRO::fitting::utils
