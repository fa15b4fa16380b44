#pragma once

namespace KELMIRO::utils {

// Sends what FreeImage and libtiff report into the library log at debug
// level. libtiff otherwise prints every warning and error to standard error,
// among them one "unknown tag" line for each EXIF tag that FreeImage asks a
// TIFF for, and FreeImage drops its own messages. The first call installs
// both libraries' handlers, process-wide; later calls do nothing. The image
// file readers and writers call it before they use FreeImage.
void routeImageLibraryMessages();

} // namespace KELMIRO::utils
