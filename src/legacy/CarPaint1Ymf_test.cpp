/*
 * Builds car paints as CPAC bytes in memory, decodes them, writes the decoded state into a
 * temporary YMF file and compares what the car paint reader gets back with what went in. TestFile
 * holds the folder and the open YmfFile, while Hdf5 looks at the same path through the plain C
 * API, so an error that writer and reader share can still show. The YmfFile is closed before such
 * a view is opened. The later tests change the state or the stored tree and check which error the
 * writer or the reader reports.
 */
#include "legacy/CarPaint1Ymf.h"

#include "carpaint/carpaint/CarPaintYmf.h"
#include "legacy/btfdecode/CpacFile.h"
#include "legacy/testing/CpacFileWriter.h"
#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "vk/image/Image.h"
#include "ymf/colorspec/ColorSpaces.h"
#include "ymf/colorspec/ColorSpecFactories.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/InterpolationTableStorage.h"
#include "ymf/nodes/YmfCollectionNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfEnumerationNode.h"
#include "ymf/nodes/YmfKelmiroToolNodes.h"
#include "ymf/nodes/YmfMaterialNode.h"
#include "ymf/nodes/YmfRepresentationOperatorNodes.h"
#include "ymf/nodes/YmfSamplerNodes.h"

#include <boost/variant/get.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <H5Dpublic.h>
#include <H5Fpublic.h>
#include <H5Lpublic.h>
#include <H5Ppublic.h>
#include <H5Spublic.h>
#include <H5Tpublic.h>

#include <cstring>
#include <memory>
#include <sstream>

namespace KELMIRO::legacy {
namespace {
// Its own namespace: the area's tests share unity batches.
namespace carpaint1ymf {

using carpaint::CarPaintDecodingState;
using legacy::testing::CpacLayout;
using ::testing::HasSubstr;

const std::string material = "/com.vemko.Materials/M";
const std::string carpaintPath = material + "/com.vemko.Representations/0";
// Operands are numbered within their parent. For a paint with flakes, number 0 under the car paint
// node is the flakes and number 1 the clear coat filter, whose input again has operands 0 and 1.
const std::string operands = "/com.vemko.Operands/";

// Goes through the CPAC reader instead of filling the state by hand, so the tests write states as
// the decoder produces them, light table included.
CarPaintDecodingState fromCpac(const CpacLayout& layout)
{
    legacy::testing::ByteWriter out;
    writeCpac(out, layout);
    std::istringstream stream(out.bytes());
    CarPaintDecodingState state;
    btfdecode::readCpacContainer(stream, state, false, 0, nullptr);
    return state;
}

// A writable file in a temporary folder that tests reopen and inspect with
// plain HDF5.
struct TestFile
{
    // Only this first open overwrites; later calls of open() leave that off and so find what the
    // test has written.
    TestFile() { open(false, true); }

    // Closes the current file first, so one TestFile does not hold the path open twice. Nodes
    // belong to the file they came from, so tests fetch them again through carpaint() after
    // reopening.
    void open(bool readOnly, bool overwrite = false)
    {
        close();
        // The overwrite flag is passed ahead of readOnly here, the reverse of the parameter order
        // of open().
        file = std::make_unique<ymf::YmfFile>(vk::widePath(path()), overwrite, readOnly, false);
        if (!file->isOpen())
            throw std::runtime_error("test file did not open");
    }
    void close()
    {
        // The pointer is null before the first open and after a close, so closing twice does
        // nothing the second time.
        if (file)
            file->close();
        file.reset();
    }
    boost::filesystem::path path() const { return folder.path() / "paint.ymf"; }

    // Looks the node up anew on each call, so the result belongs to the file open now. It is null
    // if the node at the path has another type.
    ymf::YmfCarpaintNode* carpaint() const
    {
        return dynamic_cast<ymf::YmfCarpaintNode*>(file->getRoot()->nodeAtPath(carpaintPath));
    }

