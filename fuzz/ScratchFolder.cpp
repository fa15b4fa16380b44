#include "ScratchFolder.h"

#include "vk/base/testing/TemporaryFolder.h"

#include <optional>
#include <stdexcept>

namespace Fuzzing {

void holdScratchRoot()
{
    // Jobs of a fork-mode run and workers are started from the program's
    // file with the environment: they find their parent's root and make none.
    static const vk::testing::ScratchRoot root(vk::testing::ScratchRoot::Removal::howeverTheProcessEnds);
}

const std::filesystem::path& scratchFolder()
{
    // Folders of their own, so parallel jobs do not share a file; in the
    // root, so a job killed by its parent leaves nothing once the run ends.
    static const vk::testing::StdTemporaryFolder folder([] {
        holdScratchRoot();
        const std::optional<std::filesystem::path> root = vk::testing::childrensScratchRoot();
        if (!root)
            throw std::runtime_error("the fuzzer run holds no root for scratch folders");
        return *root;
    }());
    return folder.path();
}

} // namespace Fuzzing
