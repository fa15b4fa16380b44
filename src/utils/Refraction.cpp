/*
 * Bends directions at a boundary between two refractive indices by Snell's law and computes the
 * unpolarised Fresnel reflectance. Some functions take the surface normal as the z axis, others
 * take it as an argument, and refractIntoCoat turns the second case into the first through a local
 * frame. In the functions returning bool, true means total reflection, and the refracted direction
 * is then left unwritten.
 */
#include "utils/Refraction.h"

#include <Eigen/Geometry>

#include <cmath>

namespace KELMIRO::utils {

bool refract(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
             vk::MatrixT<float, 3, 1>& refracted, float& reflectance)
{
    const float eta = outerIndex / innerIndex;
    const float c = direction(2);
    const float k = 1.0f - (1.0f - c * c) * eta * eta;
    // k is the squared cosine of the refracted angle. Going from 1.5 to 1 with c = 0.6, it is 1 -
    // 0.64 * 2.25 = -0.44, so no refracted ray exists.
    if (k < 0.0f) {
        reflectance = 1.0f;
        return true;
    }
    const float t = std::sqrt(k);
    const float a = outerIndex;
    const float b = innerIndex;
    const float rs = (a * t - b * c) / (b * c + a * t);
    const float rp = (a * c - b * t) / (a * c + b * t);
    // Averages the two polarisations. At c = 1 from index 1 to 1.5, both terms are -0.2 and the
    // result is 0.04.
    reflectance = 0.5f * (rs * rs + rp * rp);
    refracted = vk::MatrixT<float, 3, 1>(eta * direction(0), eta * direction(1), -t);
    return false;
}

bool refractDirection(const vk::MatrixT<float, 3, 1>& direction, float outerIndex, float innerIndex,
                      vk::MatrixT<float, 3, 1>& refracted)
{
    const float eta = outerIndex / innerIndex;
    const float k = 1.0f - (1.0f - direction(2) * direction(2)) * eta * eta;
    if (k < 0.0f)
        return true;
    // The new vector is complete before it is assigned, so direction and refracted may be the same
    // object, as in refractIntoCoat.
    refracted = vk::MatrixT<float, 3, 1>(eta * direction(0), eta * direction(1), -std::sqrt(k));
    return false;
}

bool refractAtInterface(const vk::MatrixT<float, 3, 1>& normal, const vk::MatrixT<float, 3, 1>& direction,
                        float outerIndex, float innerIndex, vk::MatrixT<float, 3, 1>& refracted, float& reflectance,
                        float& cosIncident, float& cosTransmitted)
{
    const float ci = normal.dot(direction);
    const float eta = outerIndex / innerIndex;
    const float k = 1.0f - (1.0f - ci * ci) * eta * eta;
    if (k < 0.0f) {
        reflectance = 1.0f;
        return true;
    }
    const float ct = std::sqrt(k);
    const float ra = (ct * outerIndex - ci * innerIndex) / (ct * outerIndex + ci * innerIndex);
    const float rb = (ci * outerIndex - ct * innerIndex) / (ci * outerIndex + ct * innerIndex);
    reflectance = 0.5f * (ra * ra + rb * rb);
    // With a unit normal the component along it comes to eta * ci - (eta * ci + ct) = -ct, so the
    // result points to the far side. For the z axis this equals what refract gives.
    refracted = eta * direction - (eta * ci + ct) * normal;
    cosIncident = ci;
    cosTransmitted = ct;
    return false;
}

vk::MatrixT<float, 3, 1> refractIntoCoat(const vk::MatrixT<float, 3, 1>& direction, float ior, bool keepDirection,
                                         const vk::MatrixT<float, 3, 1>& normal)
{
    using Vector = vk::MatrixT<float, 3, 1>;
    if (keepDirection || ior == 1.0f)
        return direction;
    const auto refractUp = [ior](Vector d) {
        refractDirection(d, 1.0f, ior, d);
        d(2) = -d(2);
        return d;
    };
    // Along the z axis no change of frame is needed, and a normal that does not point upwards is
    // treated the same way.
    if (normal == Vector(0.0f, 0.0f, 1.0f) || normal(2) <= 0.0f)
        return refractUp(direction);

    Vector t;
    // The usual tangent is the x axis projected onto the surface. For a normal almost along x that
    // projection nearly vanishes and could not be normalised reliably, so the tangent is built
    // from the normal's components instead.
    if (std::abs(normal(0)) > 0.99999f) {
        if (std::abs(normal(0)) > std::abs(normal(1)))
            t = Vector(-normal(2), 0.0f, normal(0)) / std::hypot(normal(0), normal(2));
        else
            t = Vector(0.0f, normal(2), -normal(1)) / std::hypot(normal(1), normal(2));
    } else {
        t = (Vector(1.0f, 0.0f, 0.0f) - normal(0) * normal).normalized();
    }
    const Vector b = normal.cross(t).normalized();
    // The dot products express the direction in the frame t, b, normal, where the surface normal
    // is z. The sum below turns the result back, which relies on the three being orthonormal.
    const Vector local = refractUp(Vector(direction.dot(t), direction.dot(b), direction.dot(normal)));
    return local(0) * t + local(1) * b + local(2) * normal;
}

float fresnelDielectric(float c, float ior)
{
    // Near grazing incidence everything counts as reflected.
    if (c < 0.008f)
        return 1.0f;
    const float k = 1.0f - (1.0f - c * c) / (ior * ior);
    // Only an ior below 1 can lead here, when the ray is totally reflected.
    if (k < 0.0f)
        return 1.0f;
    const float t = std::sqrt(k);
    const float a = (t - c * ior) / (t + c * ior);
    const float b = (c - t * ior) / (c + t * ior);
    return 0.5f * (a * a + b * b);
}

} // namespace KELMIRO::utils
