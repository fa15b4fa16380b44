#pragma once

#include <array>
#include <string>
#include <string_view>

namespace Distribution {

// What a debug text is about; the command line enables categories by name.
enum class DebugCategory {
    Discovery = 0,
    Jobs = 1,
    Heartbeat = 2,
    Rpc = 3,
};

struct DebugCategoryName
{
    DebugCategory category;
    std::wstring_view name;
};

// The display names in table order, which is also the order in which the
// command line's names are compared with them.
inline constexpr std::array<DebugCategoryName, 4> debugCategoryNames{{
    {DebugCategory::Discovery, L"Discovery"},
    {DebugCategory::Jobs, L"Jobs"},
    {DebugCategory::Heartbeat, L"Heartbeat"},
    {DebugCategory::Rpc, L"Rpc"},
}};

// Receives the node's debug texts, on whichever thread produced them. Held as
// a non-owning pointer that may be null; never deleted through this type.
class DebugListener
{
public:
    virtual void debugMessage(DebugCategory category, const std::string& message) = 0;

protected:
    ~DebugListener() = default;
};

} // namespace Distribution
