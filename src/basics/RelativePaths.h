#pragma once

#include <boost/filesystem/path.hpp>

namespace Libraries::Basics {

// True when a path that a job or a peer gives relative to some folder names
// something inside that folder: it has no root and never climbs above its
// start through "..". Names that fail it must be refused, not resolved.
bool staysInsideFolder(const boost::filesystem::path& relative);

} // namespace Libraries::Basics
