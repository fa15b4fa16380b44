#include "utils/ImageLibraryMessages.h"

#include "utils/logging/DisplayText.h"
#include "utils/logging/Logger.h"
#include "vk/base/Utf8.h"

#include <FreeImage.h>
#include <tiffio.h>

#include <boost/log/sources/record_ostream.hpp>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <string>
#include <string_view>

namespace KELMIRO::utils {

void takeTiffError(const char* module, const std::wstring& text);
void takeTiffEndedEarly(const char* module, const std::wstring& text);

namespace {

// The image readers tell a failed allocation from a broken file by errno,
// which the libraries report on their way out of a load.
class ErrnoKeeper
{
public:
    ErrnoKeeper() noexcept : saved(errno) {}
    ~ErrnoKeeper() { errno = saved; }
    ErrnoKeeper(const ErrnoKeeper&) = delete;
    ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

private:
    int saved;
};

// The libraries' texts may carry names and values read from the file.
std::wstring shownLibraryText(std::string_view text)
{
    return escapeControlCharacters(cutForDisplay(vk::fromUtf8OrLatin1(text)));
}

std::wstring formatted(const char* format, va_list arguments)
{
    char buffer[1024];
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    return length < 0 ? std::wstring(L"(unformattable message)") : shownLibraryText(buffer);
}

thread_local TiffDecodeErrors* decodeErrors = nullptr;

// libtiff names the function that failed: the codecs' decoders and the
// reads of strips and tiles that run them, and "JPEGLib" for libjpeg's
// errors, which only decoding a strip or tile meets.
bool isDecodeModule(std::string_view module)
{
    return module.find("Decode") != std::string_view::npos || module == "JPEGLib" || module.starts_with("TIFFFill")
           || module.starts_with("TIFFReadEncoded") || module.starts_with("TIFFReadRaw")
           || module.starts_with("TIFFReadTile") || module.starts_with("TIFFReadScanline")
           || module.starts_with("TIFFReadFromUserBuffer");
}

void logTiffMessage(const char* kind, const char* module, const char* format, va_list arguments)
{
    const ErrnoKeeper keeper;
    // The stream is only evaluated when a sink takes the record, so the
    // message is formatted only then.
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << L"libtiff " << kind << L": " << (module != nullptr ? shownLibraryText(module) + L": " : std::wstring())
        << formatted(format, arguments);
}

// The fax decoders' "Premature EOF at line ..." and libjpeg's "Premature
// end of JPEG file", as libtiff passes it on.
bool saysDataEnded(std::string_view module, std::string_view text)
{
    return isDecodeModule(module) && (text.starts_with("Premature EOF") || text.starts_with("Premature end of JPEG"));
}

void tiffWarning(const char* module, const char* format, va_list arguments)
{
    if (decodeErrors != nullptr && module != nullptr && format != nullptr) {
        va_list copy;
        va_copy(copy, arguments);
        char buffer[1024];
        const int length = std::vsnprintf(buffer, sizeof buffer, format, copy);
        va_end(copy);
        if (length >= 0 && saysDataEnded(module, buffer))
            takeTiffEndedEarly(module, shownLibraryText(buffer));
    }
    logTiffMessage("warning", module, format, arguments);
}

void tiffError(const char* module, const char* format, va_list arguments)
{
    if (decodeErrors != nullptr && module != nullptr && isDecodeModule(module)) {
        va_list copy;
        va_copy(copy, arguments);
        takeTiffError(module, formatted(format, copy));
        va_end(copy);
    }
    logTiffMessage("error", module, format, arguments);
}

thread_local std::string* capturedMessage = nullptr;

void freeImageMessage(FREE_IMAGE_FORMAT format, const char* message)
{
    const ErrnoKeeper keeper;
    // Called inside the loader's own error handling: nothing may leave it.
    if (capturedMessage != nullptr) {
        try {
            *capturedMessage = vk::toUtf8Replacing(shownLibraryText(message != nullptr ? message : ""));
        } catch (const std::bad_alloc&) {
            capturedMessage->clear();
        }
    }
    const char* formatName = format == FIF_UNKNOWN ? nullptr : FreeImage_GetFormatFromFIF(format);
    BOOST_LOG_SEV(KELMIRO::logger(), base::logging::ESeverity::debug)
        << L"FreeImage" << (formatName != nullptr ? L" " + vk::fromUtf8OrLatin1(formatName) : std::wstring())
        << L": " << shownLibraryText(message != nullptr ? message : "");
}

struct InstalledHandlers
{
    InstalledHandlers()
    {
        TIFFSetWarningHandler(&tiffWarning);
        TIFFSetErrorHandler(&tiffError);
        FreeImage_SetOutputMessage(&freeImageMessage);
    }
};

} // namespace

void takeTiffError(const char* module, const std::wstring& text)
{
    if (decodeErrors->text.empty())
        decodeErrors->text = vk::toUtf8Replacing(shownLibraryText(module) + L": " + text);
}

void takeTiffEndedEarly(const char* module, const std::wstring& text)
{
    if (decodeErrors->endText.empty())
        decodeErrors->endText = vk::toUtf8Replacing(shownLibraryText(module) + L": " + text);
}

TiffDecodeErrors::TiffDecodeErrors() noexcept : outer(decodeErrors)
{
    decodeErrors = this;
}

TiffDecodeErrors::~TiffDecodeErrors()
{
    decodeErrors = outer;
}

void routeImageLibraryMessages()
{
    static const InstalledHandlers handlers;
}

FreeImageMessageCapture::FreeImageMessageCapture() : outer(capturedMessage)
{
    capturedMessage = &last;
}

FreeImageMessageCapture::~FreeImageMessageCapture()
{
    capturedMessage = outer;
}

} // namespace KELMIRO::utils
