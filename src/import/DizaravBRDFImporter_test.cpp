/*
 * Checks how DizaravBRDFMaterialSource and DizaravBRDFImporter turn a measurement and a set of
 * settings into fit options, fitted resources and metadata. Small helpers build synthetic
 * measurements: spectral, three-channel, imaging and a sphere pair. The source tests look at the
 * defaults and choices each kind of measurement gives, and at the settings object that a source
 * shares with its importers. The importer tests then follow the work in its order: fit options,
 * the fit itself, conversion of colours to spectra, and the metadata written into a definitions
 * document. No test writes a file, so the results are read from the importer's svbrdf, the
 * captured log or the definitions.
 */
#include "import/DizaravBRDFImporter.h"
#include "import/DizaravMaterialSource.h"
#include "import/ImporterSettings.h"
#include "import/MetaDataImportHandler.h"
#include "import/testing/ImporterLogCapture.h"

#include "fitting/brdffitting/MeasurementToBrdf.h"
#include "fitting/testing/MeasurementTesting.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "utils/Paths.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/BidirectionalGeometry.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "ymf/colorspec/ColorSpec.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/resource/Resource.h"

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace dizarav_brdf_importer_test {

using namespace KELMIRO::import;
namespace ft = KELMIRO::fitting::testing;
namespace measurement = vk::measurement;
using KELMIRO::fitting::brdffitting::DizaravFitSettings;
using SamplePointer = std::shared_ptr<const measurement::Sample>;

// Gives the same value at each wavelength, so the sample is a spectral grey. The direction (0.5,
// 0, -0.866) has unit length and lies 30 degrees off the z axis; the other spot and image helpers
// here use it too, so samples differ only in kind and level.
SamplePointer spectralSpot(const std::wstring& name, float level)
{
    auto geometry = measurement::BidirectionalSpotGeometry::fromCartesianCoordinates(
        Eigen::Vector3d(0.5, 0, -0.866), Eigen::Vector3d(0, 0, 1), nullptr, name);
    // 31 points from 400 to 700 make steps of 10, as 300 / 30 = 10. The conversion test relies on
    // this count when it expects 31 channels.
    return measurement::ReflectanceSample::fromReflectanceFactor(
        vk::Spectrum(Eigen::VectorXf::LinSpaced(31, 400.0f, 700.0f), Eigen::VectorXf::Constant(31, level)), geometry);
}

// Three equal channels and no wavelengths. A measurement made only of these has no common
// wavelengths, which is why sources built from it offer no encoding choice.
SamplePointer rgbSpot(float level)
{
    return ft::spotSample({0.5f, 0.0f, -0.866f}, {0.0f, 0.0f, 1.0f}, {level, level, level});
}

// An imaging sample of 2 by 2 pixels. The callback ignores the pixel position, so the image is
// flat, yet it still counts as spatial and not as a uniform sample.
SamplePointer imageOf(float level)
{
    return ft::imageSample({0.5f, 0.0f, -0.866f}, {0.0f, 0.0f, 1.0f}, 2, 2, [=](std::size_t, std::size_t) {
        return std::vector<float>{level, level, level};
    });
}

// Puts the samples under a multi-angle device, so that the importer doesn't take the sphere path.
// The samples keep the order given.
std::shared_ptr<const measurement::Measurement> multiAngle(const std::vector<SamplePointer>& samples)
{
    return std::make_shared<measurement::Measurement>(
        ft::measurementOf(std::make_shared<measurement::DVT44DeviceDescription>(L"1"), samples));
}

// A sphere reading with the specular component included and one without it.
std::shared_ptr<const measurement::Measurement> spherePair()
{
    // Both readings share one aperture and one spectrum, so they differ only in their geometry. It
    // is the geometry pair, not a difference in the values, that makes the source and the importer
    // treat this as a sphere pair.
    const auto aperture = std::make_shared<const measurement::geometry::DiscAperture>(4.0, L"LAV");
    const vk::Spectrum spectrum(std::vector<float>{400.0f, 700.0f}, std::vector<float>{0.4f, 0.5f});
    return std::make_shared<measurement::Measurement>(
        ft::measurementOf(std::make_shared<measurement::SphereDeviceDescription>(L"Maker", L"Sphere", L"1"),
                          {std::make_shared<measurement::ReflectanceSample>(
                               spectrum, measurement::SphereDeviceDescription::createD8Spin(aperture)),
                           std::make_shared<measurement::ReflectanceSample>(
                               spectrum, measurement::SphereDeviceDescription::createD8Spex(aperture))}));
}

using Values = std::vector<KELMIRO::utils::SettingValue>;

// Builds a source from each kind of measurement and checks three things: the defaults it sets, the
// choices it offers, and which other settings it accepts. An empty optional in the table means the
// source must leave that key unset, which is not the same as setting it to false.
TEST(DizaravBRDFMaterialSource, SettingsByMeasurementAndAcceptance)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<const measurement::Measurement> measured;
        // Set to true where the samples have wavelengths, because only then is there a choice
        // between RGB and spectra. The test below also uses its presence as the mark of a spectral
        // measurement.
        std::optional<bool> encodeRGB;
        // True only for the row with an image. There the spatial fit is offered but off by
        // default; in the other rows both the value and the list of choices are empty.
        bool spatialChoice;
        // Only the sphere pair brings a roughness of its own, 0.04.
        std::optional<float> roughness;
    };
    const Case cases[] = {
        {"trichromatic multi-angle", multiAngle({rgbSpot(0.5f), rgbSpot(0.25f)}), std::nullopt, false, std::nullopt},
        {"spectral multi-angle", multiAngle({spectralSpot(L"a", 0.5f), spectralSpot(L"b", 0.25f)}), true, false,
         std::nullopt},
        {"imaging multi-angle", multiAngle({imageOf(0.5f), rgbSpot(0.25f)}), std::nullopt, true, std::nullopt},
        {"sphere specular pair", spherePair(), true, false, 0.04f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto source = std::make_shared<DizaravBRDFMaterialSource>(L"M", c.measured);
        EXPECT_EQ(source->getWString(ImporterSettings::keyRepresentation()), L"SVBRDF");
        EXPECT_EQ(source->choices(ImporterSettings::keyRepresentation()), Values{std::wstring(L"SVBRDF")});
        EXPECT_EQ(source->getBool(ImporterSettings::keyEncodeRGB()), c.encodeRGB);
        EXPECT_EQ(source->getBool(ImporterSettings::keyClearCoat()), false);
        EXPECT_EQ(source->choices(ImporterSettings::keyClearCoat()), (Values{false, true}));
        EXPECT_EQ(source->getFloat(ImporterSettings::keyIOR()), 1.5f);
        EXPECT_EQ(source->choices(ImporterSettings::keyIOR()), (Values{1.4f, 1.5f}));
        EXPECT_EQ(source->getBool(ImporterSettings::keySpatialFitExperimental()),
                  c.spatialChoice ? std::optional<bool>(false) : std::nullopt);
        EXPECT_EQ(source->choices(ImporterSettings::keySpatialFitExperimental()),
                  c.spatialChoice ? (Values{false, true}) : Values{});
        EXPECT_EQ(source->getFloat(ImporterSettings::keyRoughness()), c.roughness);
        // A source is itself a settings object, so it can be handed to its own accepts; the
        // defaults it chose must pass.
        EXPECT_TRUE(source->accepts(*source));

        // A spectral encoding only for spectral samples; never another type.
        const bool spectral = c.encodeRGB.has_value();
        // For the trichromatic row the pair "SVBRDF" and false is refused, as there are no spectra
        // to keep, while the same pair passes for the spectral row. True and unset pass for every
        // measurement. The last two entries fail on the representation alone, whatever the
        // encoding.
        for (const auto& [representation, encode, accepted] :
             {std::tuple{L"SVBRDF", std::optional<bool>(false), spectral},
              std::tuple{L"SVBRDF", std::optional<bool>(true), true},
              std::tuple{L"SVBRDF", std::optional<bool>(), true},
              std::tuple{L"VudUrira2", std::optional<bool>(true), false},
              std::tuple{L"Volumetric", std::optional<bool>(), false}}) {
            ImporterSettings settings;
            settings.setValue(ImporterSettings::keyRepresentation(), std::wstring(representation));
            // The key is left out when there is no value, so that accepts sees an unset encoding
            // and not a default one.
            if (encode)
                settings.setValue(ImporterSettings::keyEncodeRGB(), *encode);
            // Prints 0, 1 or -1 on failure, where -1 stands for the unset encoding.
            EXPECT_EQ(source->accepts(settings), accepted) << (encode ? int(*encode) : -1);
        }
    }
    // createImporter hands the source on as a shared pointer to itself. An object on the stack has
    // no shared owner, so the call throws instead of giving an importer whose settings could
    // dangle.
    DizaravBRDFMaterialSource unshared(L"M", spherePair());
    EXPECT_THROW(unshared.createImporter(), std::bad_weak_ptr);
    // The factory returns a base pointer; the cast shows that the SVBRDF type leads to this source
    // class.
    EXPECT_NE(std::dynamic_pointer_cast<DizaravBRDFMaterialSource>(
                  makeDizaravMaterialSource(ymf::RepresentationTypeBase::SVBRDF, L"M", spherePair())),
              nullptr);
}

