/*
 * Registers alias names for the signals' value types, which has to happen before a queued
 * connection relies on them.
 */
#include "node/NodeMetaTypes.h"

void registerNodeMetaTypes()
{
    qRegisterMetaType<Distribution::DebugCategory>("Distribution_DebugCategory");
    qRegisterMetaType<Distribution::Protocol::JobFinishType>("Distribution_Proto_JobFinishType");
    qRegisterMetaType<Distribution::Protocol::LogMessage>("Distribution_Proto_LogMessage");
    qRegisterMetaType<std::exception_ptr>("std_exception_ptr");
}
