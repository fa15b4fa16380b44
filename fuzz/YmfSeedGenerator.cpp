// Writes the seeds of the YmfFile fuzz corpus with the node API: small
// well-formed files and the forged ones the readers' tests load. Built only
// on request:
//   cmake --build build --target ymf_seed_generator && build/fuzz/ymf_seed_generator fuzz/corpus

#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"
#include "ymf/nodes/YmfScannerNodes.h"

#include <hdf5.h>

#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Direction = ymf::YmfCarpaintFlakesNode::Direction;

// A new file at the path, written by `fill` and closed.
template <class Fill>
void writeFile(const std::filesystem::path& path, Fill fill)
{
    auto file = std::make_unique<ymf::YmfFile>(path.wstring(), true, false, false);
    if (!file->isOpen() || file->getRoot() == nullptr)
        throw std::runtime_error("cannot create " + path.string());
    fill(*file->getRoot());
    file->close();
}

ymf::YmfCarpaintFlakesNode* smallFlakes(ymf::YmfRegularNode& root)
{
    auto* flakes = root.createChild<ymf::YmfCarpaintFlakesNode>("flakes", false);
    if (flakes == nullptr || !flakes->writeLights({{0.0f, 0.0f, 1.0f}, {0.6f, 0.0f, 0.8f}})
        || !flakes->writeViews({{0.0f, 0.6f, 0.8f}}) || !flakes->createPatches(2, 2, 2, 3, 0))
        throw std::runtime_error("cannot write the flakes");
    const std::vector<std::uint16_t> patches(2 * 2 * 2 * 3, 0x3c00);
    if (!flakes->writePatches(0, 2, patches.data()))
        throw std::runtime_error("cannot write the patches");
    return flakes;
}

// Replaces the attribute by a list of 64 values where the format keeps one:
// integers (1) or variable-length texts ("x").
void forgeListAttribute(hid_t object, const char* name, bool text)
{
    if (H5Aexists(object, name) > 0)
        H5Adelete(object, name);
    const hsize_t count = 64;
    const hid_t space = H5Screate_simple(1, &count, nullptr);
    const hid_t type = H5Tcopy(text ? H5T_C_S1 : H5T_NATIVE_INT32);
    if (text)
        H5Tset_size(type, H5T_VARIABLE);
    const hid_t attribute = H5Acreate2(object, name, type, space, H5P_DEFAULT, H5P_DEFAULT);
    const std::vector<const char*> texts(count, "x");
    const std::vector<std::int32_t> numbers(count, 1);
    const herr_t written = text ? H5Awrite(attribute, type, texts.data()) : H5Awrite(attribute, type, numbers.data());
    H5Aclose(attribute);
    H5Tclose(type);
    H5Sclose(space);
    if (written < 0)
        throw std::runtime_error(std::string("cannot forge ") + name);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: ymf_seed_generator <corpus folder>\n";
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::path(argv[1]) / "YmfFile";
    std::filesystem::create_directories(folder);

    writeFile(folder / "small-flakes", [](ymf::YmfRegularNode& root) { smallFlakes(root); });

    // "Views" declares 2^26 rows in chunks of which none is stored.
    writeFile(folder / "flakes-views-declared-not-stored", [](ymf::YmfRegularNode& root) {
        ymf::YmfCarpaintFlakesNode* flakes = smallFlakes(root);
        flakes->removeDataset("Views");
        const hsize_t dims[2] = {hsize_t{1} << 26, 3};
        const hsize_t chunk[2] = {4096, 3};
        flakes->writeDataset("Views", nullptr, H5T_NATIVE_FLOAT, sizeof(float), 2, dims, chunk);
    });

    writeFile(folder / "camera-colour-matrices", [](ymf::YmfRegularNode& root) {
        auto* camera = root.createChild<ymf::YmfCameraNode>("camera", false);
        if (camera == nullptr || !camera->setColorMatrices({{"sRGB", {1, 0, 0, 0, 1, 0, 0, 0, 1}}})
            || !camera->setRoi(0, 0, 9, 9))
            throw std::runtime_error("cannot write the camera");
    });
    // One-value attributes stored as lists of 64: the version (the open is
    // refused), a node's type name, and a dataset's flags.
    writeFile(folder / "version-major-64-values",
              [](ymf::YmfRegularNode& root) { forgeListAttribute(root.getGroupId(), "ymf.version.major", false); });
    writeFile(folder / "type-name-64-values", [](ymf::YmfRegularNode& root) {
        ymf::YmfBaseNode* node = root.createChild("node", ymf::YmfRegularNode::typeName(), false);
        if (node == nullptr)
            throw std::runtime_error("cannot write the node");
        forgeListAttribute(node->getGroupId(), "ymf.type", true);
    });
    writeFile(folder / "flags-64-values", [](ymf::YmfRegularNode& root) {
        ymf::YmfBaseNode* node = root.createChild("node", ymf::YmfRegularNode::typeName(), false);
        const float values[2] = {0.5f, 1.5f};
        const hsize_t dims[1] = {2};
        if (node == nullptr)
            throw std::runtime_error("cannot write the node");
        node->writeDataset("Values", values, H5T_NATIVE_FLOAT, sizeof(float), 1, dims);
        if (!node->setFlags("Values", 1))
            throw std::runtime_error("cannot write the flags");
        const hid_t dataset = H5Dopen2(node->getGroupId(), "Values", H5P_DEFAULT);
        forgeListAttribute(dataset, "ymf.flags", false);
        H5Dclose(dataset);
    });
    std::cout << "seeds written to " << folder.string() << "\n";
    return 0;
}
