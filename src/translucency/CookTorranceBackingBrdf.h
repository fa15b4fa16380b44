#pragma once

#include "vk/color/Spectrum.h"

namespace KELMIRO::translucency {

// The values of a Cook-Torrance lobe with Schlick Fresnel (double
// precision, one isotropic lobe) that a backing reflects with. The brdf
// library's models hold no parameter values, so the colours, roughness and
// F0 travel in this record; copies copy all four.
struct CookTorranceBackingBrdf
{
    // Roughness and F0 at the model's defaults, colours empty.
    CookTorranceBackingBrdf();

    vk::Spectrum diffuseColor;
    vk::Spectrum specularColor;
    double roughness;
    double f0;
};

} // namespace KELMIRO::translucency
