/*
 * Writes small datasets into a temporary YMF file and reads them back as spectra. Each test
 * creates its nodes through one fixture, and the file must outlive them. The last test runs both
 * readers over the same nodes, because data that suits one may have to be refused by the other.
 */
#include "ymf/resource/StoredSpectra.h"

#include "ymf/nodes/YmfAuxiliaryNodes.h"
#include "ymf/nodes/testing/TemporaryYmfFile.h"

#include <gtest/gtest.h>
#include <hdf5.h>

#include <vector>

namespace {

using ymf::resource::readSpectrumArray;
using ymf::resource::readSpectrumData;

struct SpectrumFile
{
    ymf::YmfBaseNode* node(const std::string& name)
    {
        return file.root().createChild<ymf::YmfSpectrumArrayNode>(name, false);
    }
    void write(ymf::YmfBaseNode* node, const std::string& dataset, const std::vector<float>& values,
               std::vector<hsize_t> dims)
    {
        // The element count comes from dims alone, so values must hold at least the product of
        // dims.
        node->writeDataset(dataset, values.data(), H5T_NATIVE_FLOAT, sizeof(float), int(dims.size()), dims.data());
    }

    ymf::node_testing::TemporaryYmfFile file;
};

std::vector<float> sequence(std::size_t n, float first, float step)
{
    std::vector<float> values(n);
    for (std::size_t i = 0; i < n; ++i)
        values[i] = first + step * float(i);
    return values;
}

TEST(StoredSpectra, ReadsASpectrumOfValuesAndWavelengths)
{
    SpectrumFile f;
    ymf::YmfBaseNode* node = f.node("s");
    const auto values = sequence(31, 0.0f, 0.01f);
    const auto wavelengths = sequence(31, 400.0f, 10.0f);
    f.write(node, "Data", values, {31});
    f.write(node, "Wavelengths", wavelengths, {31});

    EXPECT_EQ(readSpectrumData(node), vk::Spectrum(wavelengths, values));
}

TEST(StoredSpectra, ReadsAnArrayOfSpectraRowByRow)
{
    SpectrumFile f;
    ymf::YmfBaseNode* node = f.node("a");
    // Each element equals its position in the file, so the layout can be read off: (0, 1) is 1,
    // (1, 0) is 36 because a row has 36 wavelengths, and the last is 863. Swapped axes would
    // exchange the first two.
    const auto values = sequence(24 * 36, 0.0f, 1.0f);
    const auto wavelengths = sequence(36, 380.0f, 10.0f);
    f.write(node, "Data", values, {24, 36});
    f.write(node, "Wavelengths", wavelengths, {36});

    const vk::SpectrumArray spectra = readSpectrumArray(node);
    ASSERT_EQ(spectra.spectrumCount(), 24);
    ASSERT_EQ(spectra.wavelengthCount(), 36);
    EXPECT_EQ(spectra.wavelengths()[35], 730.0f);
    EXPECT_EQ(spectra.values()(0, 1), 1.0f);
    EXPECT_EQ(spectra.values()(1, 0), 36.0f);
    EXPECT_EQ(spectra.values()(23, 35), float(24 * 36 - 1));
}

TEST(StoredSpectra, MissingOrMismatchedDataReadAsNoSpectra)
{
    SpectrumFile f;
    ymf::YmfBaseNode* vector = f.node("vector");
    f.write(vector, "Data", {1.0f, 2.0f}, {2});
    f.write(vector, "Wavelengths", {400.0f, 500.0f}, {2});
    ymf::YmfBaseNode* shortWavelengths = f.node("short");
    f.write(shortWavelengths, "Data", {1.0f, 2.0f, 3.0f, 4.0f}, {2, 2});
    f.write(shortWavelengths, "Wavelengths", {400.0f}, {1});
    ymf::YmfBaseNode* empty = f.node("empty");
    // Terabytes declared over chunks that were never written: refused before
    // anything is allocated.
    ymf::YmfBaseNode* forged = f.node("forged");
    // That is 2^40 floats, or 4 TiB. The count still fits a signed 64-bit index, so the range
    // checks let it pass and only the comparison with the stored size refuses it.
    const hsize_t forgedDims[2] = {hsize_t{1} << 20, hsize_t{1} << 20};
    const hsize_t forgedChunk[2] = {16, 1024};
    forged->writeDataset("Data", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 2, forgedDims, forgedChunk);
    f.write(forged, "Wavelengths", {400.0f, 500.0f}, {2});

    struct Case { const ymf::YmfBaseNode* node; bool spectrum; bool array; const char* why; };
    // One-dimensional data is a valid spectrum but has the wrong rank for an array. The short node
    // fails both ways: four values or two columns against one wavelength.
    const Case cases[] = {
        {nullptr, false, false, "no node"},
        {empty, false, false, "no Data"},
        {vector, true, false, "one-dimensional Data"},
        {shortWavelengths, false, false, "fewer wavelengths than values"},
        {forged, false, false, "Data declaring more than the file holds"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(!readSpectrumData(c.node).empty(), c.spectrum) << c.why;
        const vk::SpectrumArray spectra = readSpectrumArray(c.node);
        EXPECT_EQ(spectra.spectrumCount() > 0, c.array) << c.why;
        // A refused array must be empty in both dimensions, not just lack spectra.
        if (!c.array) {
            EXPECT_EQ(spectra.wavelengthCount(), 0) << c.why;
            EXPECT_EQ(spectra.values().size(), 0) << c.why;
        }
    }
}

} // namespace
