/*
 * Creates a symbolic link under a random name beside the resolved node executable and removes it
 * again.
 */
#include "FakeToolLink.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

FakeToolLink::FakeToolLink()
{
    // The node's application folder is that of its resolved executable.
    const auto folder = std::filesystem::canonical(KELMIRO_NODE_PROGRAM).parent_path();
    link = folder / ("e2e-fake-tool-" + boost::uuids::to_string(boost::uuids::random_generator()()));
    std::filesystem::create_symlink(std::filesystem::canonical(KELMIRO_FAKE_EXTERNAL_TOOL), link);
}

FakeToolLink::~FakeToolLink()
{
    // The overload taking an error code keeps a failed removal from throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove(link, ignored);
}
