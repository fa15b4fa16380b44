#pragma once

#include <boost/filesystem/path.hpp>

namespace KELMIRO::import {

// `target` relative to `base`, a relative one made absolute against the
// current directory (absolute ones need none): lexical, so no link is resolved and nothing needs to exist;
// elements compare exactly.
boost::filesystem::path relativePath(const boost::filesystem::path& base, const boost::filesystem::path& target);

} // namespace KELMIRO::import
