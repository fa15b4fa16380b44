#include "postprocessing/detail/YmfFileCreation.h"

#include "basics/Utf8ToWString.h"
#include "basics/YmfException.h"
#include "ymf/core/YmfFile.h"

#include <system_error>

namespace Libraries::Devices::Postprocessing::detail {

std::wstring importFailureDetails(const std::wstring& what, const ymf::YmfFile& file,
                                  const boost::filesystem::path& path)
{
    const auto& failure = file.openFailure();
    if (!failure)
        return what;
    // The writer's own text names the file, and says what the system's
    // reason does not: where it looked for room.
    if (!failure->writerText.empty())
        return what.empty() ? failure->writerText : what + L": " + failure->writerText;
    using Basics::Exceptions::YmfException;
    std::wstring text = YmfException(Basics::Exceptions::YmfExceptionCode::FileNotCreated, path, {}, {}, {}).message();
    const std::string reason = failure->error != 0 ? std::system_category().message(failure->error) : failure->text;
    if (!reason.empty())
        text += L" " + Basics::utf8ToWString(reason) + L".";
    return what.empty() ? text : what + L": " + text;
}

} // namespace Libraries::Devices::Postprocessing::detail
