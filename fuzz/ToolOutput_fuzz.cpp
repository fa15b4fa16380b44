// What an external tool writes to its standard output, cut into lines and
// decoded as the process runner does and read by a step's line handler. Each
// line must end up either applied as progress and action text or logged
// verbatim, never both and never dropped.

#include "postprocessing/ProcessRunner.h"
#include "postprocessing/ToolOutputLineHandler.h"
#include "utils/Progress.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

namespace {

class RecordingProgress final : public KELMIRO::utils::Progress
{
public:
    void setProgress(double) const override { ++progressCount; }
    void setActionText(const std::wstring&) const override { ++actionTextCount; }
    void log(const std::wstring& text) const override
    {
        ++logCount;
        lastLog = text;
    }

    mutable int progressCount = 0;
    mutable int actionTextCount = 0;
    mutable int logCount = 0;
    mutable std::wstring lastLog;
};

[[noreturn]] void fail(const char* what)
{
    std::cerr << "tool output line: " << what << "\n";
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view output(reinterpret_cast<const char*>(data), size);
    RecordingProgress progress;
    Libraries::Devices::Postprocessing::ToolOutputLineHandler handler(progress);

    std::size_t begin = 0;
    while (begin < output.size()) {
        // A line keeps its line feed, as the process hands it over; the last
        // one may have none.
        const std::size_t feed = output.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? output.size() : feed + 1;
        const std::wstring line =
            Libraries::Control::Processes::outputLineText(output.substr(begin, end - begin));
        begin = end;

        const int logsBefore = progress.logCount;
        const int progressBefore = progress.progressCount;
        const int textsBefore = progress.actionTextCount;
        handler.handleLine(line);
        const int logged = progress.logCount - logsBefore;
        const int applied = progress.progressCount - progressBefore;
        const int texts = progress.actionTextCount - textsBefore;
        if (logged == 1) {
            if (applied != 0 || texts != 0)
                fail("logged and applied");
            if (progress.lastLog != line)
                fail("not logged verbatim");
        } else if (logged != 0 || applied != 1 || texts != 1) {
            fail("neither logged once nor applied once");
        } else if (!handler.isProgressLine(line)) {
            fail("applied although it is no progress line");
        }
    }
    return 0;
}
