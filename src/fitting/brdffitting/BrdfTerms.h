#pragma once

#include <vector>

#include "fitting/brdffitting/FittingData.h"
#include "fitting/brdffitting/SampleRecord.h"

namespace KELMIRO::brdf {
template <class T>
class LambertBasedBrdfModel;
}

namespace KELMIRO::fitting::brdffitting {

// The basis terms of one sample record with unit amplitudes, for the linear
// solves: model value = diffuse amplitude · diffuse + specular amplitude ·
// specular (+ sheen amplitude · sheen). Evaluated with the normal, rotation,
// lobe, Fresnel and sheen parameters of the fitting data.
struct BrdfTerms
{
    float diffuse;
    float specular;
};

struct BrdfSheenTerms
{
    float diffuse;
    float specular;
    float sheen;
};

float dot(const float a[3], const float b[3]);

// The specular term of one light with the separate Fresnel factor (none for
// a missing Fresnel array or F0 >= 1), never negative. std::runtime_error for
// a model whose Fresnel factor is coloured.
float specularTermWithFresnel(const brdf::LambertBasedBrdfModel<float>& model, const float normal[3],
                              float rotation, const float* lobeParameters, const float* fresnelParameters,
                              const float light[3], const float view[3], float cosTheta);

// Throws std::runtime_error for a sheen model, and for non-finite or
// negative terms.
BrdfTerms computeBrdfTerms(const brdf::LambertBasedBrdfModel<float>& model, const SampleRecord& record,
                           const data::FittingData<float>& data);
// The diffuse and specular terms are weighted by 1 - the sheen's albedo.
BrdfSheenTerms computeBrdfTermsWithSheen(const brdf::LambertBasedBrdfModel<float>& model,
                                         const SampleRecord& record, const data::FittingData<float>& data);
// Element 0 the diffuse term, element k the specular term of lobe k with
// weight 1 and every other lobe at weight 0. No checks.
std::vector<float> computeBrdfLobeTerms(const brdf::LambertBasedBrdfModel<float>& model, const SampleRecord& record,
                                        const data::FittingData<float>& data);

} // namespace KELMIRO::fitting::brdffitting
