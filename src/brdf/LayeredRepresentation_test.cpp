/*
 * Builds item trees in memory, loads them into a LayeredRepresentation, writes them back and
 * checks the shape, classes and resources of the result. The small factories at the top nest items
 * from the inside out: they return an owning pointer to the root, and a wrapper takes the inner
 * tree over by move. Coats come from coatOf() and enter a tree as operand through layering() or as
 * filter through clearCoat(). loadError() and writeError() turn refusals into text for the tests
 * of unsupported trees, and the last test sends a material through a real file.
 */
#include "brdf/LayeredRepresentation.h"

#include "brdf/CoatingLayer.h"
#include "brdf/testing/LibraryLogCapture.h"
#include "utils/testing/ProgressTesting.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/nodes/ResourceSemantics.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/testing/SmallMaterial.h"
#include "ymf/resource/Resource.h"
#include "ymf/resource/YmfMaterialItem.h"
#include "ymf/resource/YmfRepresentationItem.h"
#include "ymf/resource/YmfResourceItem.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace layered_representation_test {

using namespace KELMIRO::brdf;
using ymf::RepresentationClass;
using ymf::resource::Resource;
using ymf::resource::ResourceType;
using ymf::resource::YmfRepresentationItem;
using ymf::resource::YmfResourceItem;
using Item = std::unique_ptr<YmfRepresentationItem>;

// Kind numbers are written out as literals, so a changed numbering in the library shows up in the
// getKind() comparisons instead of moving along with it. Semantics go through semanticIndex() and
// follow the enum.
constexpr int clearCoatFilter = 8;
constexpr int transparencyFilter = 9;
constexpr int displacementFilter = 10;
constexpr int summation = 11;
constexpr int layeringOperator = 15;
constexpr int specularIor = ymf::semanticIndex(ymf::ResourceSemantic::SpecularIor);
constexpr int transmissionIor = ymf::semanticIndex(ymf::ResourceSemantic::TransmissionIor);
constexpr int volumeIor = ymf::semanticIndex(ymf::ResourceSemantic::VolumeIor);
constexpr int alpha = ymf::semanticIndex(ymf::ResourceSemantic::Alpha);
constexpr int height = ymf::semanticIndex(ymf::ResourceSemantic::Height);

Item item(int kind, const RepresentationClass& representationClass = {}, ymf::YmfVersion version = {1, 8, 0})
{
    auto result = std::make_unique<YmfRepresentationItem>(kind, version);
    result->setRepresentationClass(representationClass);
    return result;
}

// A summation of a Lambert diffuse and a GGX specular model with a Schlick
// Fresnel term: the "Svbrdf [GGX]" profile.
Item svbrdfBase(const RepresentationClass& representationClass = RepresentationClass::SVBRDF)
{
    // The order matters to callers: the Lambert model is child 0 and the GGX model child 1, which
    // a later test changes through childAt(1). addChild() returns a plain pointer to an item the
    // base now owns.
    auto base = item(summation, representationClass);
    base->addChild(item(3))->setStringParameter("Model", L"Lambert");
    YmfRepresentationItem* specular = base->addChild(item(4));
    specular->setStringParameter("Model", L"GGX");
    specular->setStringParameter("FresnelVariant", L"Schlick1994");
    specular->getParameters()["Fresnel"] = true;
    return base;
}

// A null inner item gives an outer item without children, which the refusal cases need.
Item wrapped(int kind, Item inner)
{
    auto outer = item(kind);
    if (inner)
        outer->addChild(std::move(inner));
    return outer;
}

std::shared_ptr<Resource> uniform(float value, ResourceType type)
{
    return ymf::resource::makeUniformResourceOfType({value}, type);
}

std::shared_ptr<Resource> texture(ResourceType type, float value)
{
    // Four equal pixels are enough: a texture counts as spatially varying whatever its values are,
    // in contrast to uniform().
    auto data
        = std::make_shared<Resource>(1, type, Resource::PhysicalSize{10.0, 10.0}, ymf::TextureOrigin::TOP_LEFT, true);
    vk::Image<float> pixels(2, 2, 1, 1);
    pixels.fill(value);
    data->appendImageLayer(pixels, {}, {});
    return data;
}

