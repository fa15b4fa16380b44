/*
 * Holds the customer's code list and group names and uses them to settle a material's class.
 * parseMaterialCodes turns the list into a map, and materialClassOfName looks a material name up
 * in it, falling back to a fuzzy comparison with the values of groupTranslationTable. When there
 * is an XML description, fillFromCheckedDescription instead converts it into the YMF entry, using
 * the same table and the tag renames, then adjusts the group text or the callback. Apart from the
 * constant list there is no shared state: each call builds its tables anew.
 */
#include "import/VeduMaterialGroups.h"

#include "import/MetaDataImportCallback.h"
#include "metadata/YmfDocNode.h"
#include "metadata/YmfDocValue.h"
#include "utils/LongestCommonSubstring.h"
#include "vk/base/Utf8.h"

#include <boost/log/sources/record_ostream.hpp>

#include <algorithm>
#include <exception>
#include <vector>

namespace KELMIRO::import {

// The final empty line is part of the delivered list.
const std::string_view MaterialCodeList = "AL-;Alu\n"
                                          "ALD;Alu\n"
                                          "VCR;Alu\n"
                                          "BAH;Leatherette\n"
                                          "BAU;Leatherette\n"
                                          "BAV;Leatherette\n"
                                          "BBU;Leatherette\n"
                                          "BCH;Leatherette\n"
                                          "BCW;Leatherette\n"
                                          "BDU;Leatherette\n"
                                          "BDV;Leatherette\n"
                                          "BFE;Leatherette\n"
                                          "BKC;Leatherette\n"
                                          "BKH;Leatherette\n"
                                          "BKN;Leatherette\n"
                                          "BKP;Leatherette\n"
                                          "BKX;Leatherette\n"
                                          "BKZ;Leatherette\n"
                                          "BLX;Leatherette\n"
                                          "BME;Leatherette\n"
                                          "BMF;Leatherette\n"
                                          "BMH;Leatherette\n"
                                          "BMT;Leatherette\n"
                                          "BMV;Leatherette\n"
                                          "BMX;Leatherette\n"
                                          "BPE;Leatherette\n"
                                          "BPF;Leatherette\n"
                                          "BPH;Leatherette\n"
                                          "BPR;Leatherette\n"
                                          "BSK;Leatherette\n"
                                          "BSN;Leatherette\n"
                                          "BSU;Leatherette\n"
                                          "BSV;Leatherette\n"
                                          "BSX;Leatherette\n"
                                          "BVH;Leatherette\n"
                                          "FAM;Leatherette\n"
                                          "FAT;Leatherette\n"
                                          "FAU;Leatherette\n"
                                          "FAV;Leatherette\n"
                                          "FCX;Leatherette\n"
                                          "FDG;Leatherette\n"
                                          "FGV;Leatherette\n"
                                          "FGX;Leatherette\n"
                                          "BBD;Binding\n"
                                          "BBK;Binding\n"
                                          "BKE;Keder\n"
                                          "KKB;Keder\n"
                                          "TBE;Keder\n"
                                          "BVD;Alcantara\n"
                                          "BVZ;Alcantara\n"
                                          "CR-;Chrome\n"
                                          "EZP;Chrome\n"
                                          "SNP;Chrome\n"
                                          "DES;Designmuster\n"
                                          "FDN;Film\n"
                                          "FGH;Film\n"
                                          "FGM;Film\n"
                                          "FGZ;Film\n"
                                          "FKP;Film\n"
                                          "FSB;Film\n"
                                          "FSH;Film\n"
                                          "FSL;Film\n"
                                          "FSW;Film\n"
                                          "HPA;Film\n"
                                          "PCA;Film\n"
                                          "FDY;Plastic\n"
                                          "FGN;Plastic\n"
                                          "FGT;Plastic\n"
                                          "FKL;Plastic\n"
                                          "K--;Plastic\n"
                                          "K08;Plastic\n"
                                          "K09;Plastic\n"
                                          "K11;Plastic\n"
                                          "K1Z;Plastic\n"
                                          "K24;Plastic\n"
                                          "K25;Plastic\n"
                                          "K29;Plastic\n"
                                          "K2G;Plastic\n"
                                          "K2K;Plastic\n"
                                          "K30;Plastic\n"
                                          "K31;Plastic\n"
                                          "K32;Plastic\n"
                                          "K36;Plastic\n"
                                          "K3A;Plastic\n"
                                          "K3D;Plastic\n"
                                          "K3R;Plastic\n"
                                          "K40;Plastic\n"
                                          "K41;Plastic\n"
                                          "K43;Plastic\n"
                                          "K45;Plastic\n"
                                          "K47;Plastic\n"
                                          "K4L;Plastic\n"
                                          "K4T;Plastic\n"
                                          "K50;Plastic\n"
                                          "K55;Plastic\n"
                                          "K56;Plastic\n"
                                          "K57;Plastic\n"
                                          "K63;Plastic\n"
                                          "K64;Plastic\n"
                                          "K69;Plastic\n"
                                          "K77;Plastic\n"
                                          "K85;Plastic\n"
                                          "K8A;Plastic\n"
                                          "K97;Plastic\n"
                                          "K98;Plastic\n"
                                          "K9A;Plastic\n"
                                          "KGH;Plastic\n"
                                          "KHH;Plastic\n"
                                          "KHP;Plastic\n"
                                          "KHU;Plastic\n"
                                          "KHV;Plastic\n"
                                          "KHX;Plastic\n"
                                          "KHY;Plastic\n"
                                          "KJK;Plastic\n"
                                          "KJT;Plastic\n"
                                          "KJV;Plastic\n"
                                          "KU-;Plastic\n"
                                          "L09;Plastic\n"
                                          "L29;Plastic\n"
                                          "L2G;Plastic\n"
                                          "L2K;Plastic\n"
                                          "L30;Plastic\n"
                                          "L31;Plastic\n"
                                          "L36;Plastic\n"
                                          "L3A;Plastic\n"
                                          "L43;Plastic\n"
                                          "L4L;Plastic\n"
                                          "L4T;Plastic\n"
                                          "L64;Plastic\n"
                                          "L9A;Plastic\n"
                                          "PMM;Plastic\n"
                                          "R--;Plastic\n"
                                          "RAL;Plastic\n"
                                          "FGU;Leather\n"
                                          "YBS;Leather\n"
                                          "YCA;Leather\n"
                                          "YCK;Leather\n"
                                          "YCR;Leather\n"
                                          "YCU;Leather\n"
                                          "YDA;Leather\n"
                                          "YDK;Leather\n"
                                          "YDR;Leather\n"
                                          "YDU;Leather\n"
                                          "YEA;Leather\n"
                                          "YEB;Leather\n"
                                          "YEC;Leather\n"
                                          "YEJ;Leather\n"
                                          "YFF;Leather\n"
                                          "YGJ;Leather\n"
                                          "YMT;Leather\n"
                                          "YNS;Leather\n"
                                          "YSA;Leather\n"
                                          "YSF;Leather\n"
                                          "YSC;Leather\n"
                                          "YSH;Leather\n"
                                          "FWT;Rubber\n"
                                          "GU-;Rubber\n"
                                          "VLZ;Rubber\n"
                                          "FVB;Cloth\n"
                                          "FVV;Cloth\n"
                                          "TPA;Cloth\n"
                                          "TPB;Cloth\n"
                                          "TPD;Cloth\n"
                                          "TPG;Cloth\n"
                                          "TPH;Cloth\n"
                                          "TPJ;Cloth\n"
                                          "TPM;Cloth\n"
                                          "TPZ;Cloth\n"
                                          "GKA;Net\n"
                                          "GKB;Net\n"
                                          "N--;Net\n"
                                          "HLK;Wood\n"
                                          "L--;Lacquer\n"
                                          "TBG;Seatbelt\n"
                                          "TBS;Seatbelt\n"
                                          "TGB;Seatbelt\n"
                                          "TGY;Seatbelt\n"
                                          "TBK;Thread\n"
                                          "TGA;Thread\n"
                                          "TGE;Thread\n"
                                          "TGK;Thread\n"
                                          "TGM;Thread\n"
                                          "TGN;Thread\n"
                                          "TGP;Thread\n"
                                          "TGS;Thread\n"
                                          "TGX;Thread\n"
                                          "TBT;Flag\n"
                                          "TDD;Carpet\n"
                                          "TDF;Carpet\n"
                                          "TDJ;Carpet\n"
                                          "TDU;Carpet\n"
                                          "TDV;Carpet\n"
                                          "TFA;Carpet\n"
                                          "TFB;Carpet\n"
                                          "TFC;Carpet\n"
                                          "TFD;Carpet\n"
                                          "TFH;Carpet\n"
                                          "TFV;Carpet\n"
                                          "TTF;Carpet\n"
                                          "TTV;Carpet\n"
                                          "W--;Carpet\n"
                                          "\n";

namespace {

// Cuts at every separator and keeps empty pieces, so the result has one piece more than there are
// separators. "AL-;Alu" gives "AL-" and "Alu"; an empty text gives one empty piece. The pieces
// point into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        // With no separator left, at is npos and substr takes the whole remainder, so the last
        // piece is stored before the loop ends.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos)
            return pieces;
        // Skips the piece and its separator. When the separator was the last character, the text
        // is now empty and the next round adds an empty piece.
        text.remove_prefix(at + 1);
    }
}