    // Declared before the file on purpose: members are destroyed in reverse order, so the file is
    // released before its folder goes.
    vk::testing::TemporaryFolder folder;
    std::unique_ptr<ymf::YmfFile> file;
};

// Plain HDF5 views of the stored tree, independent of the node classes.
struct Hdf5
{
    // A failed open leaves a negative id, which the destructor must not pass to H5Fclose.
    explicit Hdf5(const boost::filesystem::path& path)
        : id(H5Fopen(path.string().c_str(), H5F_ACC_RDONLY, H5P_DEFAULT))
    {
    }
    ~Hdf5()
    {
        if (id >= 0)
            H5Fclose(id);
    }

    // Tests each prefix of the path in turn, for "/a/b" first "/a" and then "/a/b". The search
    // starts at 1 to pass over the leading slash, and once no slash is left the substring is the
    // whole path.
    bool exists(const std::string& path) const
    {
        // Level by level: H5Lexists fails on a missing intermediate group.
        for (std::size_t at = path.find('/', 1);; at = path.find('/', at + 1)) {
            // H5Lexists gives 0 for an absent link and a negative number for an error; both count
            // as missing.
            if (H5Lexists(id, path.substr(0, at).c_str(), H5P_DEFAULT) <= 0)
                return false;
            if (at == std::string::npos)
                return true;
        }
    }

    std::vector<hsize_t> shape(const std::string& path) const
    {
        // A shape that no test expects, so a missing dataset fails the comparison. An empty list
        // would not do, because that is the shape of a scalar.
        if (!exists(path))
            return {99};
        const hid_t set = H5Dopen2(id, path.c_str(), H5P_DEFAULT);
        const hid_t space = H5Dget_space(set);
        std::vector<hsize_t> dims(static_cast<std::size_t>(H5Sget_simple_extent_ndims(space)));
        H5Sget_simple_extent_dims(space, dims.data(), nullptr);
        H5Sclose(space);
        H5Dclose(set);
        return dims;
    }

    // HDF5 converts from the stored type to memType while reading, so memType has to describe T
    // exactly or the buffer size is wrong. A scalar counts as one point and gives one value; a
    // missing dataset gives none.
    template <class T>
    std::vector<T> values(const std::string& path, hid_t memType) const
    {
        if (!exists(path))
            return {};
        const hid_t set = H5Dopen2(id, path.c_str(), H5P_DEFAULT);
        const hid_t space = H5Dget_space(set);
        std::vector<T> result(static_cast<std::size_t>(H5Sget_simple_extent_npoints(space)));
        H5Dread(set, memType, H5S_ALL, H5S_ALL, H5P_DEFAULT, result.data());
        H5Sclose(space);
        H5Dclose(set);
        return result;
    }

