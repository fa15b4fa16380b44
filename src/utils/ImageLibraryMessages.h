#pragma once

#include <string>

namespace KELMIRO::utils {

// Sends what FreeImage and libtiff report into the library log at debug
// level. libtiff otherwise prints every warning and error to standard error,
// among them one "unknown tag" line for each EXIF tag that FreeImage asks a
// TIFF for, and FreeImage drops its own messages. The first call installs
// both libraries' handlers, process-wide; later calls do nothing. The image
// file readers and writers call it before they use FreeImage.
void routeImageLibraryMessages();

// Takes the first error that libtiff reports on this thread while decoding
// pixel data, for as long as it lives: FreeImage's TIFF loader drops those
// and hands over the strip or tile as zeros. Errors about tags (FreeImage
// asks for tags a file lacks) are not taken. Also takes the first warning
// that a strip or tile ended before its rows did, which the fax and JPEG
// decoders report as a warning only, filling the rest. Instances nest.
class TiffDecodeErrors
{
public:
    TiffDecodeErrors() noexcept;
    ~TiffDecodeErrors();
    TiffDecodeErrors(const TiffDecodeErrors&) = delete;
    TiffDecodeErrors& operator=(const TiffDecodeErrors&) = delete;

    // The first error, as the log shows it (module: text); empty where none.
    const std::string& first() const noexcept { return text; }
    // The first warning that the data ended early, as the log shows it.
    const std::string& endedEarly() const noexcept { return endText; }

private:
    friend void takeTiffError(const char*, const std::wstring&);
    friend void takeTiffEndedEarly(const char*, const std::wstring&);
    TiffDecodeErrors* outer;
    std::string text;
    std::string endText;
};

// While it lives, keeps the last message FreeImage reports on this thread
// (a loader's reason for a file it returns no bitmap for), cut and escaped
// as the log shows it. Scopes do not nest: an inner one takes the messages
// until it ends.
class FreeImageMessageCapture
{
public:
    FreeImageMessageCapture();
    ~FreeImageMessageCapture();
    FreeImageMessageCapture(const FreeImageMessageCapture&) = delete;
    FreeImageMessageCapture& operator=(const FreeImageMessageCapture&) = delete;

    // Empty while none came.
    const std::string& lastMessage() const noexcept { return last; }

private:
    std::string last;
    std::string* outer;
};

} // namespace KELMIRO::utils
