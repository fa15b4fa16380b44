#pragma once

namespace Libraries::Monitoring::Descriptor {

// What the file-system monitor's signals carry; material descriptors derive
// from it.
class MonitorableDescriptor
{
public:
    virtual ~MonitorableDescriptor() = default;

protected:
    MonitorableDescriptor() = default;
    MonitorableDescriptor(const MonitorableDescriptor&) = default;
    MonitorableDescriptor& operator=(const MonitorableDescriptor&) = default;
};

} // namespace Libraries::Monitoring::Descriptor