// Importers don't copy the settings when they are made. Each call of fitSettings reads the source
// again, so a change made after createImporter reaches all importers of that source.
TEST(DizaravBRDFMaterialSource, ImportersReadTheSourcesCurrentSettings)
{
    auto source = std::make_shared<DizaravBRDFMaterialSource>(L"M", multiAngle({rgbSpot(0.5f), rgbSpot(0.25f)}));
    const auto first = std::dynamic_pointer_cast<DizaravBRDFImporter>(source->createImporter());
    const auto second = std::dynamic_pointer_cast<DizaravBRDFImporter>(source->createImporter());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    // The source's IOR is 1.5 by default, but it counts only with a clear coat; without one the
    // index is 1.0.
    EXPECT_EQ(first->fitSettings().ior, 1.0f) << "no clear coat by default";
    source->setValue(ImporterSettings::keyClearCoat(), true);
    source->setValue(ImporterSettings::keyIOR(), 1.4f);
    EXPECT_EQ(first->fitSettings().ior, 1.4f);
    EXPECT_EQ(second->fitSettings().ior, 1.4f);
    // The weak pointer watches the source without owning it. After the reset only the two
    // importers can keep it alive, so an expired pointer would mean that they hold no share in it.
    std::weak_ptr<DizaravBRDFMaterialSource> weak = source;
    source.reset();
    EXPECT_FALSE(weak.expired()) << "the importers keep their source";
}

