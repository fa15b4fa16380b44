#pragma once

#include "vk/base/testing/ChildProcess.h"

#include <boost/filesystem/operations.hpp>

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace vk::testing {

// Runs `body` as runInChildProcess does, in a child whose working directory
// has been removed (as when the folder a program was started in is deleted
// while it runs); the test's own working directory stays as it is. Exits 3
// when the folder cannot be set up.
inline ChildOutcome runWithoutWorkingFolder(const std::function<std::string()>& body)
{
    return runInChildProcess([&body]() -> std::string {
        std::string folder = (boost::filesystem::temp_directory_path() / "kelmiro-cwd-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr || ::chdir(folder.c_str()) != 0 || ::rmdir(folder.c_str()) != 0)
            std::_Exit(3);
        return body();
    });
}

} // namespace vk::testing
