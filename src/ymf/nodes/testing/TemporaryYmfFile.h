#pragma once

#include "vk/base/Utf8BoostPath.h"
#include "vk/base/testing/TemporaryFolder.h"
#include "ymf/core/YmfFile.h"
#include "ymf/core/YmfRegularNode.h"

#include <memory>
#include <stdexcept>

namespace ymf::node_testing {

// A new writable appearance file in a temporary folder, removed afterwards.
class TemporaryYmfFile
{
public:
    explicit TemporaryYmfFile(bool lazy = false) { reopen(false, lazy, true); }

    YmfFile& file() { return *current; }
    YmfRegularNode& root() { return *current->getRoot(); }

    // Closes the file and opens it again, so that what follows reads what
    // was stored rather than what was kept in memory.
    void reopen(bool readOnly, bool lazy) { reopen(readOnly, lazy, false); }

private:
    void reopen(bool readOnly, bool lazy, bool overwrite)
    {
        if (current)
            current->close();
        current.reset();
        current = std::make_unique<YmfFile>(vk::widePath(folder.path() / "test.ymf"), overwrite, readOnly, lazy);
        if (!current->isOpen() || current->getRoot() == nullptr)
            throw std::runtime_error("test file did not open");
    }

    vk::testing::TemporaryFolder folder;
    std::unique_ptr<YmfFile> current;
};

} // namespace ymf::node_testing
