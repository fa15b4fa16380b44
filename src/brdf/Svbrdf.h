#pragma once

#include "brdf/BrdfModelInfo.h"
#include "brdf/CoatingLayer.h"
#include "brdf/LambertBasedBrdfModel.h"
#include "utils/Texture.h"
#include "utils/TextureStruct.h"
#include "utils/VariantType.h"
#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfVersion.h"

#include <boost/shared_ptr.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace ymf {
class YmfBaseNode;
class YmfRepresentationNode;
} // namespace ymf

namespace KELMIRO::utils {
class ProgressListener;
} // namespace KELMIRO::utils

namespace ymf::resource {
class ColorSpec;
class Resource;
class YmfRepresentationItem;
} // namespace ymf::resource

namespace KELMIRO::brdf {

class ClearCoatReflectionModel;
class CoatingLayer;
class ClearCoatTransmissionModel;
class LayeredRepresentation;
class SVBRDFShadowModel;
namespace detail {
class EvaluationShapeCache;
struct EvaluationShape;
} // namespace detail

// Pointers into a per-sample parameter block (see svbrdf::sampleParameters).
// The fixed header (alpha, normal, rotation, specular amount, coat normal,
// coat index, internal reflection) lies at offsets 0 to 10; the Gaussian lobe
// parameters follow the lobe parameters. Absent parts are null.
struct SampleBlockLayout
{
    static constexpr std::size_t alphaOffset = 0;
    static constexpr std::size_t normalOffset = 1;
    static constexpr std::size_t rotationOffset = 4;
    static constexpr std::size_t specularAmountOffset = 5;
    static constexpr std::size_t coatNormalOffset = 6;
    static constexpr std::size_t coatIorOffset = 9;
    static constexpr std::size_t internalReflectionOffset = 10;
    static constexpr std::size_t headerSize = 11;

    int lobeCount = 0;
    int gaussianLobeCount = 0;
    int fresnelCount = 0;
    int sheenLobeCount = 0;
    float* lobe = nullptr;
    float* fresnel = nullptr;
    float* diffuse = nullptr;
    float* specular = nullptr;
    float* sheenColor = nullptr;
    float* sheenLobe = nullptr;
    float* transmission = nullptr;
    float* coatTransmission = nullptr;
    float* coatRoughness = nullptr;
};

// A spatially varying BRDF: one analytic model whose parameters vary over a
// texture, plus an optional clear coat. Parameters are shared resources in
// slots indexed by resource semantic; their pixel data live in level lists
// the svbrdf owns in `textures`, so filling a level list fills the resource.
// Building and changing happen on one thread; any number of threads may
// sample and evaluate a finished svbrdf.
class svbrdf
{
public:
    static constexpr std::size_t slotCount = 38;

    using ResourcePtr = std::shared_ptr<ymf::resource::Resource>;
    using ColorSpecPtr = boost::shared_ptr<const ymf::resource::ColorSpec>;
    using Level = KELMIRO::utils::Texture<float>;
    using LevelList = std::vector<Level>;
    using LevelListPtr = std::shared_ptr<LevelList>;

    svbrdf();
    svbrdf(const svbrdf&) = delete;
    svbrdf& operator=(const svbrdf&) = delete;
    ~svbrdf();

    BrdfModelInfo modelInfo;
    std::int32_t shadowModelType = 0;
    bool hasClearCoat = false;
    ClearCoatSpec clearCoatSpec = defaultClearCoatSpec();
    ymf::TransmissionModel transmissionModel = ymf::TransmissionModel::NonRefractiveDirac;
    ymf::TransmissionVariant transmissionVariant;
    std::shared_ptr<LambertBasedBrdfModel<float>> brdfModel;
    std::shared_ptr<SVBRDFShadowModel> shadowModel;
    std::shared_ptr<const ClearCoatReflectionModel> clearCoatReflectionModel;
    std::shared_ptr<const ClearCoatTransmissionModel> clearCoatTransmissionModel;
    std::map<std::string, LevelListPtr> textures;
    std::vector<ResourcePtr> parameterResources = std::vector<ResourcePtr>(slotCount);
    std::vector<ResourcePtr> coatingResources = std::vector<ResourcePtr>(slotCount);
    ResourcePtr diffuseFactor;
    ResourcePtr specularFactor;
    Level clearCoatGaussianImage;
    std::pair<double, double> physicalSize{0.0, 0.0};
    float normalExaggeration = 0.0f;
    bool hasShadowModel = false;
    bool downgradeNormalizedFresnel = true;
    bool normalizeFresnelOnLoad = false;
    // Set by concurrent samplers, so that a broken resource is reported once.
    mutable std::atomic<bool> invalidResourceWarningIssued{false};
    ColorSpecPtr colorSpec;
    std::shared_ptr<ymf::resource::YmfRepresentationItem> representationItem;
    // The "ProcessingInfo" link of an item emptied for a rebuild, which the
    // rebuilt item takes over.
    std::wstring keptProcessingInfo;

