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
    std::cout << "seeds written to " << folder.string() << "\n";
    return 0;
}
