/*
 * Relays a measurement's change as its position; without a Measurement as sender, nothing is
 * emitted.
 */
#include "materials/lists/MeasurementList.h"

namespace Libraries::Materials::MeasurementLists {

void MeasurementList::onMeasurementChanged()
{
    if (const auto* measurement = qobject_cast<const Measurement*>(sender()))
        emit measurementUpdated(measurement->getPosition());
}

} // namespace Libraries::Materials::MeasurementLists
