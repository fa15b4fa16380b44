#pragma once

#include "utils/detail/FileBytes.h"

#include <FreeImage.h>

namespace KELMIRO::utils::detail {

// Mends what FreeImage's PSD loader made of the merged image in `file`:
// - Where the merged image has transparency, its colours are stored matted
//   against white by some writers (as Photoshop stores them) and unmatted by
//   others, and the file does not say which. Where the document is one
//   visible layer of normal blending and full opacity covering the canvas,
//   with no mask, fill opacity, style, "Blend If" range or other extra data
//   that would change what it shows, that layer's own pixels are unmatted
//   and are the image: they replace the bitmap's. Any other document keeps
//   the merged image as stored.
// - An indexed image gets the colour table the file holds in place of the
//   grey ramp the loader gives it.
// Layer data that cannot be read in full leave the bitmap as it was.
void mendPsdBitmap(const FileBytes& file, FIBITMAP* bitmap);

} // namespace KELMIRO::utils::detail