    hid_t id;
};

// Appends the two-byte elements of the patch blocks to one list. The comparison is then bit for
// bit and does not depend on how the patches are split into blocks.
std::vector<std::uint16_t> patchBits(const carpaint::CarPaintBTF& btf)
{
    std::vector<std::uint16_t> bits;
    for (const auto& patch : btf.patches) {
        const std::size_t at = bits.size();
        bits.resize(at + patch.elementCount());
        std::memcpy(bits.data() + at, static_cast<const void*>(patch.data()), patch.elementCount() * 2);
    }
    return bits;
}

// A failed ASSERT leaves only this helper, not the test that called it. The sizes are compared
// first because the loop indexes both tables.
void expectSameLightTable(const utils::HemisphereLerpLUT& a, const utils::HemisphereLerpLUT& b)
{
    ASSERT_EQ(a.entries.size(), b.entries.size());
    EXPECT_EQ(a.resolution, b.resolution);
    for (std::size_t i = 0; i < a.entries.size(); ++i) {
        EXPECT_EQ(a.entries[i].indices, b.entries[i].indices) << i;
        EXPECT_EQ(a.entries[i].weights, b.entries[i].weights) << i;
    }
}

// Everything the representation stores, compared with the CPAC's state.
void expectSameCarPaint(const CarPaintDecodingState& read, const CarPaintDecodingState& written)
{
    // Floats are compared exactly throughout, since storing and reading back must not round them.
    EXPECT_EQ(read.brdf.model, written.brdf.model);
    EXPECT_EQ(read.brdf.binderIOR, written.brdf.binderIOR);
    EXPECT_EQ(read.brdf.diffuse, written.brdf.diffuse);
    // Has to stop here on a mismatch, as the loop reads lobes up to the written count.
    ASSERT_EQ(read.brdf.lobeCount, written.brdf.lobeCount);
    for (int i = 0; i < written.brdf.lobeCount; ++i) {
        EXPECT_EQ(read.brdf.lobes[i].weight, written.brdf.lobes[i].weight);
        EXPECT_EQ(read.brdf.lobes[i].roughness, written.brdf.lobes[i].roughness);
        EXPECT_EQ(read.brdf.lobes[i].f0, written.brdf.lobes[i].f0);
    }
    const auto& a = read.colorTable;
    const auto& b = written.colorTable;
    // The writer refuses the other form of the table, so whatever is read back must be a grid.
    EXPECT_TRUE(a.isGrid);
    EXPECT_EQ(std::tie(a.nThetaH, a.nThetaD, a.nPhiD, a.nThetaDxPhiD, a.channels),
              std::tie(b.nThetaH, b.nThetaD, b.nPhiD, b.nThetaDxPhiD, b.channels));
    EXPECT_EQ(a.values, b.values);

    const auto& f = read.btf;
    const auto& g = written.btf;
    EXPECT_EQ(f.viewDirs, g.viewDirs);
    EXPECT_EQ(f.lightDirs, g.lightDirs);
    EXPECT_EQ(std::tie(f.patchWidth, f.patchHeight, f.channels, f.synthCols, f.synthRows, f.synthWidth,
                       f.synthHeight),
              std::tie(g.patchWidth, g.patchHeight, g.channels, g.synthCols, g.synthRows, g.synthWidth,
                       g.synthHeight));
    EXPECT_EQ(patchBits(f), patchBits(g));
    ASSERT_EQ(f.synthMaps.size(), g.synthMaps.size());
    for (std::size_t k = 0; k < g.synthMaps.size(); ++k) {
        EXPECT_EQ(f.synthMaps[k].width, g.synthMaps[k].width) << k;
        EXPECT_EQ(f.synthMaps[k].height, g.synthMaps[k].height) << k;
        EXPECT_EQ(f.synthMaps[k].patches, g.synthMaps[k].patches) << k;
    }
    expectSameLightTable(f.lightLUT, g.lightLUT);
}

// A function and not a constant, so the colour spec is built when a test asks for it and not
// during static initialisation.
const auto sRGB = [] { return ymf::resource::makeColorSpecFromColorSpace(ymf::resource::colorSpaceSRGB_E(), false, "sRGB,E"); };

// Reopens the file before reading, so the values come from what was stored and not from nodes
// still in memory. The file stays open afterwards, and callers go on using test.carpaint().
// Passing false for readOnly lets the reader add to the file.
CarPaintDecodingState readBack(TestFile& test, carpaint::CarPaintBase& base, bool readOnly = true)
{
    test.open(readOnly);
    CarPaintDecodingState state;
    carpaint::readCarPaintRepresentation(base, test.carpaint(), false, state, sRGB());
    return state;
}

// One CPAC paint description with its compression word, followed by what decoding and writing it
// must give: the model number, the compression flag and the model name in the file.
struct ModelCase
{
    std::string brdfText;
    // In the cases below, 0 goes with solid-angle compression and 4 without it.
    std::uint32_t compression;
    int model;
    bool solidAngleCompression;
    std::string brdfModel;
};

TEST(CarPaint1Ymf, CpacCarPaintTravelsThroughYmfUnchanged)
{
    // The first list ends in two lobes of three numbers each; the second, 2, 0.3, 0.05, is looked
    // up below as Lobes/1. The last list has 24 values, which fill the stored table shape of 2 x 2
    // x 2 x 3.
    const std::string lobesAndTable = "\n3,(1.5,0.2,1,0.1,0.04,2,0.3,0.05),(-1,2,2,2),"
                                      "(1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24)";
    const ModelCase cases[] = {
        {"CARPAINT(2" + lobesAndTable, 4, 0, false, "CookTorrance_FSchlick"},
        // Solid-angle compression: the steep view gets fewer synthesis rows.
        {"M.TESK.V2(2" + lobesAndTable, 0, 1, true, "CookTorrance_FSchlick"},
        {"M.ORMUND.V1(2" + lobesAndTable, 4, 2, false, "CpaOrmund"},
    };
    for (const ModelCase& c : cases) {
        SCOPED_TRACE(c.brdfText.substr(0, 12));
        CpacLayout layout;
        layout.brdfText = c.brdfText;
        layout.compression = c.compression;
        // This is the steep view: with solid-angle compression its maps have fewer rows than those
        // of the other views, so the map length cannot be had from a single row count.
        layout.views.push_back({0.9f, 0.5f});
        layout.patchCount = 1200; // more than one block of patches
        const CarPaintDecodingState written = fromCpac(layout);
        // Checks the decoder's part first, so that a failure further down points to the writer or
        // the reader.
        ASSERT_EQ(written.brdf.model, c.model);
        ASSERT_EQ(written.btf.solidAngleCompression, c.solidAngleCompression);

        TestFile test;
        ymf::YmfCarpaintNode* node = writeCarPaint1ToYmf(test.file.get(), written, "M", false, nullptr);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->getPath(), carpaintPath);
        // Closing completes the file on disk before plain HDF5 looks at it.
        test.close();

        {
            // The enclosing block ends the life of this handle before readBack opens the same path
            // again.
            Hdf5 raw(test.path());
            const std::string filter = carpaintPath + operands + "1";
            const std::string flakes = carpaintPath + operands + "0";
            EXPECT_EQ(raw.values<std::uint8_t>(filter + "/UseSolidAngleCompression", H5T_NATIVE_UINT8),
                      std::vector<std::uint8_t>{c.solidAngleCompression ? std::uint8_t{1} : std::uint8_t{0}});
            EXPECT_EQ(raw.shape(filter + "/com.vemko.Input" + operands + "0/Data"),
                      (std::vector<hsize_t>{2, 2, 2, 3}));
            EXPECT_EQ(raw.shape(flakes + "/Patches"), (std::vector<hsize_t>{1200, 2, 2, 3}));
            EXPECT_EQ(raw.values<std::uint32_t>(flakes + "/SynthSize", H5T_NATIVE_UINT32),
                      (std::vector<std::uint32_t>{2, 3}));
            // SynthMap is one flat list. Each pair of view and light adds the width and height of
            // its map and then two patch numbers per row, so a map of 3 rows takes 2 + 2 * 3 = 8
            // entries.
            std::size_t mapLength = 0;
            for (const auto& view : layout.views)
                mapLength += layout.lights.size() * (2 + 2 * legacy::testing::cpacRowsOfView(layout, view));
            EXPECT_EQ(raw.shape(flakes + "/SynthMap"), std::vector<hsize_t>{mapLength});
            EXPECT_TRUE(raw.exists(carpaintPath + "/com.vemko.HemisphereLUTCollection/FlakesLightInterp/Indices"));
            const std::string specular = filter + "/com.vemko.Input" + operands + "1" + operands + "1";
            // For model 2 the second lobe is stored as zeros although the text gives it numbers;
            // the other two models keep the triple.
            EXPECT_EQ(raw.values<float>(material + "/com.vemko.Resources/CarPaint1/Specular/Lobes/1/Data",
                                        H5T_NATIVE_FLOAT),
                      (c.model == 2 ? std::vector<float>{0, 0, 0} : std::vector<float>{2.0f, 0.3f, 0.05f}));
            EXPECT_TRUE(raw.exists(specular + "/Variant"));
        }

        carpaint::CarPaintBase base;
        const CarPaintDecodingState read = readBack(test, base);
        expectSameCarPaint(read, written);
        // Widening char by char is enough because the model names are plain ASCII.
        EXPECT_EQ(ymf::YmfCarpaintNode::readBrdfModel(test.carpaint(), {}).wstring(),
                  std::wstring(c.brdfModel.begin(), c.brdfModel.end()));
        // The counterpart is the test without flakes, where the spacing stays 0.
        EXPECT_GT(base.lightSpacing, 0.0f);
        EXPECT_TRUE(base.colorMatrix.isIdentity(1e-4f)) << base.colorMatrix;
    }
}

// Without a stored BinderIOR the reader falls back to 1.0, and the model follows the BrdfModel
// string in the file: "CpaOrmund" must come back as the first Ormund model.
TEST(CarPaint1Ymf, ClearCoatWithoutIndexAndOrmundModelName)
{
    TestFile test;
    writeCarPaint1ToYmf(test.file.get(), fromCpac(CpacLayout{}), "M", false, nullptr);
    ymf::YmfClearCoatFilterNode* filter = test.carpaint()->getClearCoatFilter(false);
    filter->removeDataset("BinderIOR");
    const std::uint8_t compression = 1;
    // Rank 0 with null dimensions writes a scalar, not an array of one element.
    filter->writeBooleanDataset("UseSolidAngleCompression", &compression, 0, nullptr);
    test.carpaint()->writeString("BrdfModel", L"CpaOrmund");
    test.close();
    carpaint::CarPaintBase base;
    const CarPaintDecodingState state = readBack(test, base);
    EXPECT_EQ(state.brdf.binderIOR, 1.0f);
    EXPECT_EQ(state.brdf.model, carpaint::carPaintModelOrmundV1);
}

// Goes through three states of the file. Opened read-only, the reader builds the missing table in
// memory and leaves the file alone; opened writable, it stores the table as well; after that the
// stored table is used.
TEST(CarPaint1Ymf, MissingLightTableIsAddedInAWritableFileAndReadNextTime)
{
    TestFile test;
    // Building a table needs lights around the vertical.
    CpacLayout layout;
    // The three points form a triangle around (0.5, 0.5).
    layout.lights = {{0.5f, 0.55f}, {0.65f, 0.45f}, {0.35f, 0.45f}};
    const CarPaintDecodingState written = fromCpac(layout);
    writeCarPaint1ToYmf(test.file.get(), written, "M", false, nullptr);
    auto* tables = ymf::getHemisphereLUTs(test.carpaint(), false);
    ASSERT_NE(tables, nullptr);
    // Removes only the table; the collection stays, so the lookups below can ask it for the entry.
    ASSERT_TRUE(tables->removeChild("FlakesLightInterp"));
    test.close();

    carpaint::CarPaintBase base;
    CarPaintDecodingState readOnly = readBack(test, base, true);
    EXPECT_EQ(ymf::getHemisphereLUTs(test.carpaint(), false)->get("FlakesLightInterp"), nullptr);
    EXPECT_FALSE(readOnly.btf.lightLUT.entries.empty());

    // The built table differs from the file's small one in resolution.
    const CarPaintDecodingState built = readBack(test, base, false);
    // The last check of this test depends on this difference: were the two tables alike, a table
    // read from the file could not be told from a rebuilt one.
    ASSERT_NE(built.btf.lightLUT.resolution, written.btf.lightLUT.resolution);
    ASSERT_NE(ymf::getHemisphereLUTs(test.carpaint(), false)->get("FlakesLightInterp"), nullptr);
    test.close();
    // The temporary Hdf5 closes its handle at the end of this statement, before the next line
    // opens the file again.
    EXPECT_TRUE(Hdf5(test.path()).exists(carpaintPath + "/com.vemko.HemisphereLUTCollection/FlakesLightInterp/Lines"));
    expectSameLightTable(readBack(test, base, true).btf.lightLUT, built.btf.lightLUT);

    // A stored table is read, not rebuilt.
    test.open(false);
    // Puts the small table from the CPAC in place of the built one. Getting it back from the next
    // read shows that the reader took the stored entry.
    utils::writeInterpolationTable(written.btf.lightLUT,
                                   ymf::getHemisphereLUTs(test.carpaint(), false)->get("FlakesLightInterp"));
    expectSameLightTable(readBack(test, base, true).btf.lightLUT, written.btf.lightLUT);
}

// A preset value named like a known property, whatever its case, goes to the matching field of the
// base: "hue_rot" sets hueRotation. Other names end up in the state's edits under the name they
// have in the file.
TEST(CarPaint1Ymf, PresetEditsAreReadByNameWithoutCase)
{
    TestFile test;
    writeCarPaint1ToYmf(test.file.get(), fromCpac(CpacLayout{}), "M", false, nullptr);
    ymf::YmfPresetCollectionNode* presets = ymf::getMaterialPresets(test.carpaint(), true);
    ASSERT_NE(presets, nullptr);
    // The reader takes its values from the preset named here, so the name must match the one
    // created next.
    presets->writeNarrowString("DefaultPreset", "P");
    ymf::YmfPresetNode* preset = presets->create("P", false);
    ASSERT_NE(preset, nullptr);
    const float hue = 30.0f;
    const float scales[2] = {0.5f, 0.25f};
    const hsize_t two[1] = {2};
    preset->writeDataset("hue_rot", &hue, H5T_NATIVE_FLOAT, sizeof(float), 0, nullptr);
    preset->writeDataset("Other", scales, H5T_NATIVE_FLOAT, sizeof(float), 1, two);
    test.close();

    carpaint::CarPaintBase base;
    // Opened writable because the test goes on changing the preset in the same file.
    const CarPaintDecodingState state = readBack(test, base, false);
    EXPECT_EQ(base.hueRotation, 30.0f);
    EXPECT_EQ(boost::get<std::vector<float>>(state.edits.at("Other")), (std::vector<float>{0.5f, 0.25f}));

    // The earlier pointer came from the file that has since been closed, so the preset is looked
    // up again.
    preset = ymf::getMaterialPresets(test.carpaint(), false)->get("P");
    const std::int32_t integerHue = 30;
    // An integer is not converted to the float that the hue needs. The variant access throws
    // boost::bad_get, which is not a std::runtime_error, so a handler for the latter would miss
    // it.
    preset->writeDataset("Hue_Rot", &integerHue, H5T_NATIVE_INT32, sizeof(std::int32_t), 0, nullptr);
    CarPaintDecodingState failing;
    EXPECT_THROW(carpaint::readCarPaintRepresentation(base, test.carpaint(), false, failing, sRGB()),
                 boost::bad_get);

    // Preset values by shape and kind.
    const std::int32_t ints[2] = {1, 2};
    const float grid[4] = {1, 2, 3, 4};
    const hsize_t square[2] = {2, 2};
    preset->writeDataset("Ints", ints, H5T_NATIVE_INT32, sizeof(std::int32_t), 1, two);
    preset->writeDataset("Grid", grid, H5T_NATIVE_FLOAT, sizeof(float), 2, square);
    preset->writeNarrowString("Text", "x");
    VariantType value;
    // The rank picks the kind of result: one dimension gives a vector, a scalar gives a single
    // value. Two dimensions and text scalars are refused, each with its own message.
    carpaint::readPresetProperty(*preset, "Ints", value);
    EXPECT_EQ(boost::get<std::vector<int>>(value), (std::vector<int>{1, 2}));
    carpaint::readPresetProperty(*preset, "Hue_Rot", value);
    EXPECT_EQ(boost::get<int>(value), 30);
    for (const auto& [name, message] : {std::pair<std::string, std::string>{"Grid", "CarpaintBase: property not supported yet"},
                                        {"Text", "CarpaintBase: scalar type not supported yet"}}) {
        try {
            carpaint::readPresetProperty(*preset, name, value);
            // Records the failure without leaving the loop, so the other name is still tried.
            ADD_FAILURE() << name;
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(error.what(), message);
        }
    }
}

// A paint without flakes must leave out the flakes operand and the light table, but still store a
// width and height of zero.
TEST(CarPaint1Ymf, NeutralFlakesWriteNoFlakesAndNoSize)
{
    CarPaintDecodingState state = fromCpac(CpacLayout{});
    state.btf.resetToNoFlakes(3);
    ASSERT_TRUE(state.btf.hasNoFlakes());
    TestFile test;
    writeCarPaint1ToYmf(test.file.get(), state, "M", false, nullptr);
    test.close();
    {
        Hdf5 raw(test.path());
        // With flakes there are operands 0 and 1; without them a single operand is left, so number
        // 1 must be absent.
        EXPECT_FALSE(raw.exists(carpaintPath + operands + "1"));
        EXPECT_FALSE(raw.exists(carpaintPath + "/com.vemko.HemisphereLUTCollection"));
        // A missing dataset would give an empty list, so this also proves that the zero was
        // stored.
        EXPECT_EQ(raw.values<float>(material + "/com.vemko.Resources/CarPaint1/WidthMM", H5T_NATIVE_FLOAT),
                  std::vector<float>{0.0f});
        EXPECT_EQ(raw.values<float>(material + "/com.vemko.Resources/CarPaint1/HeightMM", H5T_NATIVE_FLOAT),
                  std::vector<float>{0.0f});
    }
    carpaint::CarPaintBase base;
    const CarPaintDecodingState read = readBack(test, base);
    EXPECT_TRUE(read.btf.patches.empty());
    EXPECT_EQ(base.lightSpacing, 0.0f);
}

// All steps share one file and depend on their order: the refusals on the empty file come first,
// then the write that succeeds, then those that need an existing material.
TEST(CarPaint1Ymf, WriterRefusals)
{
    const CarPaintDecodingState good = fromCpac(CpacLayout{});
    // Turns the result into text, the error message or "written", so that one comparison covers
    // success and failure. Exceptions of other types pass through and fail the test.
    const auto failure = [](TestFile& test, const CarPaintDecodingState& state, bool replace) -> std::string {
        try {
            writeCarPaint1ToYmf(test.file.get(), state, "M", replace, nullptr);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "written";
    };
    TestFile test;
    CarPaintDecodingState noHeader = fromCpac(CpacLayout{});
    noHeader.xmlHeader.clear();
    EXPECT_EQ(failure(test, noHeader, false), "Cannot save to Ymf without having XML infos");
    CarPaintDecodingState sampled = fromCpac(CpacLayout{});
    sampled.colorTable.isGrid = false;
    EXPECT_THAT(failure(test, sampled, false), HasSubstr("sampled directions"));
    EXPECT_EQ(test.file->getMaterial("M"), nullptr) << "refused before anything is written";

    ASSERT_EQ(failure(test, good, false), "written");
    EXPECT_EQ(failure(test, good, false), "Materialname already exists");
    ASSERT_EQ(failure(test, good, true), "written");
    // Replaced in place: no resources with a numeric prefix beside them.
    ymf::YmfBaseNode* lobes = test.file->getRoot()->nodeAtPath(material + "/com.vemko.Resources/CarPaint1/Specular/Lobes");
    ASSERT_NE(lobes, nullptr);
    // The default paint has a single lobe, so after a second write into the same place "0" must
    // still be the only child.
    EXPECT_EQ(lobes->childNames(), std::vector<std::string>{"0"});

    CarPaintDecodingState spectral = fromCpac(CpacLayout{});
    // Two channels for the 2 x 2 x 2 cells make 16 values, so the table is consistent in itself
    // and only the colour space is left to object to.
    spectral.colorTable.channels = 2;
    spectral.colorTable.values.resize(16);
    EXPECT_EQ(failure(test, spectral, true), "No suitable input color space found in XML");
}

// Spoils the flat list of map sizes and patch numbers in one place at a time. Each case starts
// from the intact copy and overwrites the dataset, so no case sees the damage of the one before.
TEST(CarPaint1Ymf, SynthMapThatDoesNotFitIsRefused)
{
    TestFile test;
    writeCarPaint1ToYmf(test.file.get(), fromCpac(CpacLayout{}), "M", false, nullptr);
    ymf::YmfCarpaintFlakesNode* flakes = test.carpaint()->findFlakes();
    ASSERT_NE(flakes, nullptr);
    std::vector<std::int32_t> map(flakes->datasetSize("SynthMap"));
    ASSERT_TRUE(flakes->readIntData("SynthMap", map.data(), map.size()));
    // Written as signed integers so that the negative patch number reaches the file as it is.
    const auto store = [&](std::vector<std::int32_t> numbers) {
        const hsize_t dims[1] = {numbers.size()};
        flakes->writeDataset("SynthMap", numbers.data(), H5T_NATIVE_INT32, sizeof(std::int32_t), 1, dims);
    };
    // Uses a fresh base and state for each read, so nothing left by a failed one affects the next.
    const auto outcome = [&]() -> std::string {
        carpaint::CarPaintBase base;
        CarPaintDecodingState state;
        try {
            carpaint::readCarPaintRepresentation(base, test.carpaint(), false, state, sRGB());
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "read";
    };
    ASSERT_EQ(outcome(), "read");

    std::vector<std::int32_t> wider = map;
    // Entry 0 is the width of the first map, entry 1 its height, and the patch numbers start at
    // entry 2. A width of 3 instead of 2 moves the point at which each later map begins.
    wider[0] = 3;
    std::vector<std::int32_t> huge = map;
    // Times the width of 2 this makes 2^31, one more than a signed 32-bit integer holds, so a size
    // check done in that type would overflow.
    huge[1] = 1 << 30;
    std::vector<std::int32_t> longer = map;
    // One number too many and one too few: the maps have to use up the list exactly.
    longer.push_back(0);
    std::vector<std::int32_t> shorter(map.begin(), map.end() - 1);
    std::vector<std::int32_t> unknownPatch = map;
    unknownPatch[2] = 3; // three patches: 0 to 2
    std::vector<std::int32_t> negativePatch = map;
    negativePatch[2] = -1;
    for (const auto& numbers : {wider, huge, longer, shorter, unknownPatch, negativePatch}) {
        store(numbers);
        EXPECT_THAT(outcome(), HasSubstr("SynthMap"));
    }

    // Stored as halves: exact up to 2048, beyond that a number may stand
    // for its neighbour.
    const auto storeHalves = [&](std::vector<std::int32_t> numbers) {
        std::vector<std::uint16_t> words;
        // Stores the bit pattern of the half, not the integer value.
        for (std::int32_t n : numbers)
            words.push_back(vk::half(static_cast<float>(n)).bits());
        const hsize_t dims[1] = {words.size()};
        flakes->writeHalfDataset("SynthMap", words.data(), 1, dims);
    };
    storeHalves(map);
    // The numbers of this small map are all exact as halves, so this form of storage is accepted.
    EXPECT_EQ(outcome(), "read");
    // From 2048 on halves are 2 apart, so 2049 has none of its own and a stored 2048 may have been
    // 2049; that is why 2048 is refused too. From 4096 they are 4 apart. 5000 happens to be exact
    // but falls under the same rule.
    for (const std::int32_t number : {2048, 2049, 5000}) {
        std::vector<std::int32_t> beyondHalves = map;
        // These numbers are beyond the three patches as well, yet the message must be the one
        // about halves.
        beyondHalves[2] = number;
        storeHalves(beyondHalves);
        EXPECT_THAT(outcome(), HasSubstr("2048 or above")) << number;
    }
}

// The damage adds up and is not repaired between the steps. Each new fault must therefore be one
// the reader meets before the earlier ones: the lobes are checked last, before them the diffuse
// colour, then the table's shape, and first of all its type. Changing the order of checks in the
// reader changes the messages expected here.
TEST(CarPaint1Ymf, ReaderRefusesIncompleteTrees)
{
    TestFile test;
    writeCarPaint1ToYmf(test.file.get(), fromCpac(CpacLayout{}), "M", false, nullptr);
    const auto outcome = [&]() -> std::string {
        carpaint::CarPaintBase base;
        CarPaintDecodingState state;
        try {
            carpaint::readCarPaintRepresentation(base, test.carpaint(), false, state, sRGB());
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        return "read";
    };
    ymf::YmfCarpaintNode* node = test.carpaint();
    ymf::YmfBaseNode* resources = test.file->getRoot()->nodeAtPath(material + "/com.vemko.Resources/CarPaint1");
    ASSERT_NE(resources, nullptr);
    resources->nodeAtPath("Specular/Lobes/0")->removeDataset("Data");
    EXPECT_EQ(outcome(), "Corrupt SVBRDF Node");
    resources->nodeAtPath("Diffuse/Color")->removeDataset("Data");
    EXPECT_EQ(outcome(), "Diffuse color could not be read.");
    ymf::YmfTabulatedBrdfNode* table = node->getTabulatedBrdf(false);
    // The number of values is right, but as a flat list they lack the four dimensions of the
    // table.
    std::vector<float> values(24);
    const hsize_t flat[1] = {24};
    table->writeDataset("Data", values.data(), H5T_NATIVE_FLOAT, sizeof(float), 1, flat);
    EXPECT_EQ(outcome(), "Corrupt TabulatedBrdf Node");
    table->writeString("Type", L"ThetaFI");
    EXPECT_EQ(outcome(), "Incompatible TabulatedBrdf Node");
}

} // namespace carpaint1ymf
} // namespace
} // namespace KELMIRO::legacy