// The list is plain ASCII; each byte is one character.
std::wstring widened(std::string_view bytes)
{
    std::wstring wide;
    wide.reserve(bytes.size());
    // Going through unsigned char keeps a byte of 0x80 or above from turning into a negative value
    // where char is signed.
    for (const char c : bytes)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

} // namespace

// Builds the lookup map from "code;class" lines. The result owns its strings, so the list need not
// outlive the call. A code that occurs twice keeps the class of its last line.
MaterialCodeMap parseMaterialCodes(std::string_view list)
{
    MaterialCodeMap codes;
    // The pieces view the caller's list, not the temporary vector's own storage, and the vector
    // itself lives until the loop ends.
    for (const auto line : split(list, '\n')) {
        const auto fields = split(line, ';');
        // Passes over lines without exactly one ";". The list ends with "W--;Carpet" and two line
        // breaks, so its last two pieces are empty and each splits into a single field.
        if (fields.size() != 2)
            continue;
        // Not const, as the same string is rewritten below to form the second key.
        std::wstring code = widened(fields[0]);
        const std::wstring materialClass = widened(fields[1]);
        codes[code] = materialClass;
        if (code.find(L'-') != std::wstring::npos) {
            // All hyphens are replaced at once: "K--" is also entered as "K__", but a mixed form
            // such as "K-_" is not.
            std::replace(code.begin(), code.end(), L'-', L'_');
            codes[code] = materialClass;
        }
    }
    return codes;
}

