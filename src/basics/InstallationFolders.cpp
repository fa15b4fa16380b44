#include "basics/InstallationFolders.h"

#include "basics/FileVersion.h"
#include "basics/PathForms.h"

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
        const QVariant property = application->property("DataRootPath");
        if (property.isValid() && property.canConvert<QString>())
            return detail::canonicalPath(property.toString().toStdWString());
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
    return detail::modulePath().stem().generic_wstring();
}

std::wstring applicationVersion()
{
    if (QCoreApplication::instance() != nullptr)
        return QCoreApplication::applicationVersion().toStdWString();
    return readFileVersion(detail::modulePath().generic_wstring()).toString();
}

} // namespace Libraries::Basics
