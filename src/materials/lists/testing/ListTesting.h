/*
 * Builds the application object and the material descriptors that list tests need, without reading
 * any file.
 */
#pragma once

#include "materials/MaterialDescriptor.h"

#include <QCoreApplication>

#include <memory>
#include <string>

namespace Libraries::Materials::MaterialLists::listtesting {

// The lists live under an application object, as in the browser.
inline QCoreApplication& application()
{
    // Static because QCoreApplication keeps referring to argc and argv for its whole life.
    static int argc = 1;
    static char name[] = "materials_lists_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

template <typename Type>
Descriptor::MaterialDescriptorPtr describe(const std::wstring& name, Descriptor::MaterialOriginPtr origin)
{
    auto descriptor = std::make_shared<Type>();
    descriptor->name = name;
    descriptor->origin = std::move(origin);
    return descriptor;
}

// Without a path one is made from the name, so single(L"a") lies in "/m/a.ymf" and different names
// give different files. Characters are narrowed one by one, which suits ASCII names.
inline Descriptor::MaterialDescriptorPtr single(const std::wstring& name, const std::string& path = "")
{
    return describe<Descriptor::SingleMaterialDescriptor>(
        name, std::make_shared<Descriptor::YmfFileMaterialOrigin>(
                  path.empty() ? "/m/" + std::string(name.begin(), name.end()) + ".ymf" : path, "m"));
}

} // namespace Libraries::Materials::MaterialLists::listtesting
