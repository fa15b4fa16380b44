/*
 * Renders a small picture of a translucent material: a chip with steps of different thickness
 * lying on a two-coloured backing. The setters only store values; renderPreview picks the spectral
 * channels, builds the scene, simulates it and converts the result to the target colour spec. The
 * scene objects refer to their parts by raw pointer, so the container returned by createScene must
 * live as long as the scene is in use.
 */
#include "translucency/PreviewRenderer.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "translucency/Backings.h"
#include "translucency/HomogeneousTranslucentMaterial.h"
#include "translucency/Light.h"
#include "translucency/MultiThicknessChip.h"
#include "translucency/RenderSpectrum.h"
#include "translucency/SampleGenerator.h"
#include "translucency/SceneObject.h"
#include "translucency/TranslucencySimulator.h"
#include "utils/Progress.h"
#include "utils/Texture.h"
#include "vk/color/ColorTransform.h"
#include "vk/color/CommonWavelengths.h"
#include "vk/color/Spectrum.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/SpectralColorSpec.h"
#include "ymf/resource/PreviewImage.h"
#include "ymf/resource/Resource.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace KELMIRO::translucency {

namespace {

constexpr double degree = std::numbers::pi / 180.0;

// Whether a resource can be read as spectra: colour data and resources
// without a spec always can, others when their spec is or reconstructs
// spectra.
bool acceptsSpectral(const ymf::resource::Resource& resource)
{
    const ymf::resource::ResourceType& type = resource.getType();
    if (type == ymf::resource::ResourceType::Color || type == ymf::resource::ResourceType::ColorAlpha)
        return true;
    const auto& spec = resource.getColorSpec();
    if (!spec)
        return true;
    return spec->isSpectral() || spec->hasSpectralReconstruction(false);
}

Mat3 rotationAboutZ(double radians)
{
    // Turns counterclockwise as seen from positive z: 90 degrees take (1, 0, 0) to (0, 1, 0).
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    Mat3 rotation = Mat3::Identity();
    rotation(0, 0) = c;
    rotation(0, 1) = -s;
    rotation(1, 0) = s;
    rotation(1, 1) = c;
    return rotation;
}

} // namespace

PreviewRenderer::PreviewRenderer(const YmfTranslucentMaterial* material)
    : material(material)
{
}

void PreviewRenderer::setBacking(std::int32_t type, double squareSize, double first, double second, double rotation)
{
    // The type is not checked here; an unsupported one makes createPreviewBacking throw when the
    // scene is built. The rotation is kept in degrees.
    backingType = type;
    checkerSize = squareSize;
    firstReflectance = first;
    secondReflectance = second;
    backingRotation = rotation;
}

void PreviewRenderer::setGeometry(std::int32_t type, double thickestStep, double offset)
{
    geometryType = type;
    thickness = thickestStep;
    zOffset = offset;
}

void PreviewRenderer::setSimulationSettings(const RenderSettings& settings)
{
    simulationSettings = settings;
}

SpectralConfig PreviewRenderer::spectralConfig() const
{
    const auto& transmission = material->transmissionColor;
    // One part that cannot be read as spectra is enough to switch the whole preview to tristimulus
    // values, as all parts must share one set of channels.
    if (material->sigmaA.isSpectral() && material->sigmaS.isSpectral()
        && (!transmission || acceptsSpectral(*transmission))) {
        Eigen::VectorXf common = vk::getCommonWavelengths(material->sigmaS.toSpectrum().getWavelengths(),
                                                          material->sigmaA.toSpectrum().getWavelengths());
        if (transmission) {
            const auto* spectralSpec
                = dynamic_cast<const ymf::resource::SpectralColorSpec*>(transmission->getColorSpec().get());
            // The cast gives null for a missing spec and for one that is not spectral itself. Such
            // a transmission colour has no wavelengths of its own and does not narrow the common
            // ones.
            if (spectralSpec != nullptr)
                common = vk::getCommonWavelengths(common, spectralSpec->getWavelengths());
        }
        // A render spectrum holds at most 36 channels; beyond that, and
        // without any common wavelength, the tristimulus values still give
        // a faithful preview.
        const auto count = common.size();
        // The check for a count above 0 also protects the access to the first and last element. 31
        // common wavelengths from 400 to 700 nm become 31 channels with these two ends.
        if (count > 0 && count <= maxRenderChannels)
            return SpectralConfig{false, static_cast<std::int32_t>(count), common[0], common[count - 1]};
    }
    return SpectralConfig{true, 3, 0.0f, 0.0f};
}