// Each row sets only the keys it names, so the other expected numbers are the fallbacks of
// fitSettings. The rows also pin how options depend on each other: IOR needs the clear coat, the
// specular coefficient needs a roughness, and a sphere pair ignores the coefficient even with one.
TEST(DizaravBRDFImporter, FitOptionsFromTheSettings)
{
    struct Case
    {
        const char* what;
        bool sphere;
        std::vector<std::pair<std::string, KELMIRO::utils::SettingValue>> settings;
        // Expected nonRefractiveCoat, the opposite of the clear coat setting. It goes together
        // with an index of 1.0.
        bool noCoat;
        float ior, f0, roughness, specular;
        bool spatial;
        // The rows show 2 when nothing is set, 1 when the cluster fitter is turned off and 0 when
        // the legacy fitter is turned on. Legacy is looked at first: with both true the result is
        // 0, and a legacy value of false acts like an unset one.
        int fitter;
    };
    const std::string& coat = ImporterSettings::keyClearCoat();
    const std::string& ior = ImporterSettings::keyIOR();
    const std::string& roughness = ImporterSettings::keyRoughness();
    const std::string& specular = ImporterSettings::keySpecularCoefficient();
    const std::string& legacy = ImporterSettings::keySpatialFitPreferLegacyFitter();
    const std::string& cluster = ImporterSettings::keySpatialFitPreferClusterFitter();
    const Case cases[] = {
        {"nothing set", false, {}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 2},
        {"IOR without clear coat", false, {{ior, 1.4f}}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 2},
        {"clear coat, IOR unset", false, {{coat, true}}, false, 1.5f, 0.04f, 0.04f, 0.0f, false, 2},
        {"clear coat and IOR", false, {{coat, true}, {ior, 1.4f}}, false, 1.4f, 0.04f, 0.04f, 0.0f, false, 2},
        {"F0", false, {{ImporterSettings::keyF0(), 0.5f}}, true, 1.0f, 0.5f, 0.04f, 0.0f, false, 2},
        {"specular coefficient alone", false, {{specular, 0.7f}}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 2},
        {"roughness alone", false, {{roughness, 0.2f}}, true, 1.0f, 0.04f, 0.2f, 0.0f, false, 2},
        {"roughness and coefficient",
         false,
         {{roughness, 0.2f}, {specular, 0.7f}},
         true,
         1.0f,
         0.04f,
         0.2f,
         0.7f,
         false,
         2},
        {"sphere pair without roughness", true, {{specular, 0.7f}}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 2},
        {"sphere pair ignores the coefficient",
         true,
         {{roughness, 0.3f}, {specular, 0.7f}},
         true,
         1.0f,
         0.04f,
         0.3f,
         0.0f,
         false,
         2},
        {"spatial fit",
         false,
         {{ImporterSettings::keySpatialFitExperimental(), true}},
         true,
         1.0f,
         0.04f,
         0.04f,
         0.0f,
         true,
         2},
        {"per-pixel fitter", false, {{cluster, false}}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 1},
        {"legacy wins over cluster",
         false,
         {{legacy, true}, {cluster, true}},
         true,
         1.0f,
         0.04f,
         0.04f,
         0.0f,
         false,
         0},
        {"legacy false", false, {{legacy, false}, {cluster, false}}, true, 1.0f, 0.04f, 0.04f, 0.0f, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto settings = std::make_shared<ImporterSettings>();
        // Values go in as given, without a source to add defaults. That is why "nothing set" tests
        // the importer's own fallbacks and not those of DizaravBRDFMaterialSource.
        for (const auto& [key, value] : c.settings)
            settings->setValue(key, value);
        const DizaravBRDFImporter importer(L"M", settings,
                                           c.sphere ? spherePair() : multiAngle({rgbSpot(0.5f), rgbSpot(0.2f)}));
        // No fit is run; the options depend only on the settings and on the kind of measurement.
        const DizaravFitSettings fit = importer.fitSettings();
        EXPECT_EQ(fit.nonRefractiveCoat, c.noCoat);
        EXPECT_EQ(fit.ior, c.ior);
        EXPECT_EQ(fit.f0, c.f0);
        EXPECT_EQ(fit.roughness, c.roughness);
        EXPECT_EQ(fit.specularCoefficient, c.specular);
        // The model and the two flags after it are the same in every row, since no setting in the
        // table reaches them.
        EXPECT_EQ(fit.brdfModelId, 45);
        EXPECT_FALSE(fit.dropSpecularSamples);
        EXPECT_FALSE(fit.useDV6xFit);
        EXPECT_EQ(fit.spatialFit, c.spatial);
        EXPECT_EQ(fit.spatialFitter, c.fitter);
    }
}

// Opens the protected fit and the svbrdf to the test.
class TestImporter : public DizaravBRDFImporter
{
public:
    using DizaravBRDFImporter::convertColorsToSpectra;
    using DizaravBRDFImporter::DizaravBRDFImporter;
    using DizaravBRDFImporter::fitFromMeasurement;
    using DizaravBRDFImporter::svbrdf;
    using DizaravBRDFImporter::writeDiffuseColorMap;
    using DizaravBRDFImporter::writeSpecularColorMap;
};

// A measurement of images alone has nothing for the uniform fit to work on. The importer must say
// so and return false before it writes any resource.
TEST(DizaravBRDFImporter, OnlyUniformReflectanceSamplesAreFitted)
{
    // Capturing starts before the importer is made, so the exact list below also shows that
    // construction logs nothing.
    KELMIRO::import::testing::ImporterLogCapture log;
    TestImporter spatialOnly(L"M", std::make_shared<ImporterSettings>(), multiAngle({imageOf(0.5f), imageOf(0.2f)}));
    EXPECT_FALSE(spatialOnly.fitFromMeasurement(nullptr));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"info|Collecting resources (M)",
                                        "error|Measurement has no appropriate sample for BRDF import"}));
    // Resource 0 is the diffuse colour; it stays empty because the fit stops first.
    EXPECT_FALSE(spatialOnly.svbrdf.parameterResource(0));
}

