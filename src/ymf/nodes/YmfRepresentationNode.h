#pragma once

#include "utils/YmfEnumerations.h"
#include "ymf/core/YmfRegularNode.h"
#include "ymf/core/YmfVersion.h"
#include "ymf/nodes/YmfNodeKinds.h"

#include <cstdint>
#include <string>

namespace ymf {

class YmfRepresentationInfoNode;

// The abstract representation of a material: appearance models, operators
// and filters. Every answer is read from the node's group when asked.
class YmfRepresentationNode : public YmfRegularNode
{
public:
    // Only the element name of representation containers; no node bears it.
    static const std::string& typeName();
    const std::string& getTypeName() const override = 0;

    bool isRepresentation() const override { return true; }

    virtual RepresentationKind representationKind() const = 0;

    // Stores the version ("Version" is removed for -1.-1.-1). With propagate
    // the nearest enclosing representation is raised to at least this
    // version, and so on up to the outermost one; with updateFile the file
    // then recomputes its root version once.
    virtual void setVersion(const YmfVersion& version, bool propagate, bool updateFile);
    virtual const std::string& versionDatasetName() const;
    virtual bool hasVersion() const;
    // -1.-1.-1 when none is stored.
    virtual YmfVersion getVersion() const;

    // Physical size in millimetres and size in pixels; by default those of
    // the representation info (0 without one).
    virtual float widthMM() const;
    virtual float heightMM() const;
    virtual std::int32_t widthPixels() const;
    virtual std::int32_t heightPixels() const;

    // True and out set when the class has a fixed representation class.
    virtual bool defaultRepresentationClass(RepresentationClass& out) const;
    // By default the name of the representation's class; empty without one.
    virtual std::wstring displayName() const;

    // The stored "RepresentationClass" ("CPA2" means "VudUrira2", an empty
    // text means none); else, with inherit, the class of the enclosing
    // representation; else the default class; else the class named by the
    // last word of the type name.
    RepresentationClass getRepresentationClass(bool inherit) const;
    RepresentationClass representationClassFromTypeName() const;

    // The own "com.vemko.MetaData" info child, else that of the nearest
    // representation ancestor that has one; null when none has.
    YmfRepresentationInfoNode* getRepresentationInfo() const;

    // The version that "no version" stands for.
    static YmfVersion noVersion();
};

} // namespace ymf
