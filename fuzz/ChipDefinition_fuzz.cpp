// A sample chip definition read from XML, a chip created from it and hit by
// a few rays, and the definition written back.

#include "metadata/xml/XmlDocWrapper.h"
#include "translucency/SampleGeometryDefinition.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <new>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace KELMIRO;
    using namespace KELMIRO::translucency;
    try {
        const auto parsed = xmlParseBuffer(reinterpret_cast<const char*>(data), size);
        MultiThicknessChipDefinition definition(0.0);
        definition.readXml(xmlGetRootElement(*parsed));

        const auto chip = definition.createGeometry(Placement{});
        SurfaceHit hit;
        double t = 0.0;
        const double inf = std::numeric_limits<double>::infinity();
        chip->intersectFromOutside({Vec3(-1000, 0, 0.5), Vec3(1, 0, 0)}, hit, inf, &t);
        chip->intersectFromOutside({Vec3(0, 0, 1000), Vec3(0, 0, -1)}, hit, inf, &t);
        chip->intersectFromInside({Vec3(0, 0, 0.5), Vec3(0.6, 0, 0.8)}, hit, &t);

        const auto out = xmlCreateDocument(L"chip");
        definition.writeXml(xmlGetRootElement(*out));
    } catch (const std::bad_alloc&) {
        // Nothing in a chip definition sizes an allocation beyond what the
        // document holds: running out of memory is a finding.
        throw;
    } catch (const std::exception&) {
        // Malformed or hostile definitions end with an error.
    }
    return 0;
}
