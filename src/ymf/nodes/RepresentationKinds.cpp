/*
 * Translates representation kinds into display names and lists of semantics, and a semantic back
 * into its kind. All of it reads one constant table in which a row's position is its kind number,
 * so inserting or moving a row renumbers the kinds behind it. Lookups by kind go through
 * kindEntryOf, which answers null outside the table; the reverse lookup scans the rows from 0
 * upwards.
 */
#include "ymf/nodes/RepresentationKinds.h"

#include <array>
#include <initializer_list>

namespace ymf {

namespace {

struct KindEntry
{
    const char* displayName;
    // Refers to its numbers without owning them; they live as long as the table that is
    // initialised with them.
    std::initializer_list<int> semantics;
};

// Indexed by kind 0..22. The semantic lists are disjoint and together cover
// 0..36 once; their order is the order in which editors show the slots.
const std::array<KindEntry, 23> kindTable = {{
    {"Car Paint", {}},
    {"Svbrdf", {33, 34}},
    {"Layered", {}},
    {"Diffuse Model", {0, 1, 36}},
    {"Specular Model", {2, 3, 4, 5, 6, 9, 7, 8, 35, 32}},
    {"Transmission Model", {13, 14, 15, 16, 17, 18, 19, 20}},
    {"Tabulated Brdf", {21}},
    {"Flakes Btf", {22}},
    {"Clear Coat Filter", {23, 24}},
    {"Transparency Filter", {25}},
    {"Displacement Filter", {26}},
    {"Addition Operator", {}},
    {"Multiplication Operator", {}},
    {"Subtraction Operator", {}},
    {"Division Operator", {}},
    {"Layering Operator", {}},
    {"Volumetric", {27, 28, 29, 30}},
    {"Decorrelated Full Matrix Factorization", {31}},
    {"Decorrelated Per View Factorization", {}},
    {"Diffuse Energy Compensation Model", {}},
    {"Specular Energy Compensation Model", {}},
    {"Sheen Energy Compensation Model", {}},
    {"Sheen Model", {10, 11, 12}},
}};

const KindEntry* kindEntryOf(int kind)
{
    // The sign is tested before the cast, which would turn -1 into a huge index.
    if (kind < 0 || kind >= static_cast<int>(kindTable.size()))
        return nullptr;
    return &kindTable[static_cast<std::size_t>(kind)];
}

} // namespace

std::string representationKindDisplayName(int kind)
{
    const KindEntry* entry = kindEntryOf(kind);
    return entry ? entry->displayName : std::string();
}

std::vector<int> semanticsOfRepresentationKind(int kind)
{
    const KindEntry* entry = kindEntryOf(kind);
    return entry ? std::vector<int>(entry->semantics) : std::vector<int>();
}

int representationKindOfSemantic(int semantic)
{
    // As the lists are disjoint, the first match is the only one: 9 leads to kind 4, while 37 is
    // in no list and gives Other.
    for (std::size_t kind = 0; kind < kindTable.size(); ++kind) {
        for (int listed : kindTable[kind].semantics) {
            if (listed == semantic)
                return static_cast<int>(kind);
        }
    }
    return kindIndex(RepresentationKind::Other);
}

} // namespace ymf
