#pragma once

// The value types that the application's signals carry through queued
// connections, declared to Qt's meta-type system under their full names.

#include "distribution/DebugListener.h"
#include "distribution/ProtocolRecords.h"

#include <QMetaType>

#include <exception>

Q_DECLARE_METATYPE(Distribution::DebugCategory)
Q_DECLARE_METATYPE(Distribution::Protocol::JobFinishType)
Q_DECLARE_METATYPE(Distribution::Protocol::LogMessage)
Q_DECLARE_METATYPE(std::exception_ptr)

// Registers the four types under the extra alias names that queued
// connections made by name look up ("Distribution_DebugCategory", ...).
void registerNodeMetaTypes();
