#pragma once

#include "vk/backgroundtasks/Controller.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <utility>
#include <vector>

namespace Libraries::Materials::MeasurementLists {

// One measurement stored with a material, at `position` in its list.
class Measurement : public QObject
{
    Q_OBJECT

public:
    explicit Measurement(std::size_t position, QObject* parent = nullptr) : QObject(parent), position(position) {}

    std::size_t getPosition() const { return position; }

signals:
    void measurementChanged();
    void previewImageUpdated();
    // The receiver runs the export.
    void runExportController(vk::backgroundtasks::ControllerPtr controller);

private:
    std::size_t position;
};

// One sample of a measurement.
class MeasurementSample : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void runExportController(vk::backgroundtasks::ControllerPtr controller);
};

// The measurements of a material as the browser shows them.
class MeasurementList : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    void measurementUpdated(std::size_t index);
    void measurementAboutToBeRemoved(std::size_t index);
    void measurementRemoved();
    void runExportController(vk::backgroundtasks::ControllerPtr controller);
    // Each measurement's name with the samples the export had to leave out.
    void droppedSamplesDuringExport(std::vector<std::pair<QString, QStringList>> affectedMeasurements);

public slots:
    // Connected to measurementChanged of the list's measurements: turns it
    // into measurementUpdated with the sender's position.
    void onMeasurementChanged();
};

} // namespace Libraries::Materials::MeasurementLists

Q_DECLARE_METATYPE(vk::backgroundtasks::ControllerPtr)
