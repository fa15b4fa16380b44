// A whole appearance file as it arrives from outside: opened read-only and
// walked node by node; car-paint flakes are loaded the way the decoders load
// them and every node's metadata is read into a document. Whatever a
// declared size says, a reader refuses it or reads what the file stores.
// Once the file object is gone, no HDF5 object is left open: the file closes
// with every object in it, and a file left open on some error path would
// otherwise be closed silently by the library at exit.

#include "ScratchFolder.h"

#include "carpaint/carpaint/CarPaintBTF.h"
#include "metadata/YmfDocument.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/nodes/YmfDataRepresentationNodes.h"

#include <hdf5.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>

namespace {

void readNode(ymf::YmfBaseNode* node)
{
    if (auto* flakes = dynamic_cast<ymf::YmfCarpaintFlakesNode*>(node)) {
        KELMIRO::carpaint::CarPaintBTF btf;
        try {
            btf.readFromYmf(flakes);
        } catch (const std::bad_alloc&) {
            // Declared sizes are checked against the stored ones first.
            throw;
        } catch (const std::exception&) {
            // A corrupt node ends with the reader's error.
        }
    }
    try {
        const ymf::YmfDocument document(node, nullptr, false);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
    }
}

} // namespace

// Every process of a run writes its inputs below the run's own root.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Fuzzing::holdScratchRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // HDF5 opens files by name: the input goes to a file of this process.
    static const std::filesystem::path path = Fuzzing::scratchFolder() / "input.ymf";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        ymf::YmfFile file(path.wstring(), false, true, false);
        if (file.isOpen() && file.getRoot() != nullptr) {
            // Bounded, so that a file of many nodes stays one quick input.
            int visited = 0;
            for (ymf::YmfBaseNode* node = file.getRoot(); node != nullptr && visited < 256;
                 node = node->nextInTree(false), ++visited)
                readNode(node);
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // A file whose structure cannot be walked ends with an error.
    }
    const ssize_t leftOpen = H5Fget_obj_count(H5F_OBJ_ALL, H5F_OBJ_ALL);
    if (leftOpen != 0) {
        std::fprintf(stderr, "Ymf file: %zd HDF5 object(s) left open after the file object was destroyed\n",
                     leftOpen);
        std::abort();
    }
    std::filesystem::remove(path);
    return 0;
}