Item filterWith(int kind, int semantic, const std::shared_ptr<Resource>& data, Item inner)
{
    auto filter = wrapped(kind, std::move(inner));
    // The data pointer is shared rather than copied, so tests can compare the resource found after
    // loading by address.
    filter->setResource(semantic, std::make_unique<YmfResourceItem>(data, false));
    return filter;
}

// Over an SVBRDF base this coat is stored as a layering operator; car paint cannot carry it. The
// tests with an IOR check over a volume pass GGX transmission instead.
ClearCoatSpec roughCoat(ymf::TransmissionModel transmission = ymf::TransmissionModel::RefractiveDirac)
{
    ClearCoatSpec spec;
    spec.transmissionModel = transmission;
    spec.specularModel = ymf::SpecularModel::GGX;
    spec.specularModelVariant = ymf::SpecularModelVariant::Ross2005;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    return spec;
}

// No specular model is set here. With this variant the coat takes the filter form over car paint.
ClearCoatSpec smoothCoat()
{
    ClearCoatSpec spec;
    spec.transmissionModel = ymf::TransmissionModel::RefractiveDirac;
    spec.transmissionVariant = ymf::TransmissionVariant::NoSolidAngleCompression;
    spec.fresnelVariant = ymf::FresnelVariant::SimpleFresnel;
    return spec;
}

std::shared_ptr<CoatingLayer> coatOf(const ClearCoatSpec& spec, std::shared_ptr<Resource> ior = nullptr)
{
    auto layer = std::make_shared<CoatingLayer>();
    const float up[3] = {0.0f, 0.0f, 1.0f};
    // A given ior goes in as a resource, which keeps its identity for later pointer checks and
    // allows a texture; otherwise plain values are used, with an IOR of 1.5. The function returns
    // a value, so a fatal ASSERT would not compile and EXPECT is used.
    const bool created = ior
        ? layer->createFromResources(spec, nullptr, ior, nullptr, nullptr, nullptr, nullptr,
                                     ymf::resource::colorSpecSRGB_E())
        : layer->createFromValues(spec, up, 1.5f, 0.1f, 0.1f, std::nullopt, 0.0f, ymf::resource::colorSpecSRGB_E());
    EXPECT_TRUE(created);
    return layer;
}

// A layering operator [coat, base] as stored, without the summation above.
Item layering(const CoatingLayer& coat, Item base)
{
    auto result = item(layeringOperator, RepresentationClass::TransmissiveLayered);
    // The coat's item is copied, so one coat can go into several trees and edits to a tree leave
    // it alone.
    result->addChild(std::make_unique<YmfRepresentationItem>(*coat.representationItem(), 0));
    result->addChild(std::move(base));
    return result;
}

// A clear-coat filter over the base, the class moved up to the filter.
Item clearCoat(CoatingLayer& coat, Item base)
{
    // The class is read while the base still has it. Once the filter carries it, the base is left
    // without one, as wrapAround() would leave it.
    const RepresentationClass baseClass = base->getOwnRepresentationClass();
    auto filter = item(clearCoatFilter, baseClass, {1, 1, 0});
    EXPECT_TRUE(coat.writeClearCoatFilterItem(*filter, baseClass));
    base->setRepresentationClass({});
    filter->addChild(std::move(base));
    return filter;
}

