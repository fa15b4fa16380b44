#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

namespace ymf {
class YmfFile;
}

namespace Libraries::Devices::Postprocessing::detail {

// The details of a step whose import into `file` at `path` failed: `what`
// and, when the file could not be created, which one and the system's
// reason, or the whole-file writer's own text where it says more. The file logs why only to the format's log, which a job's log
// does not show.
std::wstring importFailureDetails(const std::wstring& what, const ymf::YmfFile& file,
                                  const boost::filesystem::path& path);

} // namespace Libraries::Devices::Postprocessing::detail
