/*
 * Builds the text of a YmfException from a table with one row per code. The constructor stores its
 * arguments, uses the code as index into kMessages, and feeds the row's format string with the
 * arguments the row lists, in that order. A code outside the table gets a generic numbered text
 * instead.
 */
#include "basics/YmfException.h"

#include "utils/logging/DisplayText.h"
#include "vk/base/Utf8BoostPath.h"

#include <boost/format.hpp>

#include <array>
#include <locale>
#include <vector>

namespace Libraries::Basics::Exceptions {
namespace {

enum class Argument { File, MaterialName, SecondName, Version };

// The list must hold exactly as many entries as the text has "%s": boost::format throws on a
// surplus argument and, when the string is taken, on a missing one.
struct MessageRow
{
    const wchar_t* text;
    std::vector<Argument> arguments; // in the order they fill "%s"
};

using enum Argument;

// Indexed by code.
const std::array<MessageRow, 14> kMessages = {{
    {L"The file \"%s\" is not a valid Ymf file.", {File}},
    {L"The Ymf file \"%s\" could not be created.", {File}},
    {L"The Ymf format of the file \"%s\" is not supported any more.", {File}},
    {L"The Ymf file \"%s\" has version %s. Editing and other manipulations are only supported for Ymf file "
     L"versions 1.0 and above.",
     {File, Version}},
    {L"Material \"%s\" not found in file \"%s\".", {MaterialName, File}},
    {L"No representation found for material \"%s\" in file \"%s\".", {MaterialName, File}},
    {L"The material name \"%s\" already exists in the file \"%s\".", {MaterialName, File}},
    {L"The material \"%s\" could not be added to the file \"%s\".", {MaterialName, File}},
    {L"The material \"%s\" could not be renamed to \"%s\" in the file \"%s\".", {MaterialName, SecondName, File}},
    {L"The material \"%s\" could not be removed from the file \"%s\".", {MaterialName, File}},
    {L"Preview image for \"%s\" could not be created.", {File}},
    {L"A measurement for material \"%s\" could not be added to the file \"%s\".", {MaterialName, File}},
    {L"A measurement for material \"%s\" could not be modified in file \"%s\".", {MaterialName, File}},
    {L"A measurement for material \"%s\" could not be removed from the file \"%s\".", {MaterialName, File}},
}};

} // namespace

YmfException::YmfException(YmfExceptionCode code, const boost::filesystem::path& file,
                           const std::wstring& materialName, const std::wstring& secondName,
                           const std::wstring& version)
    : UserException(code)
    , file_(file)
    , materialName_(materialName)
    , secondName_(secondName)
    , version_(version)
{
    // An enum with a fixed underlying type can hold values without an enumerator, so the index is
    // checked first. With 14 rows, code 14 is the first refused one and becomes "Ymf exception
    // 14."; the classic locale keeps digit grouping out of the number.
    const int number = static_cast<int>(code);
    if (number < 0 || number >= static_cast<int>(kMessages.size())) {
        setMessage((boost::wformat(L"Ymf exception %d.", std::locale::classic()) % number).str());
        return;
    }

    const MessageRow& row = kMessages[number];
    // File and material names may come with a job; the message shows a
    // bounded part of each.
    using KELMIRO::utils::cutForDisplay;
    boost::wformat message(row.text, std::locale::classic());
    // Code 8 lists MaterialName, SecondName, File, so "Red", "Blue" and the path fill its three
    // places in turn. Only the row's text is parsed as a format; a "%" inside an argument stays
    // plain text.
    for (const Argument argument : row.arguments) {
        switch (argument) {
        case File: message % cutForDisplay(vk::displayPath(file_)); break;
        case MaterialName: message % cutForDisplay(materialName_); break;
        case SecondName: message % cutForDisplay(secondName_); break;
        case Version: message % cutForDisplay(version_); break;
        }
    }
    setMessage(message.str());
}

} // namespace Libraries::Basics::Exceptions
