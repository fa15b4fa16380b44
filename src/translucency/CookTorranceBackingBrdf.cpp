/*
 * Fills a new record's roughness and F0 by asking a temporary model for its default parameters.
 */
#include "translucency/CookTorranceBackingBrdf.h"

#include "brdf/CookTorranceBrdfModel.h"

namespace KELMIRO::translucency {

CookTorranceBackingBrdf::CookTorranceBackingBrdf()
{
    const brdf::CookTorranceBrdfModelFSchlick<double, 1, 1> model;
    model.initDefaultLobeParameters(&roughness);
    model.initFresnelParameters(&f0, 2);
}

} // namespace KELMIRO::translucency