std::shared_ptr<DiffusePlanarBacking> PreviewRenderer::createPreviewBacking(const SpectralConfig& config) const
{
    const RenderSpectrum first(config.numChannels, static_cast<float>(firstReflectance));
    const RenderSpectrum second(config.numChannels, static_cast<float>(secondReflectance));
    // The stored degrees become radians here, once for both kinds of backing.
    const Mat3 rotation = rotationAboutZ(backingRotation / 180.0 * std::numbers::pi);
    switch (backingType) {
    case 0:
        return std::make_shared<CheckerboardBacking>(first, second, checkerSize, checkerSize, rotation);
    case 1:
        return std::make_shared<PlanarDiffuseTwoColorBack>(first, second, rotation);
    default:
        throw std::runtime_error("Unsupported backing type");
    }
}

std::pair<std::shared_ptr<MultiThicknessChip>, double> PreviewRenderer::createGeometry(double size, double angle) const
{
    // Absolute values make the sign of the angle irrelevant, and since sine and cosine are never
    // both zero, the divisions below are defined.
    const double c = std::abs(std::cos(angle));
    const double s = std::abs(std::sin(angle));
    std::shared_ptr<MultiThicknessChip> chip;
    double extent = 0.0;
    switch (geometryType) {
    case 0: {
        // Solves c · length + s · width = size for width = 2/3 length, so the rotated chip spans
        // exactly the given size across the image. Size 30 at 0 degrees gives 30 by 20 with an
        // extent of 20; at 90 degrees it gives 45 by 30 with an extent of 45.
        const double length = size / (c + 2.0 / 3.0 * s);
        const double width = 2.0 / 3.0 * length;
        chip = std::make_shared<MultiThicknessChip>(width);
        chip->setTranslation(0.0, 0.0, zOffset);
        chip->addPiece(thickness, length / 3.0);
        chip->addPiece(2.0 / 3.0 * thickness, length / 3.0);
        chip->addPiece(1.0 / 3.0 * thickness, length / 3.0);
        extent = s * length + c * width;
        break;
    }
    case 1: {
        const double length = size / (c + 2.0 / 3.0 * s);
        const double width = 2.0 / 3.0 * length;
        chip = std::make_shared<MultiThicknessChip>(width);
        chip->setTranslation(0.0, 0.0, zOffset);
        chip->addPiece(thickness, length / 2.0);
        chip->addPiece(0.5 * thickness, length / 2.0);
        extent = s * length + c * width;
        break;
    }
    case 2: {
        // A square spans the same in both directions, so the extent equals size at any angle. Size
        // 30 at 45 degrees gives a side of about 21.2.
        const double length = size / (c + s);
        chip = std::make_shared<MultiThicknessChip>(length);
        chip->setTranslation(0.0, 0.0, zOffset);
        chip->addPiece(thickness, length);
        extent = s * length + c * length;
        break;
    }
    default:
        throw std::runtime_error("Unsupported geometry type");
    }
    return {std::move(chip), extent};
}

