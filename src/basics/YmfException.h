#pragma once

#include "basics/UserException.h"

#include <boost/filesystem/path.hpp>

#include <cstdint>
#include <string>

namespace Libraries::Basics::Exceptions {

enum class YmfExceptionCode : std::int32_t
{
    InvalidFile = 0,
    FileNotCreated = 1,
    FormatNotSupported = 2,
    VersionNotEditable = 3,
    MaterialNotFound = 4,
    NoRepresentation = 5,
    MaterialNameExists = 6,
    MaterialNotAdded = 7,
    MaterialNotRenamed = 8,
    MaterialNotRemoved = 9,
    PreviewNotCreated = 10,
    MeasurementNotAdded = 11,
    MeasurementNotModified = 12,
    MeasurementNotRemoved = 13,
};

// An appearance file that cannot be opened or edited. Callers pass empty
// texts for the arguments their code does not use. Arguments longer than
// KELMIRO::utils::defaultDisplayLength are shown cut in the message; the
// accessors keep them whole.
class YmfException : public UserException<YmfExceptionCode>
{
public:
    YmfException(YmfExceptionCode code, const boost::filesystem::path& file, const std::wstring& materialName,
                 const std::wstring& secondName, const std::wstring& version);

    const boost::filesystem::path& file() const noexcept { return file_; }
    const std::wstring& materialName() const noexcept { return materialName_; }
    // The new name of a rename.
    const std::wstring& secondName() const noexcept { return secondName_; }
    // The file-format version as text.
    const std::wstring& version() const noexcept { return version_; }

private:
    boost::filesystem::path file_;
    std::wstring materialName_;
    std::wstring secondName_;
    std::wstring version_;
};

} // namespace Libraries::Basics::Exceptions
