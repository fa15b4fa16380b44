/*
 * Answers come from the Qt application object when there is one and from the program file
 * otherwise; applicationFolder uses the program file alone. Nothing is cached, so a property set
 * later takes effect on the next call.
 */
#include "basics/InstallationFolders.h"

#include "basics/FileVersion.h"
#include "basics/PathForms.h"
#include "vk/base/Utf8BoostPath.h"

#include <QCoreApplication>
#include <QString>
#include <QVariant>

namespace Libraries::Basics {

boost::filesystem::path applicationFolder()
{
    return detail::canonicalPath(detail::modulePath().parent_path());
}

boost::filesystem::path dataRootPath()
{
    if (const QCoreApplication* application = QCoreApplication::instance()) {
        // A property that was never set gives an invalid QVariant. That, or a value with no string
        // form, leads to the application folder.
        const QVariant property = application->property("DataRootPath");
        if (property.isValid() && property.canConvert<QString>())
            return detail::canonicalPath(vk::utf8BoostPath(property.toString().toStdWString()));
    }
    return applicationFolder();
}

boost::filesystem::path dataPath(const boost::filesystem::path& relativePath)
{
    return dataRootPath() / relativePath;
}

std::wstring applicationName()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationName().toStdWString();
    // Only the last extension is dropped: "node.bin" gives "node".
    return vk::displayPath(detail::modulePath().stem());
}

std::wstring applicationVersion()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationVersion().toStdWString();
    return readFileVersion(std::wstring()).toString();
}

} // namespace Libraries::Basics
