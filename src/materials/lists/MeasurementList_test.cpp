/*
 * Connects real signals to the list's slot and records the indices it emits: the changed
 * measurement's own number, 3, must come out as the index, whereas a direct call and a signal from
 * another type must yield nothing.
 */
#include "materials/lists/MeasurementList.h"

#include "materials/lists/testing/ListTesting.h"

#include <gtest/gtest.h>

#include <vector>

namespace Libraries::Materials::MeasurementLists {
namespace {

TEST(MeasurementListTest, ChangedMeasurementIsReportedByItsPosition)
{
    MaterialLists::listtesting::application();
    MeasurementList list;
    Measurement third(3);
    MeasurementSample sample;
    std::vector<std::size_t> updated;
    QObject::connect(&list, &MeasurementList::measurementUpdated, [&](std::size_t index) { updated.push_back(index); });
    QObject::connect(&third, &Measurement::measurementChanged, &list, &MeasurementList::onMeasurementChanged);
    // Another kind of sender is ignored.
    QObject::connect(&sample, &MeasurementSample::destroyed, &list, &MeasurementList::onMeasurementChanged);

    // Called directly, the slot has no signal sender to take a position from.
    list.onMeasurementChanged();
    EXPECT_TRUE(updated.empty());
    emit sample.destroyed();
    EXPECT_TRUE(updated.empty());
    emit third.measurementChanged();
    EXPECT_EQ(updated, std::vector<std::size_t>{3});
}

} // namespace
} // namespace Libraries::Materials::MeasurementLists