// A whole fit on the smallest sphere input, two readings of two wavelengths each. Only success,
// the presence of a diffuse colour and the first log line are checked, so the fitted numbers may
// change without breaking the test.
TEST(DizaravBRDFImporter, SpherePairIsFittedIntoTheSvbrdf)
{
    const auto importer = std::make_shared<TestImporter>(L"M", std::make_shared<ImporterSettings>(), spherePair());
    KELMIRO::import::testing::ImporterLogCapture log;
    ASSERT_TRUE(importer->fitFromMeasurement(nullptr));
    EXPECT_TRUE(importer->svbrdf.parameterResource(0)) << "a diffuse colour";
    EXPECT_EQ(log.lines().front(), "info|Collecting resources (M)");
}

// Writes colour maps by hand in place of a fit, so that the conversion can be checked alone. One
// map has three channels and must become spectra; the other has one and must stay as it is.
TEST(DizaravBRDFImporter, ColourResourcesBecomeSpectraOnTheCommonWavelengths)
{
    TestImporter importer(L"M", std::make_shared<ImporterSettings>(),
                          multiAngle({spectralSpot(L"a", 0.5f), spectralSpot(L"b", 0.25f)}));
    const double area[2] = {1.0, 1.0};
    const auto srgb = ymf::resource::colorSpecSRGB_E();
    // Width and height of 2, depth 1 and three channels, all filled with 0.5 to make a flat grey.
    TestImporter::Image colour(2, 2, 1, 3);
    std::fill(colour.data(), colour.data() + colour.elementCount(), 0.5f);
    importer.writeDiffuseColorMap(colour, srgb, ymf::TextureOrigin(), area);
    TestImporter::Image grey(2, 2, 1, 1);
    std::fill(grey.data(), grey.data() + grey.elementCount(), 0.5f);
    importer.writeSpecularColorMap(grey, srgb, ymf::TextureOrigin(), area);

    // The capture begins after the maps are written, so the log holds only what the conversion
    // says.
    KELMIRO::import::testing::ImporterLogCapture log;
    importer.convertColorsToSpectra();
    const auto& diffuse = importer.svbrdf.parameterResource(0);
    // Both samples lie on the same 31 wavelengths, so none is lost in the common set and each
    // pixel goes from 3 channels to 31.
    EXPECT_EQ(diffuse->getChannelCountOfFirstLayer(), 31u);
    ASSERT_TRUE(diffuse->getColorSpec());
    EXPECT_TRUE(diffuse->getColorSpec()->isSpectral());
    EXPECT_EQ(diffuse->getColorSpec()->channelCount(), 31u);
    EXPECT_EQ(diffuse->getWidth(0), 2u);
    const auto& level = diffuse->getLayers().front()->front();
    // The spectrum is rebuilt from three numbers, so it can't be exact. The tolerance lets each
    // wavelength lie between 0.4 and 0.6.
    for (std::size_t i = 0; i < level.elementCount(); ++i)
        EXPECT_NEAR(level.data()[i], 0.5f, 0.1f) << "a grey stays grey, element " << i;
    // The svbrdf has a colour specification of its own besides the one on each resource. Both must
    // be the same object after the conversion, or the svbrdf would still describe three channels.
    EXPECT_EQ(importer.svbrdf.colorSpec, diffuse->getColorSpec());

    // Under three channels there is no colour to convert.
    const auto& specular = importer.svbrdf.parameterResource(2);
    EXPECT_EQ(specular->getChannelCountOfFirstLayer(), 1u);
    EXPECT_EQ(specular->getColorSpec(), srgb);
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"warning|Color resource with 1 channels is not converted to spectra"});

    // Without spectral samples nothing changes.
    TestImporter rgb(L"M", std::make_shared<ImporterSettings>(), multiAngle({rgbSpot(0.5f), rgbSpot(0.2f)}));
    rgb.writeDiffuseColorMap(colour, srgb, ymf::TextureOrigin(), area);
    rgb.convertColorsToSpectra();
    EXPECT_EQ(rgb.svbrdf.parameterResource(0)->getChannelCountOfFirstLayer(), 3u);
    EXPECT_EQ(rgb.svbrdf.parameterResource(0)->getColorSpec(), srgb);
}

