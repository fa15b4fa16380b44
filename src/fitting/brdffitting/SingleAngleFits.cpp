/*
 * Turns one reflectance reading, or a sphere instrument's pair of readings, into SVBRDF maps. A
 * single reading is converted to the target colour space, freed of either the clear coat's or an
 * assumed lobe's influence, divided by the illumination's normalisation and stored. The pair fit
 * runs that single fit on the specular-excluded reading first, then overwrites the lobe and
 * specular maps in place, using the stored diffuse map to find what the included reading adds. The
 * coat transmittances and the lobe response are separate functions that work on the geometry
 * alone, so they can be used without a fit.
 */
#include "fitting/brdffitting/SingleAngleFits.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include <Eigen/Core>

#include "brdf/LambertBasedBrdfModel.h"
#include "brdf/Svbrdf.h"
#include "fitting/brdffitting/BrdfToSvbrdf.h"
#include "fitting/brdffitting/LobeAlbedoTable.h"
#include "fitting/brdffitting/MeasurementTuples.h"
#include "utils/ProxyProgress.h"
#include "utils/Refraction.h"
#include "utils/SubProgressListenerProxy.h"
#include "vk/measurement/AnnularGeometry.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Sample.h"
#include "vk/measurement/SampleSource.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/colorspec/ColorSpec.h"

