/*
 * Checks how a chip measured on a sphere instrument is turned into a volumetric material, from the
 * source's settings through the fit to the stored file. Small builders make flat-spectrum samples,
 * measurements and settings with both backings, and the tests vary these to reach accepted and
 * refused inputs. The first tests cover the source, the refusals, the thickness setting and the
 * backings on their own. The fixture tests then go through a settings file on disk: the text is
 * written first, the importer reads it while collecting resources, and only then are the preview
 * size and the fitted material examined. Log captures are created before the call whose messages
 * they compare.
 */
#include "import/DizaravMaterialSource.h"
#include "import/DizaravVolumetricImporter.h"
#include "import/ImporterSettings.h"
#include "import/MetaDataImportHandler.h"
#include "import/testing/ImporterLogCapture.h"
#include "vk/base/testing/NameTable.h"

#include "brdf/YmfTranslucentMaterial.h"
#include "fitting/testing/MeasurementTesting.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocument.h"
#include "metadata/YmfXmlMetaDataDefinition.h"
#include "translucency/CookTorranceBackingBrdf.h"
#include "translucency/SampleGeometryDefinition.h"
#include "translucency/TranslucentMaterial.h"
#include "utils/Paths.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/measurement/Aperture.h"
#include "vk/measurement/Measurement.h"
#include "vk/measurement/MultiAngleDevices.h"
#include "vk/measurement/ReflectanceSample.h"
#include "vk/measurement/SphereDeviceDescription.h"
#include "vk/measurement/SphereGeometry.h"
#include "vk/measurement/TransmittanceSample.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/filesystem/fstream.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/program_options/errors.hpp>

#include <gtest/gtest.h>

#include <optional>
#include <variant>