// Translates the customer's group names, separately for each property: "Seat_Cover_Leather"
// becomes "Leather" as MaterialGroup but "vmg_Leather" as VisualMaterialGroup. The values serve
// twice, since materialClassOfName also compares material names with them; changing a value here
// changes that guess too.
xml2ymf::ValueReplacements groupTranslationTable()
{
    // Several groups may share one value, as the four lacquers do under MaterialGroup, but a
    // property and group pair should occur once: a later row would overwrite the earlier one.
    // "Carpet" has a row only under VisualMaterialGroup.
    static constexpr struct
    {
        const char* property;
        const wchar_t* group;
        const wchar_t* value;
    } rows[] = {
        {"MaterialGroup", L"Lacquer_Heliochrome", L"Lacquer"},
        {"MaterialGroup", L"Lacquer_Metallic", L"Lacquer"},
        {"MaterialGroup", L"Lacquer_Pearlescent", L"Lacquer"},
        {"MaterialGroup", L"Lacquer_Solid", L"Lacquer"},
        {"MaterialGroup", L"Plain_Wood", L"Wood"},
        {"MaterialGroup", L"Rubber", L"Rubber"},
        {"MaterialGroup", L"Seat_Cover_Alcantara", L"Alcantara"},
        {"MaterialGroup", L"Seat_Cover_Cloth", L"Cloth"},
        {"MaterialGroup", L"Seat_Cover_Leather", L"Leather"},
        {"MaterialGroup", L"Seat_Cover_Leather_Diffuse", L"Leather"},
        {"MaterialGroup", L"Trims_Decorative_Aluminium", L"Alu"},
        {"MaterialGroup", L"Trims_Decorative_Aluminum_Brushed", L"Alu"},
        {"MaterialGroup", L"Trims_Decorative_Chrome", L"Chrome"},
        {"MaterialGroup", L"Trims_Decorative_Cloth", L"Belt"},
        {"MaterialGroup", L"Trims_Decorative_Film", L"Film"},
        {"MaterialGroup", L"Trims_Decorative_Plastic", L"Plastic"},
        {"MaterialGroup", L"Trims_Decorative_Plastic_Lacquered", L"Plastic"},
        {"MaterialGroup", L"Trims_Decorative_Plastic_Lacquered_Diffuse", L"Plastic"},
        {"MaterialGroup", L"Trims_Decorative_Wood", L"Wood"},
        {"VisualMaterialGroup", L"Carpet", L"vmg_Carpet"},
        {"VisualMaterialGroup", L"Lacquer_Heliochrome", L"vmg_Lacquer_Heliochrome"},
        {"VisualMaterialGroup", L"Lacquer_Metallic", L"vmg_Lacquer_Metallic"},
        {"VisualMaterialGroup", L"Lacquer_Pearlescent", L"vmg_Lacquer_Pearlescent"},
        {"VisualMaterialGroup", L"Lacquer_Solid", L"vmg_Lacquer_Solid"},
        {"VisualMaterialGroup", L"Plain_Wood", L"vmg_Wood"},
        {"VisualMaterialGroup", L"Rubber", L"vmg_Rubber"},
        {"VisualMaterialGroup", L"Seat_Cover_Alcantara", L"vmg_Alcantara"},
        {"VisualMaterialGroup", L"Seat_Cover_Cloth", L"vmg_Cloth"},
        {"VisualMaterialGroup", L"Seat_Cover_Leather", L"vmg_Leather"},
        {"VisualMaterialGroup", L"Seat_Cover_Leather_Diffuse", L"vmg_Leather"},
        {"VisualMaterialGroup", L"Trims_Decorative_Aluminium", L"vmg_Alu"},
        {"VisualMaterialGroup", L"Trims_Decorative_Aluminum_Brushed", L"vmg_Alu_Brushed"},
        {"VisualMaterialGroup", L"Trims_Decorative_Chrome", L"vmg_Chrome"},
        {"VisualMaterialGroup", L"Trims_Decorative_Cloth", L"vmg_Cloth"},
        {"VisualMaterialGroup", L"Trims_Decorative_Film", L"vmg_Film"},
        {"VisualMaterialGroup", L"Trims_Decorative_Plastic", L"vmg_Plastic"},
        {"VisualMaterialGroup", L"Trims_Decorative_Plastic_Lacquered", L"vmg_Plastic"},
        {"VisualMaterialGroup", L"Trims_Decorative_Plastic_Lacquered_Diffuse", L"vmg_Plastic"},
        {"VisualMaterialGroup", L"Trims_Decorative_Wood", L"vmg_Wood"},
    };
    // Built afresh on each call and returned by value, so a caller may alter its copy without
    // touching the rows.
    xml2ymf::ValueReplacements table;
    for (const auto& row : rows)
        table[{row.property, row.group}] = row.value;
    return table;
}