    // RefractiveDirac, NoSolidAngleCompression, no specular model, SimpleFresnel.
    static ClearCoatSpec defaultClearCoatSpec();

    void clear();

    // The level list under `name` (the semantic's file suffix when empty),
    // resized to levelCount, appended as a data layer to the resource of the
    // slot; the slot gets a new resource when empty or when replace is set.
    // physicalSize null: the svbrdf's physicalSize.
    LevelList& setParameterResource(int semantic, const ymf::resource::ResourceType& type,
                                    const ColorSpecPtr& resourceColorSpec, std::size_t levelCount,
                                    const double* resourcePhysicalSize, const ymf::TextureOrigin& origin,
                                    const std::string& name, bool replace);
    // A constant image becomes a uniform resource when collapse is set.
    // Normals are shared: a diffuse or specular normal given while the other
    // is present takes that resource and ignores the image.
    void setParameterTexture(int semantic, const Level& image, const ymf::TextureOrigin& origin, bool collapse);
    void setUniformParameter(int semantic, float value);
    void setDiffuseFactor(float r, float g, float b, const ColorSpecPtr& factorColorSpec);
    void setSpecularFactor(float r, float g, float b, const ColorSpecPtr& factorColorSpec);

    // Keeps the current model when description and shadow type are unchanged.
    // Throws std::runtime_error for an unsupported description, leaving the
    // svbrdf as it was.
    void createBrdfModel(const BrdfModelInfo& info, std::int32_t shadowType);
    // Both coat models are made before anything changes, so a refused
    // specification (std::runtime_error) leaves the svbrdf as it was. Without
    // keepItem the cached representation item is dropped.
    void setClearCoat(const ClearCoatSpec& spec, bool keepItem);
    // With adopt, a colour spec without spectral reconstruction takes one
    // from a colour resource of the same colour space.
    void setColorSpec(const ColorSpecPtr& spec, bool adopt);

    // std::out_of_range for a semantic outside the 38 slots.
    ResourcePtr& parameterResource(int semantic);
    const ResourcePtr& parameterResource(int semantic) const;
    ResourcePtr& coatingResource(int semantic);
    const ResourcePtr& coatingResource(int semantic) const;

    int numberOfParameters(int semantic) const;
    // The first present of the clear-coat slot, the coat's transmission slot
    // and the coat's specular slot, else a new default.
    ResourcePtr clearCoatNormalResource() const;
    ResourcePtr clearCoatIorResource() const;

    // Parameter names, presence queries and file versions.
    static std::string parameterName(int semantic);
    bool hasAlpha() const;
    bool hasHeight() const;
    bool hasTransmission() const;
    bool hasCoatingParameters() const;
    bool hasColoredClearCoat() const;
    bool hasRoughClearCoatLobe() const;
    bool hasSmoothClearCoat() const;
    double maxPhysicalWidth(bool withCoating) const;
    double maxPhysicalHeight(bool withCoating) const;
    std::pair<double, double> maxPhysicalSize(bool withCoating) const;
    std::size_t numberOfGaussThetaAngles() const;
    // Parameter resources in semantic order, then coating resources.
    std::vector<ResourcePtr> resourcesOfType(const ymf::resource::ResourceType& type) const;
    // modelInfo, with Schlick1994Normalized stored as Schlick1994 while the
    // format cannot hold it and downgradeNormalizedFresnel is set.
    BrdfModelInfo storableModelInfo() const;
    ymf::YmfVersion minimumFileVersion(const std::optional<BrdfModelInfo>& info = std::nullopt) const;
    ymf::YmfVersion minimumFileVersionForPart(int representationKind, const BrdfModelInfo& info) const;

    // Per-sample parameter block: its size in bytes (0 without a model) and
    // the pointers into a block of that size.
    std::size_t sampleBlockSize() const;
    static SampleBlockLayout sampleBlockLayout(float* block, const LambertBasedBrdfModel<float>* model,
                                               const ClearCoatTransmissionModel* coatTransmission,
                                               const ClearCoatReflectionModel* coatReflection,
                                               std::size_t channelCount);
    // Fills a block of sampleBlockSize() bytes with the parameters at a
    // position in physical units. Resources that cannot deliver their values
    // leave the defaults and are reported once per svbrdf.
    void sampleParameters(std::array<double, 2> position, const ymf::TextureOrigin& origin, float* block,
                          std::size_t level, bool bilinear, bool withClearCoat, bool onlyNeededDefaults) const;