namespace dizarav_volumetric_importer_test {

using namespace KELMIRO::import;
namespace measurement = vk::measurement;
using SamplePointer = std::shared_ptr<const measurement::Sample>;

// Shared by the samples built in sphereSample, whose value lists take their length from here; the
// fit test expects one channel for each of these four entries.
const std::vector<float> wavelengths{400.0f, 500.0f, 600.0f, 700.0f};

// The spectrum is flat, with the same level at each wavelength, so an expected value does not
// depend on the band looked at. The flag selects both the sample type and the matching sphere
// geometry, T0 for transmittance and D8 for reflectance.
SamplePointer sphereSample(float level, bool transmittance = false)
{
    const auto aperture = std::make_shared<const measurement::geometry::DiscAperture>(4.0, L"LAV");
    const vk::Spectrum spectrum(wavelengths, std::vector<float>(wavelengths.size(), level));
    if (transmittance)
        return std::make_shared<measurement::TransmittanceSample>(
            spectrum, measurement::SphereDeviceDescription::createT0(aperture));
    return std::make_shared<measurement::ReflectanceSample>(
        spectrum, measurement::SphereDeviceDescription::createD8Spin(aperture));
}

// Only the device description changes with the flag: the samples keep their sphere geometry even
// when the instrument is the multi-angle one. That lets a test show that the instrument alone
// decides a refusal. An empty sample list is allowed and gives a measurement without samples.
std::shared_ptr<const measurement::Measurement> sphereMeasurement(const std::vector<SamplePointer>& samples,
                                                                  bool sphere = true)
{
    std::shared_ptr<const measurement::DeviceDescription> instrument;
    if (sphere)
        instrument = std::make_shared<measurement::SphereDeviceDescription>(L"Maker", L"Sphere", L"1");
    else
        instrument = std::make_shared<measurement::DVT44DeviceDescription>(L"1");
    auto result = std::make_shared<measurement::Measurement>(measurement::Measurement::InstrumentPointer(instrument),
                                                             L"chip_1.5mm_backed");
    for (const auto& sample : samples)
        result->addSample(measurement::Measurement::SamplePointer(sample));
    return result;
}

// One chip measured over the black and over the white part of the backing.
std::shared_ptr<const measurement::Measurement> overBlackAndWhite()
{
    return sphereMeasurement({sphereSample(0.3f), sphereSample(0.5f)});
}

// Holds just the two backings. Thickness, index of refraction and settings folder stay unset, so a
// test adds or overrides what it is about.
std::shared_ptr<ImporterSettings> backedSettings()
{
    auto settings = std::make_shared<ImporterSettings>();
    settings->setObject(ImporterSettings::keyWhiteBacking(), sphereSample(0.8f));
    settings->setObject(ImporterSettings::keyBlackBacking(), sphereSample(0.05f));
    return settings;
}

// Inherits the constructors and makes fitFromMeasurement public, so a test can run the fit step
// alone, without a material node or a settings file.
class TestImporter : public DizaravVolumetricImporter
{
public:
    using DizaravVolumetricImporter::DizaravVolumetricImporter;
    using DizaravVolumetricImporter::fitFromMeasurement;
};

// Tells a key stored with an empty pointer from a key that is absent. getSample returns null for
// both, so it cannot make that difference.
bool hasObject(const ImporterSettings& settings, const std::string& key)
{
    return settings.objects().count(key) != 0;
}

// Two reflectance samples, with or without two transmittance samples beside them, give the same
// defaults except for the black backing. The later parts check which settings the source accepts
// and how long it lives once an importer uses it.
TEST(DizaravVolumetricMaterialSource, SettingsByMeasurementAndAcceptance)
{
    const auto twoBackings = std::make_shared<DizaravVolumetricMaterialSource>(L"M", overBlackAndWhite());
    const auto transmittance = std::make_shared<DizaravVolumetricMaterialSource>(
        L"M",
        sphereMeasurement(
            {sphereSample(0.3f), sphereSample(0.5f), sphereSample(0.2f, true), sphereSample(0.1f, true)}));
    for (const auto& source : {twoBackings, transmittance}) {
        EXPECT_EQ(source->getWString(ImporterSettings::keyRepresentation()), L"Volumetric");
        EXPECT_EQ(source->getFloat(ImporterSettings::keyIOR()), 1.5f);
        EXPECT_EQ(source->choices(ImporterSettings::keyIOR()), (std::vector<KELMIRO::utils::SettingValue>{1.4f, 1.5f}));
        // The key is present but its pointer is empty: the source offers the white backing as an
        // input still to be filled in, and the importer refuses to fit while it is null.
        EXPECT_TRUE(hasObject(*source, ImporterSettings::keyWhiteBacking()));
        EXPECT_EQ(source->getSample(ImporterSettings::keyWhiteBacking()), nullptr);
        EXPECT_EQ(source->getFloat(ImporterSettings::keyTranslucentThickness()), 1.0f);
        EXPECT_EQ(source->getWString(ImporterSettings::keyConfigDir()), L"");
        // The setting is absent, which is different from being stored as false; the acceptance
        // table below expects both states to be accepted.
        EXPECT_FALSE(source->getBool(ImporterSettings::keyEncodeRGB()).has_value());
    }
    EXPECT_TRUE(hasObject(*twoBackings, ImporterSettings::keyBlackBacking()));
    // Once transmittance samples are present the black backing is not offered at all, not even as
    // an empty entry.
    EXPECT_FALSE(hasObject(*transmittance, ImporterSettings::keyBlackBacking()));

    // An unset EncodeRGB must be accepted just like false, while another representation is refused
    // even with EncodeRGB unset. The optional keeps unset apart from false, since an empty one
    // skips setValue.
    for (const auto& [representation, encode, accepted] : {std::tuple{L"Volumetric", std::optional<bool>(false), true},
                                                           std::tuple{L"Volumetric", std::optional<bool>(), true},
                                                           std::tuple{L"SVBRDF", std::optional<bool>(), false}}) {
        ImporterSettings settings;
        settings.setValue(ImporterSettings::keyRepresentation(), std::wstring(representation));
        if (encode)
            settings.setValue(ImporterSettings::keyEncodeRGB(), *encode);
        EXPECT_EQ(twoBackings->accepts(settings), accepted);
    }

    EXPECT_NE(std::dynamic_pointer_cast<DizaravVolumetricMaterialSource>(
                  makeDizaravMaterialSource(ymf::RepresentationTypeBase::Volumetric, L"M", overBlackAndWhite())),
              nullptr);
    // This source is a plain local object that no shared pointer owns. createImporter needs shared
    // ownership of the source, so it throws instead of returning an importer that could outlive
    // its settings.
    DizaravVolumetricMaterialSource unshared(L"M", overBlackAndWhite());
    EXPECT_THROW(unshared.createImporter(), std::bad_weak_ptr);

    // The importer sees settings changed after it was made.
    auto source = std::make_shared<DizaravVolumetricMaterialSource>(L"M", sphereMeasurement({sphereSample(0.3f)}));
    const auto importer = source->createImporter();
    ASSERT_NE(std::dynamic_pointer_cast<DizaravVolumetricImporter>(importer), nullptr);
    EXPECT_EQ(importer->previewWeight(), 0.95);
    source->setObject(ImporterSettings::keyWhiteBacking(), sphereSample(0.8f));
    // The importer made above is now the only other holder. The weak pointer must stay valid after
    // the reset, which shows that the importer shares the source itself and not a copy of its
    // settings.
    std::weak_ptr<DizaravVolumetricMaterialSource> weak = source;
    source.reset();
    EXPECT_FALSE(weak.expired());
}

// The cases in the table must fail quietly: the fit returns false, nothing is logged and no
// preview size is set. The trichromatic backing at the end is different, because its refusal comes
// with an error message.
TEST(DizaravVolumetricImporter, RefusesMeasurementsAndSettingsItCannotFit)
{
    const auto withoutBlack = [] {
        auto settings = backedSettings();
        // Replaces the sample by an empty pointer and leaves the key in place. The importer has to
        // treat this like a missing backing.
        settings->setObject(ImporterSettings::keyBlackBacking(), SamplePointer());
        return settings;
    };
    const auto intThickness = [] {
        auto settings = backedSettings();
        // The literal is an int, whereas a single thickness is expected as a float. The refusal is
        // about the kind of the value, since 2 would be a usable number.
        settings->setValue(ImporterSettings::keyTranslucentThickness(), 2);
        return settings;
    };
    const auto transmittanceAsWhite = [] {
        auto settings = backedSettings();
        settings->setObject(ImporterSettings::keyWhiteBacking(), sphereSample(0.8f, true));
        return settings;
    };
    struct Case
    {
        const char* why;
        std::shared_ptr<const measurement::Measurement> measured;
        std::shared_ptr<ImporterSettings> settings;
    };
    const Case cases[] = {
        {"three samples", sphereMeasurement({sphereSample(0.3f), sphereSample(0.5f), sphereSample(0.4f)}),
         backedSettings()},
        {"no samples", sphereMeasurement({}), backedSettings()},
        {"not a sphere", sphereMeasurement({sphereSample(0.3f), sphereSample(0.5f)}, false), backedSettings()},
        {"no white backing", overBlackAndWhite(), std::make_shared<ImporterSettings>()},
        {"white backing not a reflectance", overBlackAndWhite(), transmittanceAsWhite()},
        {"two backings without the black one", overBlackAndWhite(), withoutBlack()},
        {"thickness of another kind", overBlackAndWhite(), intThickness()},
    };
    // Each case gets its own log capture and importer, so no message or state carries over to the
    // next one. The label is streamed into the checks because they share the same lines.
    for (const Case& c : cases) {
        KELMIRO::import::testing::ImporterLogCapture log;
        TestImporter importer(L"M", c.settings, c.measured);
        EXPECT_FALSE(importer.fitFromMeasurement(nullptr)) << c.why;
        EXPECT_EQ(log.text(), "") << c.why;
        EXPECT_FALSE(importer.previewImageSize()) << c.why;
    }

    // With transmittance samples the black backing is the white one.
    auto whiteOnly = std::make_shared<ImporterSettings>();
    // The sample is a ReflectanceSample, so its type is right, but its one-pixel image carries
    // three XYZ channels in place of a spectrum. That is what the logged error is about.
    whiteOnly->setObject(
        ImporterSettings::keyWhiteBacking(),
        std::make_shared<measurement::ReflectanceSample>(
            measurement::Sample::GeometryPointer(measurement::SphereDeviceDescription::createD8Spin(nullptr)),
            vk::Image<float>(1, 1, 1, 3), KELMIRO::fitting::testing::xyzSpecification()));
    ymf::node_testing::TemporaryYmfFile file;
    auto* material = file.file().getMaterials(true)->create("M", true);
    KELMIRO::import::testing::ImporterLogCapture log;
    TestImporter trichromatic(L"M", whiteOnly, overBlackAndWhite());
    EXPECT_FALSE(trichromatic.collectResources(*material, nullptr));
    EXPECT_EQ(log.text(), "error|expected spectral reflectance sample\n");
}

// The setting may be absent, a float, a list of floats or a text. Each kind is read into
// thicknesses and then laid out as pieces for six samples.
TEST(DizaravVolumetricImporter, ChipFromTheThicknessSetting)
{
    struct Case
    {
        const char* why;
        std::optional<KELMIRO::utils::SettingValue> value;
        // The single thickness is listed as 0.8f, not 0.8: widened to double, the float differs
        // slightly from the double literal, and the comparison below is exact.
        std::vector<double> pieces;
        std::wstring expression;
    };
    // With six samples, a single or unset thickness still gives one piece, and a list gives one
    // piece per entry. An expression gives one piece per pair of samples, 6 / 2 = 3, each with a
    // thickness of 1.0 until the names are evaluated; the expression itself is kept as text.
    const Case cases[] = {
        {"unset", std::nullopt, {1.0}, L""},
        {"one thickness", 0.8f, {0.8f}, L""},
        {"one per piece", std::vector<float>{0.5f, 1.0f, 2.0f}, {0.5, 1.0, 2.0}, L""},
        {"from the sample names: one piece per pair",
         std::wstring(L"chip_([0-9.]+)mm"),
         {1.0, 1.0, 1.0},
         L"chip_([0-9.]+)mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        ImporterSettings settings;
        if (c.value)
            settings.setValue(ImporterSettings::keyTranslucentThickness(), *c.value);
        const auto thicknesses = readChipThicknesses(settings);
        // Must be an ASSERT, since the next lines dereference the result.
        ASSERT_TRUE(thicknesses);
        EXPECT_EQ(thicknesses->autoThicknessExpression, c.expression);
        const auto chip = makeChipDefinition(*thicknesses, 6);
        EXPECT_EQ(chip->getWidth(), 100.0);
        ASSERT_EQ(chip->getPieces().size(), c.pieces.size());
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(chip->getPieces()[i].thickness, c.pieces[i]) << i;
            EXPECT_EQ(chip->getPieces()[i].length, 100.0) << i;
        }
    }
    ImporterSettings flag;
    // A bool is none of the accepted kinds, so the result is empty. An unset key, by contrast,
    // yields the default of one piece with thickness 1.0.
    flag.setValue(ImporterSettings::keyTranslucentThickness(), true);
    EXPECT_FALSE(readChipThicknesses(flag));
}

TEST(DizaravVolumetricImporter, BackingsAreDiffuseSurfacesOfTheSamples)
{
    // The cast to a reference throws if the sample is of another type. The temporary sample
    // pointer ends with this statement, so the checks below need a model that holds its own
    // colours.
    const auto model = backingFromSample(dynamic_cast<const measurement::ReflectanceSample&>(*sphereSample(0.8f)));
    ASSERT_EQ(model.diffuseColor.getWavelengths().size(), 4);
    EXPECT_FLOAT_EQ(model.diffuseColor.getValues()(2), 0.8f);
    EXPECT_EQ(model.specularColor.getWavelengths(), model.diffuseColor.getWavelengths());
    // The largest absolute value is zero only when each entry is zero, so a negative entry could
    // not slip through as it would with a plain maximum.
    EXPECT_EQ(model.specularColor.getValues().cwiseAbs().maxCoeff(), 0.0f);
}

// Gives a test a temporary folder for the settings file and a material node in a temporary YMF
// file. The tests write the settings text before they run the importer.
class SettingsFileTest : public ::testing::Test
{
protected:
    void writeSettings(const std::string& text)
    {
        // Opening the stream truncates an existing file, so a second call replaces the earlier
        // settings. The stream closes at the end of the function, which puts the text on disk
        // before an importer reads it.
        boost::filesystem::ofstream file(folder / DizaravVolumetricImporter::settingsFileName);
        file << text;
    }

