#pragma once

#include <boost/filesystem/path.hpp>

#include <string>

// Folders and names the program derives from its installation.

namespace Libraries::Basics {

// The canonical folder of the running program file.
boost::filesystem::path applicationFolder();

// The folder below which the program's data files lie: the Qt application's
// "DataRootPath" property when it is set, else the application folder.
boost::filesystem::path dataRootPath();
boost::filesystem::path dataPath(const boost::filesystem::path& relativePath);

// The Qt application's name and version when a Qt application object exists;
// otherwise the program file's stem and its file version.
std::wstring applicationName();
std::wstring applicationVersion();

} // namespace Libraries::Basics