    // Reading from Ymf items and nodes. The loaders start from clear() and
    // throw std::runtime_error when the tree cannot be held; what was read
    // up to then stays, for the caller to discard.
    void loadFromRepresentationItem(ymf::resource::YmfRepresentationItem& item, const ColorSpecPtr& spec,
                                    utils::ProgressListener* progress);
    // Keeps the item read from the node as representationItem.
    void loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, const ColorSpecPtr& spec,
                                    utils::ProgressListener* progress);
    void loadFromRepresentationNode(const ymf::YmfRepresentationNode* node, utils::ProgressListener* progress);
    void loadFromLayeredRepresentation(const LayeredRepresentation& layered, const ColorSpecPtr& spec, bool keepItem,
                                       utils::ProgressListener* progress);
    // Logs what it cannot accept and reads on; false when anything failed.
    bool readRepresentationItem(ymf::resource::YmfRepresentationItem& item, utils::ProgressListener* progress);
    void readCoatingLayer(CoatingLayer& coat, utils::ProgressListener* progress);
    void readClearCoatFilter(const ymf::resource::YmfRepresentationItem& item, bool keepItem);

    // Writing to Ymf. Errors are std::runtime_error, thrown before anything
    // is written; representationItem then keeps its previous value.
    bool writeToYmf(ymf::YmfBaseNode* parent, std::int32_t& index, const ymf::YmfVersion& target,
                    std::int32_t writeMode);
    bool rebuildRepresentationItem();
    // Empties representationItem; its "ProcessingInfo" stays for the rebuild.
    void dropRepresentationItem();
    std::unique_ptr<ymf::resource::YmfRepresentationItem> toRepresentationItem(bool convert) const;
    std::shared_ptr<LayeredRepresentation> toLayeredRepresentation() const;
    std::shared_ptr<CoatingLayer> makeCoatingLayer() const;
    std::shared_ptr<ymf::resource::YmfRepresentationItem> makeBaseRepresentationItem(const BrdfModelInfo& info) const;
    // The first present of resource and fallback, else factor, under the
    // semantic; times factor when factor is another resource.
    static void addParameterResourceItem(ymf::resource::YmfRepresentationItem& item, int semantic,
                                         const ResourcePtr& resource, const ResourcePtr& fallback,
                                         const ResourcePtr& factor);
    // The one resource object among the parameter slot and the coating
    // slots; empty when none is present.
    ResourcePtr uniqueCoatingParameter(int semantic, const std::vector<int>& coatingSemantics) const;

    // CPU evaluation at one position in physical units. count must be the
    // channel count of colorSpec. A caller that filled a block of
    // sampleBlockSize() bytes before (with the same withClearCoat) passes it
    // as block; otherwise the parameters are sampled here. Throws
    // std::runtime_error for a null output or a wrong count.
    //
    // Reflected colour for a light and a view direction; alpha (optional)
    // receives the sample's opacity.
    void evaluate(float* values, float* alpha, std::size_t count, const float* light, const float* view,
                  std::array<double, 2> position, const ymf::TextureOrigin& origin, std::size_t level, bool bilinear,
                  bool withClearCoat, const float* block = nullptr) const;
    // Colour transmitted through the base layer along one direction.
    void evaluateTransmission(float* values, std::size_t count, const float* direction, std::array<double, 2> position,
                              const ymf::TextureOrigin& origin, std::size_t level, bool bilinear, bool withClearCoat,
                              const float* block = nullptr) const;
    // Mirror reflectance of a smooth clear coat and the mirrored direction
    // (not normalised); 0 and (0, 0, 0) without a smooth coat.
    void evaluateClearCoatMirror(float* values, std::size_t count, const float* direction, float* mirrored,
                                 std::array<double, 2> position, const ymf::TextureOrigin& origin, std::size_t level,
                                 bool bilinear, const float* block = nullptr) const;

