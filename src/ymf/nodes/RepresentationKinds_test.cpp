/*
 * Compares the kind table with a second copy written out here, and checks that its lists divide
 * the semantics 0 to 36 among the kinds without gap or overlap. A change to a row of the table
 * therefore has to be made here as well.
 */
#include "ymf/nodes/RepresentationKinds.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace ymf;

TEST(RepresentationKinds, EveryKindAnswersItsDisplayTextAndSemantics)
{
    // The lists are compared with their order, so kind 4 must give 9 before 7 and 35 before 32.
    // The last three rows, 23, 24 and -1, lie outside the table on both sides.
    const struct
    {
        int kind;
        const char* display;
        std::vector<int> semantics;
    } rows[] = {
        {0, "Car Paint", {}},
        {1, "Svbrdf", {33, 34}},
        {2, "Layered", {}},
        {3, "Diffuse Model", {0, 1, 36}},
        {4, "Specular Model", {2, 3, 4, 5, 6, 9, 7, 8, 35, 32}},
        {5, "Transmission Model", {13, 14, 15, 16, 17, 18, 19, 20}},
        {6, "Tabulated Brdf", {21}},
        {7, "Flakes Btf", {22}},
        {8, "Clear Coat Filter", {23, 24}},
        {9, "Transparency Filter", {25}},
        {10, "Displacement Filter", {26}},
        {11, "Addition Operator", {}},
        {12, "Multiplication Operator", {}},
        {13, "Subtraction Operator", {}},
        {14, "Division Operator", {}},
        {15, "Layering Operator", {}},
        {16, "Volumetric", {27, 28, 29, 30}},
        {17, "Decorrelated Full Matrix Factorization", {31}},
        {18, "Decorrelated Per View Factorization", {}},
        {19, "Diffuse Energy Compensation Model", {}},
        {20, "Specular Energy Compensation Model", {}},
        {21, "Sheen Energy Compensation Model", {}},
        {22, "Sheen Model", {10, 11, 12}},
        {23, "", {}},
        {24, "", {}},
        {-1, "", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.kind);
        EXPECT_EQ(representationKindDisplayName(row.kind), row.display);
        EXPECT_EQ(semanticsOfRepresentationKind(row.kind), row.semantics);
    }
}

TEST(RepresentationKinds, SemanticListsCoverEverySemanticOnce)
{
    std::vector<int> seen(37, 0);
    for (int kind = 0; kind <= 23; ++kind) {
        for (int semantic : semanticsOfRepresentationKind(kind)) {
            // The range checks are fatal because the semantic is used as an index into `seen`
            // right after them.
            ASSERT_GE(semantic, 0);
            ASSERT_LT(semantic, 37);
            ++seen[static_cast<std::size_t>(semantic)];
            // Holds only while the lists are disjoint: for a semantic listed twice, the reverse
            // lookup would give the lower kind both times.
            EXPECT_EQ(representationKindOfSemantic(semantic), kind);
        }
    }
    for (int semantic = 0; semantic < 37; ++semantic)
        EXPECT_EQ(seen[static_cast<std::size_t>(semantic)], 1) << semantic;
    EXPECT_EQ(representationKindOfSemantic(37), 23);
}

} // namespace
