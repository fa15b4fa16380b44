#pragma once

#include "carpaint/cpa2/CarPaintData.h"
#include "vk/image/MatrixT.h"

#include <memory>

namespace KELMIRO::brdf {
class ClearCoatTransmissionModel;
}

// Evaluation of the VudUrira2 BRDF. Directions are unit vectors in the
// surface frame (z along the normal); results are the BRDF times the cosine
// of the light direction. Everything here only reads the record, so any
// number of threads may evaluate one record at a time.
namespace KELMIRO::cpa2 {

using Vector3 = vk::MatrixT<float, 3, 1>;
using TransmissionModelPtr = std::shared_ptr<const brdf::ClearCoatTransmissionModel>;

namespace CarPaintBRDF {

// Diffuse and specular value, by the record's model; std::runtime_error
// "Invalid model" for a model other than 0 and 1.
float evaluateLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light);
float evaluateCookTorranceLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light);
float evaluateGGXLobes(const CarPaintBRDFParameters& data, const Vector3& view, const Vector3& light);

// Transmission factor of the coat times evaluateLobes.
float evaluate(const CarPaintBRDFParameters& data, TransmissionModelPtr model, float ior, const float* coatNormal,
               const Vector3& view, const Vector3& light);

// One value per channel of `table` into `out`: the lobes times the coat
// factor times `scale`, tinted by the table at (θf, θi).
void evaluateColor(float* out, float scale, const CarPaintBRDFParameters& data, TransmissionModelPtr model, float ior,
                   const float* coatNormal, const ColorTable& table, const Vector3& view, const Vector3& light);

} // namespace CarPaintBRDF

// 1 unless a model is given and the index exceeds 1; then the model's
// factor for the pair (the directions handed to it are copies).
void evaluateClearcoatTransmission(const TransmissionModelPtr& model, float ior, const float* coatNormal,
                                   const Vector3& view, const Vector3& light, float& factor);

// The same factor, returned; a refracting model also replaces view and light
// by their refracted counterparts inside the coat.
float evaluateClearcoatTransmission(const TransmissionModelPtr& model, float ior, const float* coatNormal,
                                    Vector3& view, Vector3& light);

// The direction pair of half angle thetaH and difference angle thetaD in
// the x-z plane, refracted out of a coat of index `ior`. True on total
// internal reflection, which leaves that direction and the later one zero.
bool computeRefractedDirections(float thetaH, float thetaD, float ior, Vector3& first, Vector3& second);

} // namespace KELMIRO::cpa2