namespace KELMIRO::fitting::brdffitting {

namespace {

float dot(const float n[3], const Eigen::Vector3d& d)
{
    return static_cast<float>(n[0] * d.x() + n[1] * d.y() + n[2] * d.z());
}

// The cosine-weighted hemispherical mean of the coat's reflectance.
float meanCoatReflectance(float ior)
{
    // Takes 100 even angle steps from 0 to 89.1 degrees (99/100 of π/2) and weights each by its
    // cosine. Dividing by the sum of the cosines makes the weights add up to 1, so a constant
    // reflectance would come back unchanged.
    double weighted = 0.0;
    double cosines = 0.0;
    for (int i = 0; i < 100; ++i) {
        const float c = std::cos(static_cast<float>(i) / 100.0f * 1.5707964f);
        weighted += double(KELMIRO::utils::fresnelDielectric(c, ior)) * c;
        cosines += c;
    }
    return static_cast<float>(weighted / cosines);
}

float illuminationNormalization(const vk::measurement::Geometry& geometry)
{
    const double d = geometry.illuminationSampling()->normalization();
    // Callers divide by this value. The negated comparison rejects NaN as well as zero and
    // negative values.
    if (!(d > 0.0))
        throw std::runtime_error("the light of measurement geometry does not reach the sample");
    return static_cast<float>(d);
}

// The first value of a named map: its first layer's first pixel; null when
// the map has no layer. A missing name throws std::out_of_range.
brdf::svbrdf::Level* firstLayer(brdf::svbrdf& svbrdf, const std::string& name)
{
    const auto found = svbrdf.textures.find(name);
    // A name that is stored with a null map counts as missing. Otherwise the result points into
    // the svbrdf's own storage, so writing through it changes the map.
    if (found == svbrdf.textures.end() || !found->second)
        throw std::out_of_range("invalid map<K, T> key");
    return found->second->empty() ? nullptr : &found->second->front();
}

// Called before a fixed number of floats is read from or copied into a level's raw data, which
// itself has no bounds check.
void requireChannels(const brdf::svbrdf::Level& level, std::size_t count, const std::string& name)
{
    if (level.elementCount() < count)
        throw std::runtime_error("the SVBRDF's \"" + name + "\" map holds fewer values than the fit needs");
}

} // namespace

bool fitReflectanceSample(const vk::measurement::Sample& sample, int brdfModelId, brdf::svbrdf& svbrdf,
                          const boost::shared_ptr<const ymf::resource::ColorSpec>& target, float specularCoefficient,
                          std::vector<float>& lobe, float ior, bool nonRefractiveCoat, const KELMIRO::utils::Progress&)
{
    // Happens before any check that can throw, so after an exception the svbrdf already holds the
    // new model.
    svbrdf.createBrdfModel(brdf::BrdfModelInfo::fromModelId(brdfModelId), 0);
    const auto& model = *svbrdf.brdfModel;
    const Eigen::RowVectorXf values = sampleValueInColorSpace(sample, target);
    const auto c = static_cast<Eigen::Index>(target->channelCount());
    // An index of exactly 1 means no coat. Any other value takes the coat path.
    const bool coat = ior != 1.0f;

    // The count is raised to at least 0 before the cast, since a negative one would become a huge
    // size.
    std::vector<float> fresnel(static_cast<std::size_t>(std::max(model.getNumberOfFresnelParameters(), 0)));
    if (!fresnel.empty())
        model.initFresnelParameters(fresnel.data(), 0);

    // A coat rules out subtraction: with ior 1.5 the given lobe and coefficient are ignored, and
    // the lobe is reset below.
    const bool subtract = !lobe.empty() && !coat && specularCoefficient > 0.0f;
    const auto nL = static_cast<std::size_t>(std::max(model.getNumberOfLobeParameters(), 0));
    Eigen::RowVectorXf specular = Eigen::RowVectorXf::Zero(c);
    if (subtract) {
        // The lobe model reads its parameters through a bare pointer, so the length has to match
        // before any evaluation.
        if (lobe.size() != nL)
            throw std::runtime_error("number of specular lobe parameters does not match brdf model");
        specular.setConstant(specularCoefficient);
    } else {
        // Replaces both length and content of the caller's vector, so on this path a lobe of any
        // length is accepted.
        lobe.assign(nL, 0.5f);
    }

    // The fit assumes a flat sample facing +z, and the same normal is stored with the result.
    const float n[3] = {0.0f, 0.0f, 1.0f};
    const auto& geometry = *sample.getGeometry();
    const auto* sphere = dynamic_cast<const vk::measurement::SphereGeometry*>(&geometry);
    const auto* bidirectional = dynamic_cast<const vk::measurement::BidirectionalGeometry*>(&geometry);
    const auto* annular = dynamic_cast<const vk::measurement::AnnularGeometry*>(&geometry);
    Eigen::RowVectorXf diffuse = values;
    if (coat) {
        float t = 0.0f;
        if (sphere != nullptr) {
            // The coat's mirror reflection towards the detector. It is taken off only if the
            // instrument measures it; a specular-excluded reading does not contain it.
            const float f = KELMIRO::utils::fresnelDielectric(dot(n, sphere->getViewDirection()), ior);
            if (sphere->isSpecularIncluded())
                diffuse.array() -= f;
            t = sphereCoatTransmittance(*sphere, n, ior);
        } else if (bidirectional != nullptr) {
            t = bidirectionalCoatTransmittance(*bidirectional, n, ior);
        } else if (annular != nullptr) {
            t = annularCoatTransmittance(*annular, n, ior);
        } else {
            throw std::runtime_error("unsupported measurement geometry for clear coat transmittance");
        }
        // Without this test a coat that passes nothing would cause a division by zero; the diffuse
        // colour becomes black instead.
        if (t > 0.0f)
            diffuse = diffuse / t / illuminationNormalization(geometry);
        else
            diffuse.setZero();
    } else if (subtract) {
        const auto [d, s] = specularLobeResponse(geometry, n, model, lobe, 100);
        // A sphere reading is not divided by d, unlike the directional geometries below.
        if (sphere != nullptr) {
            diffuse = values - s * specular;
        } else if (bidirectional != nullptr) {
            diffuse = (values - s * specular) / d;
        } else if (annular != nullptr) {
            if (!annular->isRotationallySymmetric())
                throw std::runtime_error(
                    "annular geometry with slanted view not supported for specular lobe subtraction");
            diffuse = (values - s * specular) / d;
        } else {
            throw std::runtime_error("unsupported measurement geometry for specular lobe subtraction");
        }
    } else {
        // For a single beam at 45 degrees the divisor is cos 45° / π = 0.2251, so a reading of 0.1
        // becomes a diffuse value of 0.444.
        diffuse = values / illuminationNormalization(geometry);
    }
    // Subtraction can push a dark reading below zero. Colour spaces that admit negative values
    // keep them, the others are clamped.
    if (!target->allowsNegativeValues())
        diffuse = diffuse.cwiseMax(0.0f);

    return writeBrdfToSvbrdf(svbrdf, {}, target, n, 0.0f, diffuse.data(), specular.data(), lobe, fresnel, ior,
                             nonRefractiveCoat);
}

bool fitSpherePair(const vk::measurement::Sample& specularIncluded, const vk::measurement::Sample& specularExcluded,
                   brdf::svbrdf& svbrdf, const boost::shared_ptr<const ymf::resource::ColorSpec>& target,
                   float roughness, float ior, bool nonRefractiveCoat, const KELMIRO::utils::Progress& progress)
{
    {
        KELMIRO::utils::ProxyProgress<KELMIRO::utils::SubProgressListenerProxy, KELMIRO::utils::Progress> stage(
            progress, 0.0, 0.9);
        // Fills the diffuse map from the excluded reading; lobe and specular
        // are overwritten below.
        std::vector<float> noLobe;
        // The empty lobe and the coefficient 0 turn subtraction off, so only a coat is accounted
        // for.
        fitReflectanceSample(specularExcluded, brdf::isotropicGgxSchlickModelId, svbrdf, target, 0.0f, noLobe, ior,
                             nonRefractiveCoat, stage);
    }
    Eigen::RowVectorXf v = sampleValueInColorSpace(specularIncluded, target);
    const auto c = static_cast<std::size_t>(target->channelCount());
    // Checked after the first fit, so a false return leaves that fit's maps in the svbrdf.
    const auto* sphere = dynamic_cast<const vk::measurement::SphereGeometry*>(specularIncluded.getGeometry().get());
    if (sphere == nullptr)
        return false;

    // Both stay 0 without a coat, which turns every coat factor below into 1.
    float k = 0.0f;
    float meanF = 0.0f;
    if (ior != 1.0f) {
        // The normal is +z, so the z component of the view direction is the cosine of its angle.
        k = KELMIRO::utils::fresnelDielectric(static_cast<float>(sphere->getViewDirection().z()), ior);
        v.array() -= k;
        meanF = meanCoatReflectance(ior);
    }

    auto* diffuseMap = firstLayer(svbrdf, "diffuse");
    if (diffuseMap == nullptr)
        return false;
    requireChannels(*diffuseMap, c, "diffuse");
    // Assigning the map view to a vector copies the values, so the scaling below leaves the stored
    // diffuse colour alone.
    Eigen::RowVectorXf d = Eigen::Map<const Eigen::RowVectorXf>(diffuseMap->data(), static_cast<Eigen::Index>(c));
    // The first fit divided by the coat transmittance (1 - meanF) * (1 - k). Multiplying both
    // factors back gives the diffuse share as the instrument sees it, on the same scale as v.
    d *= 1.0f - k;
    d *= 1.0f - meanF;
    // What is left is the lobe's contribution. Noise can make the excluded reading the larger one,
    // and the clamp keeps that from giving a negative specular colour.
    v = (v - d).cwiseMax(0.0f);

    auto* lobeMap = firstLayer(svbrdf, "lobe");
    if (lobeMap == nullptr)
        return false;
    // Every lobe parameter of the first pixel gets the same roughness, replacing the 0.5 from the
    // first fit.
    std::fill_n(lobeMap->data(), lobeMap->channels(), roughness);

    float f0 = 1.0f;
    // The name is looked up first because firstLayer throws when it is missing, and a model
    // without a Fresnel map is valid here. F0 then stays 1.
    if (svbrdf.textures.count("fresnel") > 0) {
        auto* fresnelMap = firstLayer(svbrdf, "fresnel");
        if (fresnelMap != nullptr && fresnelMap->elementCount() > 0)
            f0 = fresnelMap->data()[0];
    }

    LobeAlbedoTable table;
    // Both ends are the same because the table is needed at a single roughness only.
    const std::array<float, 2> range{roughness, roughness};
    if (svbrdf.brdfModel->isFresnelNormalized())
        buildLobeAlbedoTable(table, sphere->getViewDirection(), f0, range, true);
    else
        buildLobeAlbedoTablePlain(table, sphere->getViewDirection(), f0, range, true);
    const float g = table.valueAt(LobeAlbedoTable::Part::Main, roughness, range);
    float y = 0.0f;
    if (table.hasGrazing && roughness > 0.1f) {
        // Fades the grazing part in with a smoothstep between roughness 0.1 and 0.2. At 0.15, h is
        // 0.5 and the weight (3 - 1) * 0.25 = 0.5; from 0.2 upwards it is 1.
        const float h = std::clamp((roughness - 0.1f) / 0.1f, 0.0f, 1.0f);
        const float e = table.valueAt(LobeAlbedoTable::Part::Grazing, roughness, range) * (3.0f - 2.0f * h) * h * h;
        // Limited to g so that the difference below cannot turn negative.
        y = std::min(g, e);
    }
    // Light reaching the lobe crosses the coat on the way in and on the way out, hence the squared
    // factor.
    const float scale = (g - y) * (1.0f - k) * (1.0f - k);
    Eigen::RowVectorXf specular = Eigen::RowVectorXf::Zero(static_cast<Eigen::Index>(c));
    // A tiny divisor would blow noise up into a huge colour, so the specular colour stays black in
    // that case. With a scale of 0.05, an added reading of 0.04 gives a specular value of 0.8.
    if (double(scale) > 1e-4)
        specular = v / scale;

    auto* specularMap = firstLayer(svbrdf, "specular");
    if (specularMap == nullptr)
        return false;
    requireChannels(*specularMap, c, "specular");
    std::copy_n(specular.data(), c, specularMap->data());
    return true;
}

std::pair<float, float> specularLobeResponse(const vk::measurement::Geometry& geometry, const float normal[3],
                                             const brdf::LambertBasedBrdfModel<float>& model,
                                             const std::vector<float>& lobe, std::size_t directionCount)
{
    using vk::measurement::geometry::IdealDiffuseIllumination;
    const auto source = geometry.illuminationSampling();
    const auto* diffuse = dynamic_cast<const IdealDiffuseIllumination*>(source.get());
    float d = 1.0f;
    if (diffuse != nullptr && diffuse->getHemisphere() != IdealDiffuseIllumination::Hemisphere::Upper)
        return {0.0f, 0.0f};
    const auto lights = source->directionSamples(directionCount);
    const auto views = geometry.detectionSampling()->directionSamples(directionCount);
    // Also protects the modulo below, which would divide by zero for an empty list.
    if (lights.empty() || views.empty())
        throw std::runtime_error("the measurement geometry gives no directions to evaluate the specular lobe at");
    if (diffuse == nullptr) {
        float weighted = 0.0f;
        float weights = 0.0f;
        for (const auto& l : lights) {
            // The fourth component of a direction sample is its weight.
            weighted += dot(normal, l.head<3>()) * (1.0f / std::numbers::pi_v<float>)*static_cast<float>(l.w());
            weights += static_cast<float>(l.w());
        }
        d = weighted / weights;
    }
    double value = 0.0;
    double weight = 0.0;
    const std::size_t count = std::max(lights.size(), views.size());
    // Pairs the k-th light with the k-th view and wraps the shorter list around, so it does not
    // visit all combinations. One light and 100 views give 100 evaluations with the same light;
    // 100 of each also give 100.
    for (std::size_t k = 0; k < count; ++k) {
        const auto& l = lights[k % lights.size()];
        const auto& v = views[k % views.size()];
        const float light[3] = {float(l.x()), float(l.y()), float(l.z())};
        const float view[3] = {float(v.x()), float(v.y()), float(v.z())};
        // Lights below the surface get a cosine of 0 instead of a negative one.
        const float cosLight = std::max(dot(normal, l.head<3>()), 0.0f);
        const float b = model.evaluateSpecularLobe(normal, 0.0f, lobe.data(), light, view, cosLight);
        value += double(b) * l.w() * v.w();
        weight += l.w() * v.w();
    }
    return {d, static_cast<float>(value / weight)};
}

float sphereCoatTransmittance(const vk::measurement::SphereGeometry& geometry, const float normal[3], float ior)
{
    // Light enters the coat from the whole hemisphere, so the way in uses the mean reflectance; it
    // leaves towards the detector, so the way out uses the reflectance at that one angle.
    return (1.0f - meanCoatReflectance(ior))
        * (1.0f - KELMIRO::utils::fresnelDielectric(dot(normal, geometry.getViewDirection()), ior));
}

float bidirectionalCoatTransmittance(const vk::measurement::BidirectionalGeometry& geometry, const float normal[3],
                                     float ior)
{
    // One known angle each way. With ior 1.5 and both directions along the normal, each factor is
    // 1 - 0.04 and the product is 0.9216.
    return (1.0f - KELMIRO::utils::fresnelDielectric(dot(normal, geometry.getLightDirection()), ior))
        * (1.0f - KELMIRO::utils::fresnelDielectric(dot(normal, geometry.getViewDirection()), ior));
}

float annularCoatTransmittance(const vk::measurement::AnnularGeometry& geometry, const float normal[3], float ior)
{
    // The angles below stand in for the angles to the normal, which holds only if the normal lies
    // along z and the view is not slanted. A normal along -z passes too, and a NaN component is
    // rejected.
    if (!(std::abs(std::abs(normal[2]) - 1.0f) < 5e-5f) || !geometry.isRotationallySymmetric())
        throw std::runtime_error("unsupported annular geometry for clear coat transmittance");
    const double toRadians = std::numbers::pi / 180.0;
    return (1.0f
            - KELMIRO::utils::fresnelDielectric(static_cast<float>(std::cos(geometry.getLightAngle() * toRadians)),
                                                ior))
        * (1.0f
           - KELMIRO::utils::fresnelDielectric(static_cast<float>(std::cos(geometry.getViewAngle() * toRadians)), ior));
}

} // namespace KELMIRO::fitting::brdffitting
