/*
 * Checks the ownership rules of a data set: what a copy shares, what it owns, and how long the
 * parts behind its pointers live. Curves are values and so separate in a copy, while scene objects
 * and the sample holder are shared through pointers. Lifetimes are watched from outside, with a
 * weak pointer or a use count, after one owner lets go.
 */
#include "translucency/FittingDataSet.h"

#include "translucency/SampleGeometryDefinition.h"
#include "translucency/SceneObject.h"

#include <gtest/gtest.h>

namespace fitting_data_set_test {

using namespace KELMIRO::translucency;

TEST(FittingDataSet, ACopySharesTheSceneAndOwnsItsCurves)
{
    auto dataSet = std::make_shared<FittingBase::DataSet>();
    EXPECT_TRUE(dataSet->separateBacking);
    EXPECT_TRUE(dataSet->separateObjects);
    dataSet->measuredCurves.emplace_back(std::vector<Spot>{Spot{}}, 1);
    dataSet->objectCreators.push_back(std::make_shared<ApertureCreator>(4.0, 1.0, Vec3(0, 0, -1)));

    FittingBase::DataSet copy(*dataSet);
    copy.measuredCurves[0].value(0, 0) = 5.0f;
    EXPECT_EQ(dataSet->measuredCurves[0].value(0, 0), 0.0f);
    ASSERT_EQ(copy.objectCreators.size(), 1u);
    EXPECT_EQ(copy.objectCreators.front(), dataSet->objectCreators.front());
    // Clearing the copy's list drops only the copy's own pointers; the original list keeps its
    // entry.
    copy.objectCreators.clear();
    EXPECT_EQ(dataSet->objectCreators.size(), 1u);
}

TEST(FittingDataSet, KeepsTheChipDefinitionAliveThroughItsGeometryPart)
{
    FittingBase::DataSet dataSet;
    auto chip = std::make_shared<MultiThicknessChipDefinition>(100.0);
    chip->addPiece(2.0, 100.0);
    dataSet.setSampleGeometry(chip);
    std::weak_ptr<MultiThicknessChipDefinition> watch = chip;
    chip.reset();
    // The local pointer is gone, so the data set's geometry pointer is what still owns the chip.
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(dataSet.sampleGeometry->pieceCount(), 1u);
    dataSet.setSampleGeometry(nullptr);
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(dataSet.sampleGeometry);
}

// Automatic chip thickness works on a copy of the chip definition.
TEST(FittingDataSet, ChipDefinitionCopiesOwnTheirPiecesAndShareTheSampleHolder)
{
    auto source = std::make_shared<MultiThicknessChipDefinition>(20.0);
    source->setName(L"chip");
    source->addPiece(3.0, 10.0);
    source->addPiece(1.0, 10.0);
    auto holder = std::make_shared<SampleHolder>(SampleHolder{L"holder"});
    source->setSampleHolder(holder);

    auto copy = std::make_shared<MultiThicknessChipDefinition>(*source);
    // Three owners: the local pointer, the source and the copy. Two remain once the copy is gone.
    EXPECT_EQ(holder.use_count(), 3);
    EXPECT_EQ(copy->getSampleHolder(), holder);
    EXPECT_EQ(copy->getIdentifier(), L"chip");
    EXPECT_EQ(copy->shared_from_this(), copy); // its own owner, not the source's
    copy->setPieceThickness(0, 5.0);
    EXPECT_EQ(copy->pieceThickness(0), 5.0);
    EXPECT_EQ(source->pieceThickness(0), 3.0);
    EXPECT_EQ(source->boundingBox()[5], 3.0);

    copy.reset();
    EXPECT_EQ(holder.use_count(), 2);
}

} // namespace fitting_data_set_test