// Holds the definitions that the handler writes into, so a test can read back what the importer
// set without a material file.
class BrdfMetaDataTest : public ::testing::Test
{
protected:
    // Turns a property into one string, so that text and flags can be compared alike. A missing
    // node or value gives "<absent>" and a value of another type "<other>"; neither can be
    // mistaken for a real setting.
    std::wstring valueOf(const std::wstring& name)
    {
        auto* node = definitions.document->getRoot()->findByPath("com.vemko/ProcessingOptions");
        if (node == nullptr || !node->hasValue(name))
            return L"<absent>";
        // The value is kept in a local because std::get_if returns a pointer into it.
        const ymf::YmfDocValue value = node->getValue(name);
        if (const auto* text = std::get_if<std::wstring>(&value))
            return *text;
        if (const auto* flag = std::get_if<bool>(&value))
            return *flag ? L"true" : L"false";
        return L"<other>";
    }

    KELMIRO::YmfXmlMetaDataDefinition definitions;
};

// Runs against the shipped definitions, so it also fails when these lack a property the importer
// sets. fillMetaData needs no fit before it: the values follow from the settings and the model in
// use.
TEST_F(BrdfMetaDataTest, ClassCoatAndModel)
{
    const auto shipped
        = KELMIRO::utils::findFileInSearchFolders({"Data/Ymf/Definitions"}, "VemkoMetaDataDefinitions.xml");
    ASSERT_FALSE(shipped.empty());
    for (const bool coat : {false, true}) {
        SCOPED_TRACE(coat);
        // The definitions are read again for each pass, and before the handler is made from them,
        // so that a coat value from the pass before can't satisfy the checks.
        ASSERT_TRUE(definitions.readFile(shipped));
        MetaDataImportHandler handler(definitions);
        auto settings = std::make_shared<ImporterSettings>();
        settings->setValue(ImporterSettings::keyClearCoat(), coat);
        DizaravBRDFImporter importer(L"M", settings, spherePair());
        EXPECT_TRUE(importer.fillMetaData(*handler.entry(), handler));
        EXPECT_EQ(valueOf(L"ProcessingMaterialClass"), L"BRDF");
        EXPECT_EQ(valueOf(L"ProcessingClearCoat"), coat ? L"Smooth" : L"None");
        EXPECT_EQ(valueOf(L"ProcessingClearCoatRefraction"), coat ? L"true" : L"false");
        EXPECT_EQ(valueOf(L"ProcessingBrdfModel"), L"GGX");
    }
}

} // namespace dizarav_brdf_importer_test