std::shared_ptr<PreviewSceneContainer> PreviewRenderer::createScene(const SpectralConfig& config, std::uint64_t widthPx,
                                                                    std::uint64_t heightPx, double widthMm,
                                                                    double angleDegrees, Material* chipMaterial,
                                                                    const std::shared_ptr<Camera>& camera) const
{
    const double w = widthMm;
    std::shared_ptr<DiffusePlanarBacking> backing = createPreviewBacking(config);
    // Leaves a margin around the chip: an image 23 mm wide shows a chip spanning 20 mm.
    const double chipSize = w / 1.15;
    const double t = angleDegrees / 180.0 * std::numbers::pi;
    auto [chip, extent] = createGeometry(chipSize, -t);

    // Without a given height the image takes the proportions of the rotated chip, so the relative
    // margin is the same in both directions. A height of 150 for a width of 300 gives 0.5 instead.
    const double aspect
        = heightPx != 0 ? static_cast<double>(heightPx) / static_cast<double>(widthPx) : extent / chipSize;
    // A given height is taken as it is: width × (height / width) can round
    // to just below it.
    const std::uint64_t imageHeight
        = heightPx != 0 ? heightPx : static_cast<std::uint64_t>(static_cast<double>(widthPx) * aspect);

    auto container = std::make_shared<PreviewSceneContainer>();
    // A camera passed in is used unchanged. The default one looks straight down from 4w, and its
    // field of view, about 14.3 degrees, covers exactly the width w at z = 0. The angle turns the
    // camera's up vector; the chip itself is not rotated.
    container->camera = camera
        ? camera
        : std::make_shared<Camera>(Vec3(0.0, 0.0, 4.0 * w), Vec3(0.0, 0.0, -1.0), Vec3(std::sin(t), std::cos(t), 0.0),
                                   widthPx, imageHeight, 2.0 * std::atan2(w / 2.0, 4.0 * w));
    // A unit vector 30 degrees off the z axis, about (0.354, 0.354, 0.866), so the light stands at
    // the same distance of 4w as the default camera.
    const Vec3 lightDirection(std::sin(30.0 * degree) * std::cos(45.0 * degree),
                              std::sin(30.0 * degree) * std::sin(45.0 * degree), std::cos(30.0 * degree));
    container->light
        = std::make_shared<PointLight>(Vec3(4.0 * w * lightDirection), RenderSpectrum(config.numChannels, 100000.0f));

    container->backingObject = std::make_shared<SceneObject>();
    // The backing is both the material and the shape of its object, while the chip below takes its
    // material from the caller, who must keep it alive as long as the scene.
    initSceneObject(*container->backingObject, backing.get(), backing.get());
    container->chipObject = std::make_shared<SceneObject>();
    initSceneObject(*container->chipObject, chipMaterial, chip.get());

    container->widthMm = w;
    container->heightMm = aspect * w;
    // Moving the shared pointers leaves the objects where they are, so the raw pointers handed out
    // above stay valid, now kept alive by the container.
    container->backing = std::move(backing);
    container->chip = std::move(chip);

    container->scene = std::make_shared<SimulatorScene>();
    container->scene->clearObjects();
    container->scene->camera = *container->camera;
    container->scene->light = container->light.get();
    container->scene->addObject(container->backingObject.get());
    container->scene->addObject(container->chipObject.get());
    return container;
}

std::shared_ptr<const ymf::resource::PreviewImage>
PreviewRenderer::renderPreview(const boost::shared_ptr<const ymf::resource::ColorSpec>& targetSpec,
                               std::uint64_t widthPx, std::uint64_t heightPx, double widthMm, double angleDegrees,
                               utils::ProgressListener* listener, const std::shared_ptr<Camera>& camera) const
{
    const SpectralConfig config = spectralConfig();
    const boost::shared_ptr<const ymf::resource::ColorSpec> spec = config.colorSpec();
    const std::shared_ptr<const vk::ColorTransform> conversion
        = targetSpec ? spec->transformTo(*targetSpec, 1, 1) : nullptr;
    // Also reached without a target spec. Checking here makes an impossible conversion fail before
    // the costly simulation starts.
    if (!conversion)
        throw std::runtime_error("Cannot convert from material color spec to target color spec");

    // Declared before the container because the chip's scene object points to it; locals are
    // destroyed in reverse order, so the material outlives the scene.
    HomogeneousTranslucentMaterial renderMaterial(*material, config);
    const std::shared_ptr<PreviewSceneContainer> container
        = createScene(config, widthPx, heightPx, widthMm, angleDegrees, &renderMaterial, camera);

    TranslucencySimulator simulator(config);
    HaltonSampleGenerator generator(true);
    simulator.setScene(container->scene.get());
    simulator.setSampleGenerator(&generator);
    simulator.setRenderSettings(simulationSettings);

    utils::Texture<float> rendered;
    const utils::Progress progress(listener);
    simulator.renderImage(rendered, progress);
    // Callers must expect null: a render without pixels ends here when it was canceled or when
    // there is no listener.
    if (rendered.isEmpty() && (listener == nullptr || progress.isCanceled()))
        return nullptr;

    const std::uint64_t width = rendered.width();
    const std::uint64_t height = rendered.height();
    const std::uint64_t inChannels = conversion->inputChannels();
    const std::uint64_t outChannels = targetSpec->channelCount();
    vk::Image<float> converted(width, height, 1, outChannels);
    std::fill(converted.data(), converted.data() + width * height * outChannels, 0.0f);
    // The input range ends after width · height · inChannels floats: 200 by 100 pixels with 3
    // channels are 60000. An image without pixels has nothing to convert.
    if (width * height > 0)
        conversion->apply(rendered.data(), inChannels, rendered.data() + width * height * inChannels, converted.data(),
                          outChannels);
    return ymf::resource::makeTexture(std::move(converted),
                                      {static_cast<float>(container->widthMm), static_cast<float>(container->heightMm)},
                                      ymf::TextureOrigin::TOP_LEFT, targetSpec);
}

} // namespace KELMIRO::translucency