    // Takes the folder as it is at the time of the call, so a test that switches folders must do
    // so first. The index 1.4 differs from the source's default of 1.5, which makes a fit that
    // ignored the setting noticeable.
    std::shared_ptr<ImporterSettings> settingsInFolder()
    {
        auto settings = backedSettings();
        settings->setValue(ImporterSettings::keyConfigDir(), vk::widePath(folder));
        settings->setValue(ImporterSettings::keyIOR(), 1.4f);
        return settings;
    }

    // Members are initialised in the order of declaration: folder needs temporary, and material
    // needs file. Reordering them would read members that are not yet built.
    const vk::testing::TemporaryFolder temporary;
    boost::filesystem::path folder = temporary.path();
    ymf::node_testing::TemporaryYmfFile file;
    ymf::YmfMaterialNode* material = file.file().getMaterials(true)->create("M", true);
};

// A short fit: three Kubelka-Munk tries and no refinement.
const std::string quickFit = "init.km-tries-refl = 3\nrefine.per-chan-iters = 0\n";

TEST_F(SettingsFileTest, FitsWithTheFilesSettingsAndWritesTheVolume)
{
    writeSettings(quickFit + "preview.image-width = 100\naperture = 8\n");
    auto importer = std::make_shared<TestImporter>(L"M", settingsInFolder(), overBlackAndWhite());
    KELMIRO::import::testing::ImporterLogCapture log;
    ASSERT_TRUE(importer->collectResources(*material, nullptr)) << log.text();
    // Both edges are twice the width in the file: 100 becomes 200 by 200.
    EXPECT_EQ(importer->previewImageSize(), (std::make_pair(200, 200)));
    const auto& fitted = importer->translucentMaterial();
    EXPECT_FLOAT_EQ(static_cast<float>(fitted.ior), 1.4f);
    ASSERT_TRUE(fitted.sigmaS.isSpectral());
    // The four measured wavelengths survive as four channels, so the fit has not reduced them to a
    // colour triple.
    EXPECT_EQ(fitted.sigmaS.getChannelCount(), 4u);

    ASSERT_TRUE(importer->writeRepresentation(*material, nullptr));
    // After the reopen the material is looked up again by name and the old node pointer is no
    // longer used, so the checks see what was stored and not the objects that were written.
    file.reopen(true, false);
    auto* stored = file.file().getMaterial("M");
    ASSERT_NE(stored, nullptr);
    ASSERT_NE(ymf::findVolumetricNode(stored), nullptr);
    KELMIRO::translucency::YmfTranslucentMaterial reread;
    reread.loadFromNode(stored, nullptr);
    EXPECT_FLOAT_EQ(static_cast<float>(reread.ior), 1.4f);
}

// The blocks share one folder, and the case without a file has to come first because a written
// file stays there. Each later block replaces the text and uses a new importer.
TEST_F(SettingsFileTest, ProblemsOfTheSettingsFile)
{
    {
        // No file in the folder.
        KELMIRO::import::testing::ImporterLogCapture log;
        TestImporter importer(L"M", settingsInFolder(), overBlackAndWhite());
        EXPECT_FALSE(importer.collectResources(*material, nullptr));
        EXPECT_EQ(log.text(),
                  "error|Cannot open settings file " + (folder / "translucency.sphere.settings").string() + "\n");
        EXPECT_FALSE(importer.previewImageSize());
    }
    {
        // Twice the width would not fit an int.
        writeSettings(quickFit + "preview.image-width = 1500000000\n");
        KELMIRO::import::testing::ImporterLogCapture log;
        TestImporter importer(L"M", settingsInFolder(), overBlackAndWhite());
        // Twice 1500000000 is 3000000000, above the 2147483647 that a 32-bit int can hold. The
        // import stops with an error and no preview size is set.
        EXPECT_FALSE(importer.collectResources(*material, nullptr));
        EXPECT_NE(log.text().find("error|preview.image-width 1500000000 in settings file "), std::string::npos)
            << log.text();
        EXPECT_NE(log.text().find("is too large"), std::string::npos) << log.text();
        EXPECT_FALSE(importer.previewImageSize());
    }
    {
        // A negative width leaves the preview size to the default.
        writeSettings("preview.image-width = -1\nrefine.metric = nonsense\n");
        KELMIRO::import::testing::ImporterLogCapture log;
        TestImporter importer(L"M", settingsInFolder(), overBlackAndWhite());
        EXPECT_FALSE(importer.collectResources(*material, nullptr));
        // The metric error is the whole log, so the negative width is not reported as a problem of
        // its own.
        EXPECT_EQ(log.text(), "error|Unsupported metric: nonsense\n");
        EXPECT_FALSE(importer.previewImageSize());
    }
    {
        // The option parser's own errors leave the import.
        writeSettings("no-such-key = 1\n");
        TestImporter importer(L"M", settingsInFolder(), overBlackAndWhite());
        // Callers have to expect both outcomes: a false return for the problems above and an
        // exception for an unknown key.
        EXPECT_THROW(importer.collectResources(*material, nullptr), boost::program_options::error);
    }
}

// Adds nothing to the fixture, but gives the test a suite name of its own by which it can be
// selected.
class ConfigDirInAnyLocale : public SettingsFileTest
{
};

// The settings file is found in a folder named from the table under any
// locale. A setting is wide text, so the name that is not UTF-8 cannot be
// given as one.
TEST_F(ConfigDirInAnyLocale, SettingsFileInAFolderNamedBeyondAscii)
{
    const boost::filesystem::path parent = folder;
    for (const auto& name : vk::testing::namesOnDisk) {
        if (name.wide.empty())
            continue;
        SCOPED_TRACE(name.label);
        // The folder is created from the raw bytes, while settingsInFolder passes it on as wide
        // text. The importer must therefore convert the name back to the same bytes to find the
        // file.
        folder = parent / name.bytes;
        boost::filesystem::create_directories(folder);
        writeSettings(quickFit + "preview.image-width = 60\n");
        auto importer = std::make_shared<TestImporter>(L"M", settingsInFolder(), overBlackAndWhite());
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        ASSERT_TRUE(importer->collectResources(*material, nullptr)) << log.text();
        EXPECT_EQ(importer->previewImageSize(), (std::make_pair(120, 120)));
    }
    folder = parent;
}

// The metadata can be filled without a fit: collectResources is never called on this importer.
TEST(DizaravVolumetricImporter, MaterialClassIsTranslucent)
{
    const auto shipped
        = KELMIRO::utils::findFileInSearchFolders({"Data/Ymf/Definitions"}, "VemkoMetaDataDefinitions.xml");
    ASSERT_FALSE(shipped.empty());
    KELMIRO::YmfXmlMetaDataDefinition definitions;
    ASSERT_TRUE(definitions.readFile(shipped));
    MetaDataImportHandler handler(definitions);
    DizaravVolumetricImporter importer(L"M", backedSettings(), overBlackAndWhite());
    EXPECT_TRUE(importer.fillMetaData(*handler.entry(), handler));
    // The handler was built on these definitions, so the value it set is looked up in their
    // document. std::get throws if the stored value is not wide text.
    auto* node = definitions.document->getRoot()->findByPath("com.vemko/ProcessingOptions");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(std::get<std::wstring>(node->getValue(L"ProcessingMaterialClass")), L"Translucent");
}

} // namespace dizarav_volumetric_importer_test
