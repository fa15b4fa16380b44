#line 1 2
// Matrix-factorised BTF with one factorisation per measured view: the view
// is interpolated here between the three nearest measured views, the light
// by filtering the per-view parabolic-map textures. GAMMA_INV2: stored Y is
// sqrt(Y), U and V divided by Y.
#define USE_TEXTURE_ARRAY

uniform sampler2D AngularIplLookupWeights;
uniform sampler2DArray AngularComponentsY;
uniform sampler2DArray AngularComponentsU;
uniform sampler2DArray AngularComponentsV;
uniform sampler2DArray SpatialComponentsY;
uniform sampler2DArray SpatialComponentsU;
uniform sampler2DArray SpatialComponentsV;
uniform int i_num_components;
uniform int i_num_view_factors;
uniform mat3 m33_yuv2rgb;

struct viewdata
{
    vec3 indices;
    vec3 weights;
};

struct lightdata
{
    vec2 pmap;
};

struct RenderingIntegralData
{
    vec3 color;
};

vec3 btf_decode_yuv(vec3 yuv)
{
#ifdef GAMMA_INV2
    yuv.x = yuv.x * yuv.x;
    yuv.yz = yuv.yz * yuv.x;
#endif
    return yuv;
}

// The lookup texture stacks the normalised view indices (upper half) over
// their weights (lower half). A view at the horizon reads as slightly raised,
// inside the measured hemisphere.
void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    vec3 wc = normalize(vec3(wo.xy, max(0.01, wo.z)));
    vec2 p = PMap(wc);
    vd.indices = texture(AngularIplLookupWeights, vec2(p.x, p.y * 0.5)).xyz;
    vd.weights = texture(AngularIplLookupWeights, vec2(p.x, p.y * 0.5 + 0.5)).xyz;
}

lightdata precalcLightData(vec3 wi)
{
    lightdata ld;
    ld.pmap = PMap(wi);
    return ld;
}

// One measured view: its layers of the per-view textures start at
// view * (i_num_components / 4) for Y and at view for U and V.
vec3 btf_dpvf_oneview(float iv, vec2 pl, vec2 uv)
{
    int slices = i_num_components / 4;
    int view = int(iv * float(i_num_view_factors));
    vec3 yuv = vec3(0.0, dot(texture(AngularComponentsU, vec3(pl, float(view))),
                             texture(SpatialComponentsU, vec3(uv, float(view)))),
                    dot(texture(AngularComponentsV, vec3(pl, float(view))),
                        texture(SpatialComponentsV, vec3(uv, float(view)))));
    for (int k = 0; k < slices; ++k) {
        float layer = float(slices * view + k);
        yuv.x += dot(texture(AngularComponentsY, vec3(pl, layer)), texture(SpatialComponentsY, vec3(uv, layer)));
    }
    return btf_decode_yuv(yuv);
}

vec3 btf_yuv(viewdata vd, lightdata ld, vec2 uv)
{
    vec3 yuv = vec3(0.0);
    for (int i = 0; i < 3; ++i)
        yuv += vd.weights[i] * btf_dpvf_oneview(vd.indices[i], ld.pmap, uv);
    return yuv;
}

RenderingIntegralData renderingIntegralInit()
{
    RenderingIntegralData data;
    data.color = vec3(0.0);
    return data;
}

void renderingIntegralAdd(inout RenderingIntegralData data, viewdata vd, vec3 wi, float transmission,
                          vec3 irradiance, float solid_angle, vec2 uv)
{
    if (wi.z > 0.001) {
        lightdata ld = precalcLightData(wi);
        data.color += multMaterialLight(m33_yuv2rgb * btf_yuv(vd, ld, uv), transmission * irradiance);
    }
}

void renderingIntegralAddScaled(inout RenderingIntegralData data, float scale, RenderingIntegralData other)
{
    data.color += scale * other.color;
}

vec3 renderingIntegralGetResult(RenderingIntegralData data, viewdata vd)
{
    return data.color;
}

vec3 surfelGetModelNormal(Surfel surfel, viewdata vd, vec3 t, vec3 b, vec3 n)
{
    return surfel.normal;
}