// Maps the description's tag MaterialType to MaterialGroup, the name used by the translation rows
// and by the path in setMaterialGroupText. A change of the name has to be made in all three
// places.
xml2ymf::TagRenames descriptionEntryNames()
{
    return {{"MaterialType", "MaterialGroup"}};
}

// Finds a class for a material name in three stages: the code in its first three characters, then
// the table value that shares the longest run of characters with it, then "Plastic". "K09_black"
// is settled by the code K09. "MyLeath" has no known code, but shares "Leath" with "Leather" and
// gets that class.
std::wstring materialClassOfName(std::string_view name, const MaterialCodeMap& codes,
                                 const xml2ymf::ValueReplacements& table)
{
    // Stands as the result unless a table value comes close enough below.
    std::wstring materialClass = L"Plastic";
    const std::wstring wideName = vk::fromUtf8Replacing(name);
    // A code wins over whatever the rest of the name says. The match is exact, including letter
    // case. A name shorter than three characters is looked up whole, and an empty one is no error,
    // as substr from position 0 does not throw.
    if (const auto code = codes.find(wideName.substr(0, 3)); code != codes.end())
        return code->second;

    // The longest shared run so far; its length is what the next candidate has to beat.
    std::wstring best;
    // The key is not looked at, so the values of both properties compete, in the order the table
    // yields them.
    for (const auto& [key, value] : table) {
        const std::wstring common = utils::longestCommonSubstring(value, wideName);
        // The name contains the whole value, which ends the search at once, even if a later value
        // would share a longer run.
        if (common.size() == value.size())
            return value;
        // A candidate must share more than half of its value and beat the best run so far. For
        // "Leather" with 7 characters, a run of 4 passes (8 > 7) and a run of 3 does not (6 < 7).
        // On equal length the earlier value stays. The doubled size avoids the rounding of an
        // integer division.
        if (common.size() > best.size() && 2 * common.size() > value.size()) {
            best = common;
            materialClass = value;
        }
    }
    return materialClass;
}

