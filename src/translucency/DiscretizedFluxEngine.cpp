/*
 * Solves the colour of a scene region with a deterministic flux model instead of sampled paths.
 * The constructor searches the scene once for the backing, the chip and the light, fixes the
 * lighting side and the contact state, and builds two flux models from them. Each renderRegion
 * call then finds the chip piece under the region's centre and solves every channel, as reflection
 * when a backing was found and as transmission otherwise. The engine keeps plain pointers into the
 * scene, so the scene's objects, geometries, materials and light must outlive it.
 */
#include "translucency/DiscretizedFluxEngine.h"

#include "multiflux/DiscretizedFluxModel.h"
#include "multiflux/EngineException.h"
#include "translucency/Backings.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/Light.h"
#include "translucency/MultiThicknessChip.h"
#include "translucency/SceneObject.h"

#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

DiscretizedFluxEngine::DiscretizedFluxEngine(const SpectralConfig& config, const RenderSettings& settings,
                                             const SimulatorScene& scene)
    : Engine(config, settings)
    , cameraPosition(scene.camera.position)
{
    const SceneObject* backingObject = nullptr;
    const SceneObject* chipObject = nullptr;
    // The search runs to the end, so the last matching object wins. The chip's material is
    // replaced together with the chip: if the last chip has another material, the pointer ends up
    // null and the check below throws, even when an earlier chip would have fitted.
    for (const SceneObject* object : scene.objects) {
        if (dynamic_cast<const MeasuredBRDFTwoColorBack*>(object->geometry) != nullptr
            || dynamic_cast<const PlanarDiffuseTwoColorBack*>(object->geometry) != nullptr) {
            backingObject = object;
            backing = object->geometry;
        }
        if (const auto* c = dynamic_cast<const MultiThicknessChip*>(object->geometry)) {
            chipObject = object;
            chip = c;
            chipMaterial = dynamic_cast<const HomogeneousTranslucentMaterial*>(object->material);
        }
    }
    if (chip == nullptr || chipMaterial == nullptr)
        throw std::runtime_error("Cannot find chip object with homogeneous material");

    pointLight = dynamic_cast<const PointLightBase*>(scene.light);
    sphereLight = dynamic_cast<const LambertianSphereLight*>(scene.light);
    if (pointLight == nullptr && sphereLight == nullptr)
        throw std::runtime_error("Cannot find compatible light source");

    const Vec3 lightSide = pointLight != nullptr ? pointLight->getPosition() : sphereLight->getAxis();
    // Camera and light count as being on the same side when their position vectors form an acute
    // angle. A camera at (0, 0, 100) and a light at (0, 0, -100) give -10000, hence back lighting;
    // a product of exactly zero counts as back lighting too.
    frontLit = cameraPosition.dot(lightSide) > 0.0;
    touchesBacking = backingObject != nullptr && chipObject->touches(backingObject);

    // Without a backing touchesBacking is false, so transmission uses the behind-interface type.
    const int type = touchesBacking ? multiflux::DiscretizedFluxModel::kBackingInContact
                                    : multiflux::DiscretizedFluxModel::kBackingBehindInterface;
    mirrorLitModel = std::make_unique<multiflux::DiscretizedFluxModel>(type, 1.5, -1.0);
    plainModel = std::make_unique<multiflux::DiscretizedFluxModel>(type, 1.5, 0.0);
}

DiscretizedFluxEngine::~DiscretizedFluxEngine() = default;

