#pragma once

namespace KELMIRO::translucency {

// Hands the preview renderer's path tracer to the decoders, which make the
// preview images of volumetric materials through it. Called once at
// start-up, where the importers are registered; calling it again is harmless.
void registerTranslucentPreviews();

} // namespace KELMIRO::translucency