// Changes the text of a group node that already exists. An entry without Material/MaterialGroup is
// left as it is: no node is created and nothing is logged.
void setMaterialGroupText(ymf::YmfDocEntry& entry, const std::wstring& text)
{
    if (ymf::YmfDocBaseNode* group = entry.findByPath("Material/MaterialGroup"))
        group->setValue(KELMIRO::xml2YmfTextValueName(), ymf::YmfDocValue(text), -1, false);
}

// Two flags steer this. Unless noTypeOrGroup is set, the description is converted into the entry.
// For a multi-material the group text is then replaced; otherwise, if a conversion was tried, the
// callback is told how to treat the two groups. With noTypeOrGroup set and no multi-material,
// nothing happens at all. As the name says, the description is expected to have been checked
// before.
void fillFromCheckedDescription(const xercesc::DOMElement* root, ymf::YmfDocEntry& entry, bool isMultiMaterial,
                                bool noTypeOrGroup, MetaDataImportCallback& callback, base::logging::Logger& log)
{
    if (!noTypeOrGroup) {
        // A failed conversion is logged and not passed on. The entry may then be partly filled,
        // and the steps below still run, so the caller cannot tell from this function that
        // something went wrong.
        try {
            xml2ymf::convertMaterialDescription(root, &entry, descriptionEntryNames(), groupTranslationTable(),
                                                "com.vemko.MetaData");
        } catch (const std::exception& error) {
            BOOST_LOG_SEV(log, base::logging::ESeverity::error)
                << "Encountered error during XML import: " << error.what();
        }
    }
    // Comes after the conversion because that can write MaterialGroup itself; in the other order
    // the fixed text could be overwritten. It also runs when the conversion was left out, and then
    // takes effect only if the entry already has the group node.
    if (isMultiMaterial) {
        setMaterialGroupText(entry, L"MultiMaterial");
    } else if (!noTypeOrGroup) {
        // Reached only for a single material whose description was to be converted, even if that
        // failed. For a multi-material the callback is left untouched.
        callback.skipDependenciesOf(L"MaterialGroup");
        callback.keepValueOf(L"VisualMaterialGroup");
    }
}

} // namespace KELMIRO::import