    // GPU texture export for a target system (ID_KELMIRO_PLAIN or
    // ID_KELMIRO_GLSL). The decoder writes the shader parameters, asks for
    // the texture count and then packs texture 0, 1, ... into its records.
    using ShaderParameters = std::map<std::string, KELMIRO::VariantType>;
    int numberOfGpuTextures(int target) const;
    void addShaderParameters(int target, ShaderParameters& parameters) const;
    // False (logged, record untouched) for a wrong target, index or colour
    // specification.
    bool packGpuTextures(int index, int target, KELMIRO::utils::TextureStruct& record,
                         const ymf::TextureOrigin& origin, ShaderParameters& parameters) const;
    // The semantics that the plain target exports even without a resource.
    std::set<int> requiredParameters() const;
    // The parameter's image for the target: out or a resource's own level
    // image. The first form falls back to the semantic's default (with a
    // warning when a resource was present); the second gives null.
    const Level* convertParameterForTarget(int target, int semantic, Level& out, const ymf::TextureOrigin& origin,
                                           std::size_t level, bool copy,
                                           const std::optional<vk::ImageDimensions>& size,
                                           const std::optional<std::pair<double, double>>& physical) const;
    const Level* tryConvertParameterForTarget(int target, int semantic, Level& out, const ymf::TextureOrigin& origin,
                                              std::size_t level, bool copy,
                                              const std::optional<vk::ImageDimensions>& size,
                                              const std::optional<std::pair<double, double>>& physical) const;
    // Gaussian lobe tables of T theta angles × P parameters per lobe image,
    // interleaved into T × G layers (angle-major) of P channels; the first
    // two parameters are rotated by the angle of the rotation image.
    void packGaussianLobes(std::uint64_t width, std::uint64_t height, const std::vector<const Level*>& lobes,
                           const Level* rotation, vk::Image<float>& out) const;
    void packGaussianLobes(std::uint64_t width, std::uint64_t height, const std::vector<const Level*>& lobes,
                           const Level* rotation, vk::Image<vk::half>& out) const;

private:
    std::size_t colorChannelCount() const;
    // The shape of the block for the current colour spec and models; throws
    // std::runtime_error when count is not the colour spec's channel count.
    detail::EvaluationShape checkedEvaluationShape(std::size_t count) const;
    // Measures and remembers the shape; throws without a colour spec.
    detail::EvaluationShape measureEvaluationShape() const;
    void evaluateSampling(float* values, float* alpha, std::size_t count, const float* light, const float* view,
                          std::array<double, 2> position, const ymf::TextureOrigin& origin, std::size_t level,
                          bool bilinear, bool withClearCoat, const float* block) const;
    bool packSvbrdfTexture(KELMIRO::utils::TextureStruct& record, const ymf::TextureOrigin& origin,
                           ShaderParameters& parameters) const;
    bool packGaussianTexture(KELMIRO::utils::TextureStruct& record, const ymf::TextureOrigin& origin) const;

    std::unique_ptr<detail::EvaluationShapeCache> evaluationShapes;
};

// Dims a transmission colour by the light that the specular lobe of the model
// reflects along the direction, keeping the brightest channel's share.
void attenuateTransmissionBySpecular(const LambertBasedBrdfModel<float>& model, float* transmission,
                                     std::size_t count, const float* specular, const float* fresnel,
                                     const float* normal, const float* direction, float specularAmount);

// The sources of a clear coat's "clearcoatTex": normal (3 channels), IOR (1),
// transmission colour (3), roughness (1); absent ones are empty.
struct ClearCoatTextureSources
{
    std::shared_ptr<ymf::resource::Resource> normal;
    std::shared_ptr<ymf::resource::Resource> ior;
    std::shared_ptr<ymf::resource::Resource> transmissionColor;
    std::shared_ptr<ymf::resource::Resource> roughness;

    ClearCoatTextureSources() = default;
    // The layer's resources, with defaults where the layer allows them.
    explicit ClearCoatTextureSources(CoatingLayer& layer);
    static ClearCoatTextureSources fromResources(std::shared_ptr<ymf::resource::Resource> normal,
                                                 std::shared_ptr<ymf::resource::Resource> ior);
};

// Packs the channels of the images (null entries skipped, in list order) into
// layers of four half-float channels, values clamped to ±65504. Every image
// must have width × height pixels; false (out unchanged) otherwise.
bool packChannelLayers(std::uint64_t width, std::uint64_t height, const std::vector<const vk::Image<float>*>& images,
                       vk::Image<vk::half>& out);
// "clearcoatTex"; only the transmission colour is converted into colorSpec.
bool packClearCoatTexture(const ClearCoatTextureSources& sources, KELMIRO::utils::TextureStruct& record,
                          const ymf::TextureOrigin& origin, const svbrdf::ColorSpecPtr& colorSpec);
// "cc_gaussianTex" holding a copy of the image.
void fillClearCoatGaussianTexture(const vk::Image<float>& image, KELMIRO::utils::TextureStruct& record);

// The largest value of one channel over all pixels; 0 without pixels.
float channelMaximum(const KELMIRO::utils::Texture<float>& image, std::size_t channel);

// A copy of the slot's image at the level, size and origin, without colour
// conversion; empty when the slot is empty or the image cannot be made.
std::shared_ptr<KELMIRO::utils::Texture<float>>
parameterImage(const std::vector<std::shared_ptr<ymf::resource::Resource>>& resources, int semantic,
               const ymf::TextureOrigin& origin, std::size_t level, const std::optional<vk::ImageDimensions>& size,
               const std::optional<std::pair<double, double>>& physicalSize);

} // namespace KELMIRO::brdf
