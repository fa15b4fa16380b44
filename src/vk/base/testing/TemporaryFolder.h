#pragma once

// Tests that work with TemporaryFolder's Boost paths use Boost's operations.
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vk::testing {

// Makes a new folder in `parent`, named `prefix` and six random characters,
// and returns its path. mkdtemp creates the folder and never hands out one
// that exists, so no two folders are ever shared: not by test processes
// started at once with one random seed, nor with a folder an earlier process
// or another user left under the same name.
std::string makeFolderIn(const std::filesystem::path& parent, const std::string& prefix);

// A child of a test program often ends by exit or _exit: a death test's
// child, forked or started again from the program's file, never runs the
// destructors of the folders it made. The program's main therefore holds a
// root for its children's folders (ScratchRoot), which the environment
// carries to the children as "<pid of the program>:<root>".
inline constexpr const char* scratchRootVariable = "KELMIRO_TEST_SCRATCH_ROOT";

// The root the test program holds for its children, if any.
std::optional<std::filesystem::path> childrensScratchRoot(pid_t* program = nullptr);

// Where this process makes its temporary folders: in the root of the test
// program whose child it is, else in the system's temporary folder.
std::filesystem::path temporaryFolderParent();

std::string makeTemporaryFolder();

// The root a test program holds for the folders of its children: made
// before the first test, emptied after each test, once its children are
// gone, and removed at the end. A child started again from the program's
// file makes none; it uses its parent's.
//
// The root is emptied and removed through descriptors opened when it was
// made (its own and its folder's), never by its path again: where the
// system's temporary folder lets others rename in it, a link put in the
// root's place must not lead the emptying into the link's target.
class ScratchRoot
{
public:
    enum class Removal
    {
        // When the object goes.
        atExit,
        // Also when this process ends without running its destructors (a
        // fuzzer ends by _Exit or abort on a finding; a fork-mode fuzzer's
        // parent kills its jobs): a watching process removes it then.
        howeverTheProcessEnds,
    };

    explicit ScratchRoot(Removal removal = Removal::atExit);
    ~ScratchRoot();

    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    void empty() const;

private:
    // Not in a forked child, which has the object but not the root.
    bool owns() const;
    // Empties the root and removes its name, if the name still is the root.
    void remove() const noexcept;
    void closeDescriptors() noexcept;
    // A process of its own that waits for the end of a pipe this process
    // holds the only writing end of; the end comes however this process ends.
    void startWatcher();

    std::filesystem::path path_;
    std::string name_;
    int parent_ = -1;
    int folder_ = -1;
    int watched_ = -1;
    dev_t device_ = 0;
    pid_t owner_ = -1;
};

// A new empty folder of this owner alone below the system's temporary
// folder (in a child of a test program, below the program's root for its
// children; or below `parent` where one is given), removed with everything
// in it when the owner goes. `Path` is the path type the test works with:
// boost::filesystem::path or std::filesystem::path.
template <class Path>
class BasicTemporaryFolder
{
public:
    BasicTemporaryFolder();
    explicit BasicTemporaryFolder(const std::filesystem::path& parent);
    ~BasicTemporaryFolder();

    BasicTemporaryFolder(const BasicTemporaryFolder&) = delete;
    BasicTemporaryFolder& operator=(const BasicTemporaryFolder&) = delete;

    const Path& path() const { return path_; }

    // Creates the file (and its missing folders) holding `content`.
    Path writeFile(const Path& relative, const std::string& content = "x") const;

    Path makeFolder(const Path& relative) const;

private:
    Path path_;
};

extern template class BasicTemporaryFolder<boost::filesystem::path>;
extern template class BasicTemporaryFolder<std::filesystem::path>;

using TemporaryFolder = BasicTemporaryFolder<boost::filesystem::path>;
using StdTemporaryFolder = BasicTemporaryFolder<std::filesystem::path>;

} // namespace vk::testing