// Returns the message of a refusal, or "loaded" when the load went through, so a tree that is
// accepted by mistake shows up as a plain text mismatch.
std::string loadError(YmfRepresentationItem* tree)
{
    LayeredRepresentation layered;
    try {
        layered.loadFromRepresentationItem(tree, nullptr);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "loaded";
}

TEST(LayeredRepresentation, LoadingRefusesTreesItCannotHold)
{
    const auto coat = coatOf(roughCoat());
    struct Case
    {
        const char* why;
        // Each case holds a function, so its tree is built when its turn comes and lives just for
        // that pass; std::function also lets some cases capture the shared coat.
        std::function<Item()> tree;
        std::string message;
    } cases[] = {
        {"no item", [] { return Item(); }, "Not a valid representation!"},
        {"newer than the format",
         [] {
             return item(summation, {}, {2, 0, 0});
         },
         "Representation version not supported"},
        {"no kind", [] { return item(23); }, "Representation version not supported"},
        {"an SVBRDF item alone", [] { return item(1, RepresentationClass::SVBRDF); },
         "Representation type not supported"},
        {"car paint seen through a transparency filter",
         [] { return filterWith(transparencyFilter, alpha, uniform(1.0f, ResourceType::Alpha), item(0)); },
         "Representation type not supported"},
        {"transparency filter without child", [] { return wrapped(transparencyFilter, nullptr); },
         "Representation type not supported"},
        {"displacement filter without child",
         [] { return wrapped(transparencyFilter, wrapped(displacementFilter, nullptr)); },
         "Representation type not supported"},
        {"layering operator without children", [] { return item(layeringOperator); },
         "Representation type not supported"},
        {"two coats",
         [&] {
             auto tree = layering(*coat, svbrdfBase());
             // Inserting at 0 makes [coat, coat, base]: three operands, of which all but the last
             // are layers, hence two.
             tree->insertChild(std::make_unique<YmfRepresentationItem>(*coat->representationItem(), 0), 0);
             return tree;
         },
         "More than one transmissive layer not supported yet!"},
        {"two transparency filters",
         [] {
             const auto a = uniform(0.5f, ResourceType::Alpha);
             return filterWith(transparencyFilter, alpha, a, filterWith(transparencyFilter, alpha, a, svbrdfBase()));
         },
         "Multiple transparency filter nodes not supported!"},
        {"a transparency filter inside the base",
         [&] {
             // The outer tree has one transparency filter and the base another further down. The
             // filter search does not stop at the base, so both are found.
             auto base = svbrdfBase();
             base->addChild(wrapped(transparencyFilter, item(3)));
             return wrapped(summation,
                            filterWith(transparencyFilter, alpha, uniform(0.5f, ResourceType::Alpha),
                                       layering(*coat, std::move(base))));
         },
         "Multiple transparency filter nodes not supported!"},
        {"two displacement filters",
         [] {
             const auto h = uniform(0.1f, ResourceType::Height);
             return filterWith(displacementFilter, height, h, filterWith(displacementFilter, height, h, svbrdfBase()));
         },
         "Multiple displacement filter nodes not supported!"},
        {"a coat item without models",
         [] {
             auto tree = item(layeringOperator);
             // The empty summation stands where the coat is expected, but has no models to read.
             tree->addChild(item(summation));
             tree->addChild(svbrdfBase());
             return tree;
         },
         "Creation of Coating Layer failed."},
        {"a coat whose transmission model is stored as a number",
         [&] {
             auto tree = layering(*coat, svbrdfBase());
             // Text is expected under this name, so the integer makes the coat's own load report
             // failure, which the loader turns into the exception.
             tree->childAt(0)->findChildByType(5)->setIntParameter("TransmissionModel", 0);
             return tree;
         },
         "Creation of Coating Layer failed."},
        {"a clear-coat filter of an unknown transmission model",
         [] {
             auto filter = wrapped(clearCoatFilter, svbrdfBase(RepresentationClass::CarPaint));
             filter->setStringParameter("TransmissionModel", L"Opal");
             return filter;
         },
         "Creation of Coating Layer failed."},
    };
    for (const auto& c : cases) {
        // The local keeps the tree alive while loadError() works on a bare pointer; the case
        // without an item passes null.
        Item tree = c.tree();
        EXPECT_EQ(loadError(tree.get()), c.message) << c.why;
    }
}

TEST(LayeredRepresentation, RoughCoatOverSvbrdfIsStoredAsSummationOverLayeringOperator)
{
    const auto coat = coatOf(roughCoat());
    Item stored = layering(*coat, svbrdfBase());
    KELMIRO::utils::testing::RecordingListener progress;
    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(stored.get(), &progress);
    // Exact comparison works, as the listener records the same literals the loader passes. Five
    // entries in this order also show that no step is skipped or repeated.
    EXPECT_EQ(progress.progress, (std::vector<double>{0.2, 0.4, 0.6, 0.8, 1.0}));

    ASSERT_EQ(layered.layerCount(), 1u);
    const auto loadedCoat = layered.coatingLayer();
    ASSERT_NE(loadedCoat, nullptr);
    EXPECT_EQ(layered.layer(0), loadedCoat);
    EXPECT_TRUE(loadedCoat->specularModel() == ymf::SpecularModel::GGX);
    ASSERT_NE(layered.baseLayer(), nullptr);
    EXPECT_NE(layered.baseLayer().get(), stored->childAt(1)) << "the base is a copy";
    EXPECT_TRUE(layered.baseLayer()->getOwnRepresentationClass() == RepresentationClass::SVBRDF);

    const Item written = layered.toRepresentationItem();
    EXPECT_EQ(written->getKind(), summation);
    // Summation and operator both carry the class, whereas a filter would have taken it away from
    // the item inside. The version is the operator's as well.
    EXPECT_TRUE(written->getOwnRepresentationClass() == RepresentationClass::TransmissiveLayered);
    EXPECT_EQ(written->getVersion(), (ymf::YmfVersion{1, 8, 0}));
    ASSERT_EQ(written->numChildren(), 1u);
    const YmfRepresentationItem* operatorItem = written->childAt(0);
    EXPECT_EQ(operatorItem->getKind(), layeringOperator);
    EXPECT_TRUE(operatorItem->getOwnRepresentationClass() == RepresentationClass::TransmissiveLayered);
    ASSERT_EQ(operatorItem->numChildren(), 2u);
    EXPECT_EQ(operatorItem->childAt(0)->getKind(), summation);
    // The TransmissionModel parameter sits on the child of type 5, so finding one tells the coat
    // from the plain SVBRDF base.
    EXPECT_NE(operatorItem->childAt(0)->findChildByType(5), nullptr);
    EXPECT_TRUE(operatorItem->childAt(1)->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    EXPECT_EQ(written->getDescription(), L"Layered (Svbsdf [GGX] | Svbrdf [GGX])");

    // What was written loads again as the same layering.
    LayeredRepresentation reloaded;
    reloaded.loadFromRepresentationItem(written.get(), nullptr);
    EXPECT_EQ(reloaded.layerCount(), 1u);
    EXPECT_TRUE(reloaded.baseLayer()->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
}

TEST(LayeredRepresentation, SmoothCoatOverCarPaintIsStoredAsFilterUnderTheOtherFilters)
{
    const auto coat = coatOf(smoothCoat());
    EXPECT_EQ(coat->storageForm(RepresentationClass::CarPaint), 1);
    const auto alphaData = uniform(0.25f, ResourceType::Alpha);
    const auto heightData = texture(ResourceType::Height, 0.1f);
    Item stored = filterWith(transparencyFilter, alpha, alphaData,
                             filterWith(displacementFilter, height, heightData,
                                        clearCoat(*coat, item(0, RepresentationClass::CarPaint, {1, 0, 0}))));
    // Sets the class on the outermost filter alone. clearCoat() had left it on the clear-coat
    // filter, so the next line takes it off there, and the base has to find it three levels up.
    stored->setRepresentationClass(RepresentationClass::CarPaint);
    stored->childAt(0)->childAt(0)->setRepresentationClass({});

    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(stored.get(), nullptr);
    ASSERT_EQ(layered.layerCount(), 1u);
    ASSERT_NE(layered.coatingLayer(), nullptr);
    EXPECT_EQ(layered.coatingLayer()->representationItem()->getKind(), summation)
        << "the filter became the summation form";
    EXPECT_TRUE(layered.coatingLayer()->transmissionVariant() == ymf::TransmissionVariant::NoSolidAngleCompression);
    ASSERT_NE(layered.baseLayer(), nullptr);
    EXPECT_EQ(layered.baseLayer()->getKind(), 0);
    EXPECT_TRUE(layered.baseLayer()->getOwnRepresentationClass() == RepresentationClass::CarPaint)
        << "the class comes from the enclosing filters";
    // Compared by address: loading hands on the resource of the filter and makes no copy.
    EXPECT_EQ(layered.transparencyResource(), alphaData);
    EXPECT_EQ(layered.displacementResource(), heightData);

    KELMIRO::brdf::testing::LibraryLogCapture log;
    const Item written = layered.toRepresentationItem();
    EXPECT_EQ(written->getDescription(), L"") << "car paint is no profile";
    EXPECT_NE(log.text().find("warning|LayeredRepresentation: non-profile-compliant representation item created"),
              std::string::npos)
        << log.text();
    EXPECT_EQ(written->getKind(), transparencyFilter);
    EXPECT_TRUE(written->getOwnRepresentationClass() == RepresentationClass::CarPaint);
    EXPECT_EQ(written->findResource(alpha, false)->getData(), alphaData);
    const YmfRepresentationItem* displacement = written->childAt(0);
    ASSERT_NE(displacement, nullptr);
    EXPECT_EQ(displacement->getKind(), displacementFilter);
    EXPECT_EQ(displacement->getVersion(), (ymf::YmfVersion{1, 4, 0}));
    // Each wrap moved the class one item outwards, so displacement filter, coat filter and base
    // all end up without it.
    EXPECT_TRUE(displacement->getOwnRepresentationClass().empty());
    const YmfRepresentationItem* filter = displacement->childAt(0);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->getKind(), clearCoatFilter);
    EXPECT_EQ(filter->getVersion(), (ymf::YmfVersion{1, 1, 0}));
    EXPECT_EQ(ymf::resource::getStringParameter(filter, "TransmissionVariant", L""), L"NoSolidAngleCompression");
    ASSERT_EQ(filter->numChildren(), 1u);
    EXPECT_EQ(filter->childAt(0)->getKind(), 0);
    EXPECT_TRUE(filter->childAt(0)->getOwnRepresentationClass().empty());
}

TEST(LayeredRepresentation, UncoatedSummationIsItsOwnBaseAndKeepsTheMaterialSpectra)
{
    ymf::resource::YmfMaterialItem material;
    vk::SpectrumArray spectra;
    spectra.resize(3, 2);
    material.setExampleReflectanceSpectra(spectra);
    // The material takes ownership, so inMaterial stays valid only as long as material does. The
    // item has to sit inside it for the spectra to be found.
    auto* inMaterial = static_cast<YmfRepresentationItem*>(material.addChild(svbrdfBase()));

    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(inMaterial, nullptr);
    EXPECT_EQ(layered.layerCount(), 0u);
    EXPECT_EQ(layered.coatingLayer(), nullptr);
    EXPECT_EQ(layered.transparencyResource(), nullptr);
    EXPECT_EQ(layered.spectra().wavelengthCount(), 3);

    const Item written = layered.toRepresentationItem();
    // A summation with two children is not mistaken for a coat over a base: it holds the models of
    // a single layer and comes back as it was.
    EXPECT_EQ(written->getKind(), summation);
    EXPECT_EQ(written->numChildren(), 2u);
    EXPECT_TRUE(written->getOwnRepresentationClass() == RepresentationClass::SVBRDF);
    EXPECT_EQ(written->getDescription(), L"Svbrdf [GGX]");

    // Outside a material the spectra stay; a failed load empties the rest.
    Item alone = svbrdfBase();
    layered.loadFromRepresentationItem(alone.get(), nullptr);
    EXPECT_EQ(layered.spectra().wavelengthCount(), 3);
    EXPECT_THROW(layered.loadFromRepresentationItem(nullptr, nullptr), std::runtime_error);
    EXPECT_EQ(layered.baseLayer(), nullptr);
}

TEST(LayeredRepresentation, ParameterOfUnexpectedTypeLeavesTheTreeWithoutProfile)
{
    Item stored = svbrdfBase();
    // The profile is found by reading parameters as text, so the integer raises boost::bad_get,
    // which the writer catches. The tree is still written, just without a description.
    stored->childAt(1)->setIntParameter("Model", 4);
    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(stored.get(), nullptr);
    Item written;
    ASSERT_NO_THROW(written = layered.toRepresentationItem());
    EXPECT_EQ(written->getDescription(), L"");
}

TEST(LayeredRepresentation, ClearCoatFilterWithoutChildLoadsWithoutBase)
{
    const auto coat = coatOf(smoothCoat());
    auto filter = item(clearCoatFilter, RepresentationClass::CarPaint, {1, 1, 0});
    // The coat's settings sit on the filter itself, so the layer loads even though there is no
    // child to become the base.
    ASSERT_TRUE(coat->writeClearCoatFilterItem(*filter, RepresentationClass::CarPaint));
    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(filter.get(), nullptr);
    EXPECT_EQ(layered.layerCount(), 1u);
    EXPECT_EQ(layered.baseLayer(), nullptr);
    try {
        layered.toRepresentationItem();
        ADD_FAILURE() << "written without base";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Base layer is missing!");
    }
}

std::string writeError(const Item& stored)
{
    LayeredRepresentation layered;
    // Loading stays outside the try block: a tree refused here would throw out of the helper and
    // fail the test, not pass for a write error.
    layered.loadFromRepresentationItem(stored.get(), nullptr);
    try {
        layered.toRepresentationItem();
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "written";
}

TEST(LayeredRepresentation, WritingRefusesCoatsTheBaseCannotCarry)
{
    const auto rough = coatOf(roughCoat());
    // Here storageForm() gives neither 0 nor 1, as the rough coat fits no form over car paint.
    EXPECT_EQ(writeError(layering(*rough, svbrdfBase(RepresentationClass::CarPaint))), "Coating cannot be stored!");

    const auto ggx = coatOf(roughCoat(ymf::TransmissionModel::GGX));
    Item differing = layering(*ggx, item(16, RepresentationClass::Volumetric));
    // The specular IOR stays at 1.5 from coatOf(), so 1.5 now meets 1.6. Only the copy inside this
    // tree is changed, which leaves ggx usable for the next tree.
    differing->childAt(0)->findChildByType(5)->setResource(
        transmissionIor, std::make_unique<YmfResourceItem>(uniform(1.6f, ResourceType::IOR), false));
    EXPECT_EQ(writeError(differing), "Differing IORs in coating layer not supported!");
    // Equal values held by two objects are one IOR.
    Item equal = layering(*ggx, item(16, RepresentationClass::Volumetric));
    equal->childAt(0)->findChildByType(5)->setResource(
        transmissionIor, std::make_unique<YmfResourceItem>(uniform(1.5f, ResourceType::IOR), false));
    EXPECT_EQ(writeError(equal), "written");

    // All four pixels are 1.5, the same as the uniform value accepted above, but being a texture
    // is enough for the refusal.
    const auto mapped = coatOf(roughCoat(ymf::TransmissionModel::GGX), texture(ResourceType::IOR, 1.5f));
    EXPECT_EQ(writeError(layering(*mapped, item(16, RepresentationClass::Volumetric))),
              "Spatially varying IOR not supported!");
}

TEST(LayeredRepresentation, VolumetricBaseTakesTheCoatIorAsVolumeIor)
{
    const auto ior = uniform(1.4f, ResourceType::IOR);
    const auto coat = coatOf(roughCoat(ymf::TransmissionModel::GGX), ior);
    auto volume = item(16, RepresentationClass::Volumetric);
    // The volume starts with 1.2 against the coat's 1.4, so the write has to replace it.
    volume->setResource(volumeIor, std::make_unique<YmfResourceItem>(uniform(1.2f, ResourceType::IOR), false));
    Item stored = layering(*coat, std::move(volume));

    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(stored.get(), nullptr);
    const Item written = layered.toRepresentationItem();
    const YmfRepresentationItem* base = written->childAt(0)->childAt(1);
    ASSERT_NE(base, nullptr);
    ASSERT_NE(base->findResource(volumeIor, false), nullptr);
    // Equal by address, so the coat's resource itself is shared and no second one of the same
    // value is made.
    EXPECT_EQ(base->findResource(volumeIor, false)->getData(), ior);
    EXPECT_NE(layered.baseLayer()->findResource(volumeIor, false)->getData(), ior) << "the held base is not changed";
}

TEST(LayeredRepresentation, ClearCoatFilterOverVolumeDropsTheVolumeIor)
{
    ClearCoatSpec spec = smoothCoat();
    // Clears the variant that smoothCoat() sets. The storageForm() assertion below makes sure the
    // filter branch is the one under test, as the layering branch would write the coat's IOR into
    // the base instead of dropping it.
    spec.transmissionVariant = {};
    const auto coat = coatOf(spec);
    ASSERT_EQ(coat->storageForm(RepresentationClass::Volumetric), 1);
    auto volume = item(16, RepresentationClass::Volumetric);
    volume->setResource(volumeIor, std::make_unique<YmfResourceItem>(uniform(1.2f, ResourceType::IOR), false));
    Item stored = clearCoat(*coat, std::move(volume));

    LayeredRepresentation layered;
    layered.loadFromRepresentationItem(stored.get(), nullptr);
    const Item written = layered.toRepresentationItem();
    EXPECT_EQ(written->getKind(), clearCoatFilter);
    EXPECT_TRUE(written->getOwnRepresentationClass() == RepresentationClass::Volumetric);
    ASSERT_NE(written->childAt(0), nullptr);
    EXPECT_FALSE(written->childAt(0)->hasResource(volumeIor));
    EXPECT_TRUE(layered.baseLayer()->hasResource(volumeIor));
}

// The objects of a file as h5dump lists them.
std::string h5dumpObjects(const boost::filesystem::path& path)
{
    // Sending stderr into the pipe puts a message from h5dump or the shell into the returned text,
    // which the test prints when a name is missing.
    const std::string command = "h5dump -n 1 '" + path.string() + "' 2>&1";
    // With pclose as deleter the pipe is closed on each way out, and the deleter is not called for
    // a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        throw std::runtime_error("h5dump did not start");
    std::string output;
    std::array<char, 4096> buffer;
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr)
        output += buffer.data();
    return output;
}

TEST(LayeredRepresentation, FilterFormRoundTripsThroughTheFile)
{
    ymf::node_testing::SmallMaterial file;
    const auto coat = coatOf(smoothCoat());
    LayeredRepresentation layered;
    {
        // The stored tree dies with this block, so the write that follows works on copies held by
        // layered alone.
        Item stored = clearCoat(*coat, svbrdfBase(RepresentationClass::CarPaint));
        layered.loadFromRepresentationItem(stored.get(), nullptr);
    }
    const Item written = layered.toRepresentationItem();
    std::int32_t index = -1;
    ASSERT_TRUE(written->saveInto(&file.materialNode(), index, 1, false, nullptr));
    // h5dump is a process of its own, so the file is closed first to have its contents on disk.
    file.close();

    const std::string dump = h5dumpObjects(file.path());
    // The slash and the line end pin both ends of the name, so NoRefraction does not match a
    // longer name that contains it.
    const auto lists = [&](const std::string& name) { return dump.find("/" + name + "\n") != std::string::npos; };
    EXPECT_TRUE(lists("NoRefraction")) << dump;
    EXPECT_TRUE(lists("UseSolidAngleCompression")) << dump;
    EXPECT_FALSE(lists("TransmissionVariant")) << "implied by the two flags\n" << dump;

    file.reopen();
    auto* filter = dynamic_cast<ymf::YmfClearCoatFilterNode*>(file.materialNode().getRepresentation(0));
    ASSERT_NE(filter, nullptr);
    // Starting at 7 tells a stored 0 from a read that wrote nothing.
    std::uint8_t flags[2] = {7, 7};
    EXPECT_TRUE(filter->readDataset("NoRefraction", &flags[0], 1, H5T_NATIVE_UINT8));
    EXPECT_TRUE(filter->readDataset("UseSolidAngleCompression", &flags[1], 1, H5T_NATIVE_UINT8));
    // Both flags at 0 encode the variant: refraction is in effect and solid angle compression is
    // not used. The reload below gets NoSolidAngleCompression back from them.
    EXPECT_EQ(flags[0], 0);
    EXPECT_EQ(flags[1], 0);

    LayeredRepresentation reloaded;
    reloaded.loadFromMaterialNode(&file.materialNode(), nullptr);
    ASSERT_NE(reloaded.coatingLayer(), nullptr);
    EXPECT_TRUE(reloaded.coatingLayer()->transmissionVariant() == ymf::TransmissionVariant::NoSolidAngleCompression);
    EXPECT_FLOAT_EQ(reloaded.coatingLayer()->ior(), 1.5f);
    ASSERT_NE(reloaded.baseLayer(), nullptr);
    EXPECT_TRUE(reloaded.baseLayer()->getOwnRepresentationClass() == RepresentationClass::CarPaint);

    // A null node fails like a null item, even on an object that holds a loaded representation.
    EXPECT_THROW(reloaded.loadFromMaterialNode(nullptr, nullptr), std::runtime_error);
}

} // namespace layered_representation_test
