/*
 * Turns a code, up to two paths and an optional system error into one finished message at
 * construction. A code with a table entry gives a sentence, followed by the error's text if there
 * is one. Without a code the error supplies the whole message, including its own paths. What
 * remains gets a numbered fallback text.
 */
#include "basics/FilesystemException.h"

#include "basics/Utf8ToWString.h"
#include "utils/logging/DisplayText.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/format.hpp>

#include <locale>

namespace Libraries::Basics::Exceptions {
namespace {

// Null means that the code has no sentence of its own, and buildMessage() then goes on to its
// other forms. The number of %s places must match the paths fed in there: two for code 7, one for
// the others.
const wchar_t* tableText(FilesystemExceptionCode code)
{
    switch (static_cast<int>(code)) {
    case 1: return L"The file \"%s\" was not found.";
    case 2: return L"The folder \"%s\" was not found.";
    case 3: return L"The file or folder \"%s\" was not found.";
    case 4: return L"The file \"%s\" is write protected.";
    case 5: return L"The file \"%s\" could not be read.";
    case 6: return L"The file \"%s\" could not be written.";
    case 7: return L"The file \"%s\" could not be copied to \"%s\".";
    case 8: return L"The file \"%s\" could not be deleted.";
    case 9: return L"The file or folder \"%s\" could not be deleted.";
    case 10: return L"The folder \"%s\" could not be created.";
    case 11: return L"Cannot write to the folder \"%s\".";
    case 12: return L"No unique filename found for \"%s\".";
    case 13: return L"The file \"%s\" is in use by another program.";
    case 14: return L"The file \"%s\" changed while it was read.";
    default: return nullptr;
    }
}

// Takes the text of the error code alone; what() of the error could add the operation and the
// paths.
std::wstring errorText(const boost::filesystem::filesystem_error& error)
{
    return utf8ToWString(error.code().message());
}

// Paths often come with a job; the message shows a bounded part of them. A
// name that is not UTF-8 is shown escaped: building the message must not fail.
std::wstring shownPath(const boost::filesystem::path& path)
{
    return KELMIRO::utils::cutForDisplay(vk::displayPath(path));
}

} // namespace

FilesystemException::FilesystemException(FilesystemExceptionCode code, const boost::filesystem::path& path,
                                         const boost::filesystem::filesystem_error* error)
    : FilesystemException(code, path, boost::filesystem::path(), error)
{
}

FilesystemException::FilesystemException(FilesystemExceptionCode code, const boost::filesystem::path& path,
                                         const boost::filesystem::path& secondPath,
                                         const boost::filesystem::filesystem_error* error)
    : UserException(code)
    , path_(path)
    , secondPath_(secondPath)
{
    // Copies the caller's error, which may be a local that ends before this exception does.
    if (error != nullptr)
        error_ = std::make_shared<const boost::filesystem::filesystem_error>(*error);
    // Must come last, since it reads both paths and the error.
    buildMessage();
}

void FilesystemException::buildMessage()
{
    const std::locale classic = std::locale::classic();
    const wchar_t* text = tableText(code());

    if (text != nullptr) {
        boost::wformat tableMessage(text, classic);
        tableMessage % shownPath(path_);
        // boost::format throws when it gets more or fewer arguments than places, so the second
        // path goes in for this code alone.
        if (code() == FilesystemExceptionCode::FileNotCopied)
            tableMessage % shownPath(secondPath_);
        const std::wstring message = tableMessage.str();
        if (!error_) {
            setMessage(message);
            return;
        }
        // The finished sentence is passed as an argument, so a '%' in a path is not read as a
        // format directive.
        setMessage((boost::wformat(L"%s %s.", classic) % message % errorText(*error_)).str());
        return;
    }

    // The paths shown here are those of the error; path_ does not appear.
    if (code() == FilesystemExceptionCode::None && error_) {
        std::wstring message = errorText(*error_);
        if (!error_->path1().empty())
            message += L": \"" + shownPath(error_->path1()) + L"\"";
        if (!error_->path2().empty())
            message += L", \"" + shownPath(error_->path2()) + L"\"";
        setMessage(std::move(message));
        return;
    }

    // Reached by a number outside the table, such as 15, and by None without an error, which gives
    // "File system exception 0."
    setMessage((boost::wformat(L"File system exception %d.", classic) % static_cast<int>(code())).str());
}

} // namespace Libraries::Basics::Exceptions
