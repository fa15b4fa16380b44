/*
 * Answers version queries from constants, after checking that the name leads to the running
 * program itself. A name that leads elsewhere gets the zero version.
 */
#include "basics/FileVersion.h"

#include "basics/PathForms.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/filesystem/operations.hpp>
#include <boost/format.hpp>

#include <algorithm>
#include <locale>

namespace Libraries::Basics {

std::wstring FileVersion::toString() const
{
    if (!text.empty())
        return text;
    // The classic locale keeps digit grouping out, so 28415 cannot become "28,415".
    return (boost::wformat(L"%d.%d.%d.%d", std::locale::classic()) % major % minor % build % revision).str();
}

FileVersion readFileVersion(std::wstring fileName)
{
    std::erase(fileName, L'"');
    const boost::filesystem::path program = detail::modulePath();
    const boost::filesystem::path file = fileName.empty() ? program : vk::utf8BoostPath(fileName);

    // equivalent() compares the files, not the spelling of their paths; with an error code it
    // reports a failure instead of throwing.
    boost::system::error_code error;
    if (program.empty() || !boost::filesystem::equivalent(file, program, error) || error)
        return {};

    FileVersion version;
    version.major = 2023;
    version.minor = 2;
    version.build = 28415;
    version.text = buildVersionText;
    return version;
}

} // namespace Libraries::Basics
