#pragma once

#include <boost/filesystem/path.hpp>

// The path forms the access checks and installation folders build on. Code
// above basics reaches them through KELMIRO::utils (utils/Paths.h), which is
// built on them; they live in basics so that basics does not link utils.

namespace Libraries::Basics::detail {

boost::filesystem::path canonicalPath(const boost::filesystem::path& path) noexcept;
boost::filesystem::path absolutePath(const boost::filesystem::path& path);
boost::filesystem::path existingAncestor(const boost::filesystem::path& path);
boost::filesystem::path modulePath();

} // namespace Libraries::Basics::detail
