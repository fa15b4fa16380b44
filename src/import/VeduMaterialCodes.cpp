/*
 * Turns a built-in text list of "code;class" lines into a lookup map of wide strings. The text is
 * widened, cut into lines and each line into fields; codes written with "-" get a second entry
 * with "_". The map is handed out as a shared pointer to const, so holders can share it but not
 * change it.
 */
#include "import/VeduMaterialCodes.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>

#include <string_view>

namespace KELMIRO::import {

namespace {

// Material code and class of the customer's parts list, one pair a line.
constexpr std::string_view kMaterialCodeList = R"(AL-;Alu
ALD;Alu
VCR;Alu
BAH;Leatherette
BAU;Leatherette
BAV;Leatherette
BBU;Leatherette
BCH;Leatherette
BCW;Leatherette
BDU;Leatherette
BDV;Leatherette
BFE;Leatherette
BKC;Leatherette
BKH;Leatherette
BKN;Leatherette
BKP;Leatherette
BKX;Leatherette
BKZ;Leatherette
BLX;Leatherette
BME;Leatherette
BMF;Leatherette
BMH;Leatherette
BMT;Leatherette
BMV;Leatherette
BMX;Leatherette
BPE;Leatherette
BPF;Leatherette
BPH;Leatherette
BPR;Leatherette
BSK;Leatherette
BSN;Leatherette
BSU;Leatherette
BSV;Leatherette
BSX;Leatherette
BVH;Leatherette
FAM;Leatherette
FAT;Leatherette
FAU;Leatherette
FAV;Leatherette
FCX;Leatherette
FDG;Leatherette
FGV;Leatherette
FGX;Leatherette
BBD;Binding
BBK;Binding
BKE;Keder
KKB;Keder
TBE;Keder
BVD;Alcantara
BVZ;Alcantara
CR-;Chrome
EZP;Chrome
SNP;Chrome
DES;Designmuster
FDN;Film
FGH;Film
FGM;Film
FGZ;Film
FKP;Film
FSB;Film
FSH;Film
FSL;Film
FSW;Film
HPA;Film
PCA;Film
FDY;Plastic
FGN;Plastic
FGT;Plastic
FKL;Plastic
K--;Plastic
K08;Plastic
K09;Plastic
K11;Plastic
K1Z;Plastic
K24;Plastic
K25;Plastic
K29;Plastic
K2G;Plastic
K2K;Plastic
K30;Plastic
K31;Plastic
K32;Plastic
K36;Plastic
K3A;Plastic
K3D;Plastic
K3R;Plastic
K40;Plastic
K41;Plastic
K43;Plastic
K45;Plastic
K47;Plastic
K4L;Plastic
K4T;Plastic
K50;Plastic
K55;Plastic
K56;Plastic
K57;Plastic
K63;Plastic
K64;Plastic
K69;Plastic
K77;Plastic
K85;Plastic
K8A;Plastic
K97;Plastic
K98;Plastic
K9A;Plastic
KGH;Plastic
KHH;Plastic
KHP;Plastic
KHU;Plastic
KHV;Plastic
KHX;Plastic
KHY;Plastic
KJK;Plastic
KJT;Plastic
KJV;Plastic
KU-;Plastic
L09;Plastic
L29;Plastic
L2G;Plastic
L2K;Plastic
L30;Plastic
L31;Plastic
L36;Plastic
L3A;Plastic
L43;Plastic
L4L;Plastic
L4T;Plastic
L64;Plastic
L9A;Plastic
PMM;Plastic
R--;Plastic
RAL;Plastic
FGU;Leather
YBS;Leather
YCA;Leather
YCK;Leather
YCR;Leather
YCU;Leather
YDA;Leather
YDK;Leather
YDR;Leather
YDU;Leather
YEA;Leather
YEB;Leather
YEC;Leather
YEJ;Leather
YFF;Leather
YGJ;Leather
YMT;Leather
YNS;Leather
YSA;Leather
YSF;Leather
YSC;Leather
YSH;Leather
FWT;Rubber
GU-;Rubber
VLZ;Rubber
FVB;Cloth
FVV;Cloth
TPA;Cloth
TPB;Cloth
TPD;Cloth
TPG;Cloth
TPH;Cloth
TPJ;Cloth
TPM;Cloth
TPZ;Cloth
GKA;Net
GKB;Net
N--;Net
HLK;Wood
L--;Lacquer
TBG;Seatbelt
TBS;Seatbelt
TGB;Seatbelt
TGY;Seatbelt
TBK;Thread
TGA;Thread
TGE;Thread
TGK;Thread
TGM;Thread
TGN;Thread
TGP;Thread
TGS;Thread
TGX;Thread
TBT;Flag
TDD;Carpet
TDF;Carpet
TDJ;Carpet
TDU;Carpet
TDV;Carpet
TFA;Carpet
TFB;Carpet
TFC;Carpet
TFD;Carpet
TFH;Carpet
TFV;Carpet
TTF;Carpet
TTV;Carpet
W--;Carpet

)";

} // namespace

// Each call parses the list anew and returns a separate map; a caller that needs it often should
// keep the pointer.
std::shared_ptr<const MaterialCodeMap> buildMaterialCodes()
{
    // Mutable while it is filled; it becomes const through the conversion on return.
    auto codes = std::make_shared<MaterialCodeMap>();
    // Each byte is one character: the list is plain ASCII.
    const std::wstring list(kMaterialCodeList.begin(), kMaterialCodeList.end());
    // The list ends in line breaks, so the last pieces are empty strings.
    std::vector<std::wstring> lines;
    boost::algorithm::split(lines, list, [](wchar_t c) { return c == L'\n'; });
    for (const std::wstring& line : lines)
    {
        std::vector<std::wstring> fields;
        // Adjacent separators are not merged by default, so an empty field would still count as a
        // field.
        boost::algorithm::split(fields, line, [](wchar_t c) { return c == L';'; });
        // An empty line splits into one empty field and is passed over here, as is a line with
        // more than one ";". "K09;Plastic" gives exactly two. A code listed twice would keep the
        // class of its later line, while every "-" is replaced for the second key: "K--" is also
        // stored as "K__".
        if (fields.size() != 2)
            continue;
        (*codes)[fields[0]] = fields[1];
        // Part numbers are also written with "_" where the list has "-".
        if (fields[0].find(L'-') != std::wstring::npos)
            (*codes)[boost::algorithm::replace_all_copy(fields[0], L"-", L"_")] = fields[1];
    }
    return codes;
}

} // namespace KELMIRO::import
