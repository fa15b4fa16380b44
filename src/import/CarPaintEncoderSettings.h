#pragma once

#include "fitting/carpaint/CarPaintEncoder.h"

namespace KELMIRO::import {

class ImporterSettings;

// The car-paint encoder's run settings from an import's settings. A key that
// is unset or holds another kind than its own counts as unset: "ClearCoat"
// (bool, true) with "IOR" (float, 1.5; 1.0 without coat), "F0" (float, 0.5),
// "FlakeTextureSize" (int, 512), "FlakeTextureAL" (float, 7.5), "PatchSize"
// (int, 8), "FlakeTextureThetaIComp" (float, 12 / 24), "EncodeRGB" (bool,
// true) and "DebugDir" (wide string, none). The flake angle counts follow
// from AL, the θI compression and the refractive index.
fitting::carpaint::v2::EncoderSettings makeEncoderSettings(const ImporterSettings& settings);

} // namespace KELMIRO::import