void DiscretizedFluxEngine::renderRegion(const RegionCorners& corners, float* out, RenderStats*)
{
    const int channels = config.numChannels;
    const Vec3 centre = (corners[0] + corners[1] + corners[2] + corners[3]) / 4.0;
    const Vec3 view = (centre - cameraPosition).normalized();

    const ChipPiece* piece = nullptr;
    // Bounds are inclusive and the loop does not stop at a match, so a centre on the edge shared
    // by two pieces goes to the later one.
    for (const ChipPiece& candidate : chip->getPieces())
        if (centre.x() >= candidate.box[0] && centre.x() <= candidate.box[3] && centre.y() >= candidate.box[1]
            && centre.y() <= candidate.box[4])
            piece = &candidate;
    if (piece == nullptr)
        throw std::runtime_error("Cannot find chip piece for given region");
    const double thickness = piece->thickness;
    const double ior = chipMaterial->ior;

    RenderSpectrum result(channels, 0.0f);
    // The flux solver keeps "%1" placeholders in its messages; this text
    // reaches the user, so it carries the values.
    const auto solved = [](auto&& solve) {
        try {
            return solve();
        } catch (const multiflux::EngineException& e) {
            throw std::runtime_error(multiflux::expandedMessage(e));
        }
    };
    // Coefficient times thickness gives a depth without unit: 0.5 per unit length through a
    // thickness of 2 is a depth of 1.
    const auto layer = [&](double albedo, int k) {
        multiflux::FluxLayerParameters p;
        p.backingAlbedo = albedo;
        p.absorptionDepth = chipMaterial->sigmaA[k] * thickness;
        p.scatteringDepth = chipMaterial->sigmaS[k] * thickness;
        return p;
    };

    if (backing != nullptr) {
        if (!frontLit)
            throw std::runtime_error("Cannot compute reflection with back lighting");
        Ray down;
        down.origin = centre;
        // The ray runs from the region's centre towards the plane z = 0: a centre at z = 1 looks
        // along -z, one at z = -1 along +z.
        down.direction = centre.z() < 0.0 ? Vec3(0.0, 0.0, 1.0) : Vec3(0.0, 0.0, -1.0);
        SurfaceHit hit;
        double t = 0.0;
        if (!backing->intersectFromOutside(down, hit, 1e10, &t))
            throw std::runtime_error("Cannot determine backing albedo");
        const auto* backingMaterial = dynamic_cast<const Material*>(backing);
        // A Lambertian surface of albedo a has the BRDF value a/π, so the factor π recovers the
        // albedo.
        const RenderSpectrum albedo
            = backingMaterial->evaluateSurface(hit, -hit.normal, 1.0f, hit.normal, nullptr) * float(std::numbers::pi);
        if (pointLight != nullptr)
            throw std::runtime_error("Directional lighting currently not supported in the DiscretizedFluxEngine");
        if (sphereLight != nullptr) {
            LightPoint point;
            // Flipping z mirrors the view direction at a horizontal surface. If that ray meets
            // light from the sphere, the camera sees its reflection and the mirror-lit model is
            // used for all channels.
            const Ray mirror{centre, Vec3(view.x(), view.y(), -view.z())};
            const RenderSpectrum mirrored = sphereLight->emittedRadiance(mirror, point, nullptr);
            multiflux::DiscretizedFluxModel& model = mirrored.isZero() ? *plainModel : *mirrorLitModel;
            const RenderSpectrum& radiance = sphereLight->getRadiance();
            for (int k = 0; k < channels; ++k)
                result[k] = radiance[k]
                    * static_cast<float>(solved([&] { return model.computeReflectance(layer(albedo[k], k), ior); }));
        }
    } else {
        if (frontLit)
            throw std::runtime_error("Cannot compute transmission with front lighting");
        if (pointLight != nullptr)
            throw std::runtime_error("Directional lighting currently not supported in the DiscretizedFluxEngine");
        if (sphereLight != nullptr) {
            const RenderSpectrum& radiance = sphereLight->getRadiance();
            // Transmission has no backing, hence albedo 0, and takes the second of the two
            // returned values.
            for (int k = 0; k < channels; ++k)
                result[k] = radiance[k]
                    * static_cast<float>(
                          solved([&] { return plainModel->computeReflectionTransmission(layer(0.0, k), ior)[1]; }));
        }
    }
    // Copied only after every channel has been solved, so a throw leaves the caller's buffer
    // untouched.
    for (int k = 0; k < channels; ++k)
        out[k] = result[k];
}

} // namespace KELMIRO::translucency
