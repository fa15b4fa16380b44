/*
 * Runs a synthetic car-paint folder through the Tel App import and checks that the fitted flake
 * textures stay finite with the clear coat on and off. The fixture writes the spectra and images
 * in its constructor, so the folder is complete before the import reads it. The test picks the
 * car-paint source out of what the directory importer offers, changes its settings, has it create
 * an importer and runs that into a temporary file. A log capture opened before the run supplies
 * the lines in which the horizon warning is counted.
 */
#include "import/TelAppDirectoryImporter.h"
#include "import/TelvanirCPA2Importer.h"

#include "import/ImporterSettings.h"
#include "import/testing/CarPaintMeasurements.h"

#include "fitting/carpaint/CarPaintEncoder.h"
#include "utils/Progress.h"
#include "utils/logging/testing/LogCapture.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/imageio/ImageWriterOpenEXR.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <locale>
#include <sstream>

namespace telapp_car_paint_horizon_test {

namespace cpt = KELMIRO::fitting::carpaint::testing;
namespace fs = boost::filesystem;
using namespace KELMIRO::import;

// The spots and flake images of the DVT44. Its r75as-15 geometry looks
// along the surface: view on the horizon.
constexpr std::pair<int, int> dvt44Spots[] = {{15, -15}, {15, 15}, {15, 45}, {15, 80},  {45, -15}, {45, 15},
                                              {45, 25},  {45, 45}, {45, 75}, {45, 110}, {75, -15}, {75, 15}};
// Each pair is also in the spot list, so each image has a row of spectra. With light at 75 degrees
// the mirror direction lies 75 degrees on the other side, and an offset of -15 leads further down:
// 75 + 15 = 90, the horizon. For r45as-15 it is only 60.
constexpr std::pair<int, int> dvt44Images[] = {{15, -15}, {15, 15}, {15, 45}, {45, -15}, {45, 15}, {75, -15}};

// {75, -15} gives "r75as-15", the minus sign coming from the number itself. Table rows and image
// files share this name, and the test searches the log for it.
std::string geometryName(const std::pair<int, int>& angles)
{
    return "r" + std::to_string(angles.first) + "as" + std::to_string(angles.second);
}

// A Tel App folder as the instrument leaves it: "spectra.csv" with the
// synthetic paint's spectra and "images_0" with a flake image per image
// geometry.
class TelAppFolder
{
public:
    TelAppFolder()
        : root(temporary.path())
        , folder(root / "Paint H")
    {
        fs::create_directories(folder / "images_0");
        std::ostringstream text;
        // Without this the stream takes the global locale, which could write decimal commas or
        // group digits.
        text.imbue(std::locale::classic());
        text << "Geometry;Info";
        for (int wavelength = 400; wavelength <= 700; wavelength += 10)
            text << ';' << wavelength;
        text << '\n';
        for (const auto& angles : dvt44Spots) {
            float value = cpt::modelValue(cpt::truth(), nullptr, angles.first, angles.second);
            // The paint model has no value on the horizon; the instrument reads a dim one.
            if (!std::isfinite(value))
                value = 0.01f;
            // Runs from -15 / 110, about -0.14, to 1 at the widest angle. Both factors below stay
            // positive over that range; the smallest is 1.2 - 1 = 0.2.
            const float tilt = static_cast<float>(angles.second) / 110.0f;
            text << geometryName(angles) << ";x";
            // Must give as many values as the header has wavelengths: 400 to 700 in steps of 10 is
            // 31.
            for (int i = 0; i <= 30; ++i) {
                const float red = static_cast<float>(i) / 30.0f;
                text << ';' << value * ((1.0f - red) * (1.2f - tilt) + red * (0.5f + tilt));
            }
            text << '\n';
        }
        // The temporary stream closes at the end of the statement, which flushes the table to
        // disk.
        std::ofstream(fs::path(folder / "spectra.csv").string(), std::ios::binary) << text.str();

        std::uint32_t seed = 1;
        for (const auto& angles : dvt44Images) {
            const auto image = cpt::flakeImage(angles.first, angles.second, 480, 360, seed++);
            vk::ImageWriterOpenEXR writer;
            const fs::path file = folder / "images_0" / (geometryName(angles) + ".exr");
            if (!writer.writeImage(image->getValue(), file.string(), vk::ImageFormat::OpenEXR))
                throw std::runtime_error("Cannot write " + file.string() + ": " + writer.errorMessage());
        }
    }
    // Must stay the first member: members are initialised in declaration order, and root and
    // folder take their paths from it.
    const vk::testing::TemporaryFolder temporary;
    const fs::path root;
    const fs::path folder;
};

// An empty patch list also counts as finite, so the test checks hasFlakes() as well.
bool finite(const KELMIRO::cpa2::CarpaintBTF& flakes)
{
    return std::all_of(flakes.patches.begin(), flakes.patches.end(), [](const auto& row) {
        return std::all_of(row.data(), row.data() + row.elementCount(),
                           [](vk::half value) { return std::isfinite(static_cast<float>(value)); });
    });
}

TEST(TelAppCarPaintHorizon, FlakeImageOnTheHorizonIsLeftOutWithOrWithoutTheCoat)
{
    const TelAppFolder data;
    for (const bool coat : {true, false}) {
        TelAppDirectoryImporter telApp;
        std::uint64_t count = 0;
        std::shared_ptr<TelvanirCPA2MaterialSource> source;
        for (const auto& offered : telApp.import(data.folder, &count))
            if (auto carPaint = std::dynamic_pointer_cast<TelvanirCPA2MaterialSource>(offered))
                source = carPaint;
        ASSERT_NE(source, nullptr);
        source->setValue(ImporterSettings::keyClearCoat(), coat);
        // Any size above 0 makes flakes; 64 is well below the smallest nonzero choice of the
        // source, 256.
        source->setValue(ImporterSettings::keyFlakeTextureSize(), std::int32_t(64));
        const auto importer = std::dynamic_pointer_cast<TelvanirCPA2Importer>(source->createImporter());
        ASSERT_NE(importer, nullptr);

        ymf::node_testing::TemporaryYmfFile file;
        const KELMIRO::testing::LogCapture log(KELMIRO::testing::allRecords());
        ASSERT_TRUE(importer->importIntoYmf(file.file(), true, false, KELMIRO::utils::Progress()))
            << (coat ? "coat on: " : "coat off: ") << log.text();

        const auto& flakes = importer->carPaintEncoder().getData().flakes;
        EXPECT_TRUE(flakes.hasFlakes()) << "coat " << coat;
        EXPECT_TRUE(finite(flakes)) << "coat " << coat;
        std::istringstream lines(log.text());
        // Exactly one is expected: the image must not vanish silently, nor be reported twice in a
        // run.
        int warnings = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.starts_with("warning|") && line.find("flake image r75as-15") != std::string::npos)
                ++warnings;
        EXPECT_EQ(warnings, 1) << "coat " << coat << ": " << log.text();
    }
}

} // namespace telapp_car_paint_horizon_test
