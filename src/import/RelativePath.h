#pragma once

#include <boost/filesystem/path.hpp>

namespace KELMIRO::import {

// `target` relative to `base`, both made absolute against the current
// directory: lexical, so no link is resolved and nothing needs to exist;
// elements compare exactly.
boost::filesystem::path relativePath(const boost::filesystem::path& base, const boost::filesystem::path& target);

} // namespace KELMIRO::import
