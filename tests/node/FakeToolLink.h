#pragma once

#include <filesystem>
#include <string>

// The fake external tool made visible to the node: external steps find their
// tools in the node's application folder, so a uniquely named symbolic link
// to the fake tool is placed next to the built kelmiro-node for the lifetime
// of this object.
class FakeToolLink
{
public:
    FakeToolLink();
    ~FakeToolLink();

    FakeToolLink(const FakeToolLink&) = delete;
    FakeToolLink& operator=(const FakeToolLink&) = delete;

    // The link's file name, as an external step names its program.
    std::wstring programFileName() const { return link.filename().wstring(); }
    // Where the node runs it from.
    const std::filesystem::path& path() const { return link; }

private:
    std::filesystem::path link;
};
