#line 1 2
// Matrix-factorised BTF (one factorisation over all view and light pairs).
// Switches: USE_PMAP (angular components resampled on parabolic-map grids),
// USE_SYNTH_LOOKUP (spatial components as a tile atlas addressed through a
// synthesis map), GAMMA_INV2 (stored Y is sqrt(Y), U and V divided by Y).
#define USE_SPATIAL_MIPMAPPING
#define USE_TEXTURE_ARRAY

uniform int i_num_components;
uniform int i_num_synth_tiles = 1;
uniform mat3 m33_yuv2rgb;

#ifdef USE_SYNTH_LOOKUP
#ifdef USE_TEXTURE_ARRAY
uniform sampler2DArray SpatialComponentsY;
uniform sampler2DArray SpatialComponentsU;
uniform sampler2DArray SpatialComponentsV;
#else
uniform sampler3D SpatialComponentsY;
uniform sampler3D SpatialComponentsU;
uniform sampler3D SpatialComponentsV;
#endif
uniform int i_size_synth_map;
uniform sampler2D SynthMap;
#else
#ifdef USE_TEXTURE_ARRAY
uniform sampler2DArray SpatialComponentsY;
#else
uniform sampler3D SpatialComponentsY;
#endif
uniform sampler2D SpatialComponentsU;
uniform sampler2D SpatialComponentsV;
#endif

#ifdef USE_PMAP
uniform sampler3D AngularComponentsY;
uniform sampler3D AngularComponentsU;
uniform sampler3D AngularComponentsV;
uniform int i_num_comp_tiles_x;
uniform int i_num_comp_tiles_y;
uniform int i_pmap_resolution;
#else
#ifndef USE_TEXTURE_ARRAY
#error NOT IMPLEMENTED YET
#endif
uniform sampler2DArray AngularComponentsBdiY;
uniform sampler2D AngularComponentsBdiU;
uniform sampler2D AngularComponentsBdiV;
uniform sampler2DArray AngularIplIndicesWeightsLightView;
#endif

#ifdef USE_PMAP
struct viewdata
{
    vec2 pmap;
};
struct lightdata
{
    vec2 pmap;
};
#else
struct viewdata
{
    vec3 indices;
    vec3 weights;
};
struct lightdata
{
    vec3 indices;
    vec3 weights;
};
#endif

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

// Position in the spatial textures: (s, t, layer), with the derivatives of
// the tile coordinates for the synthesis lookup, whose fract() breaks the
// implicit ones at tile borders.
struct SpatialCoord
{
    vec3 st_layer;
    vec2 dx;
    vec2 dy;
};

SpatialCoord map2tile(vec2 uv)
{
    SpatialCoord c;
#ifdef USE_SYNTH_LOOKUP
    float tile = floor(texture(SynthMap, uv).x + 0.5);
    vec2 scaled = uv * float(i_size_synth_map);
    c.st_layer = vec3(fract(scaled), tile);
    c.dx = dFdx(scaled);
    c.dy = dFdy(scaled);
#else
    c.st_layer = vec3(uv, 0.0);
    c.dx = vec2(0.0);
    c.dy = vec2(0.0);
#endif
    return c;
}

vec4 getSpatialComponent(sampler2D s, SpatialCoord c)
{
#ifdef USE_SPATIAL_MIPMAPPING
    return texture(s, c.st_layer.xy);
#else
    return textureLod(s, c.st_layer.xy, 0.0);
#endif
}

#ifdef USE_TEXTURE_ARRAY
vec4 getSpatialComponent(sampler2DArray s, SpatialCoord c)
{
#ifdef USE_SYNTH_LOOKUP
    return textureGrad(s, c.st_layer, c.dx, c.dy);
#elif defined(USE_SPATIAL_MIPMAPPING)
    return texture(s, c.st_layer);
#else
    return textureLod(s, c.st_layer, 0.0);
#endif
}
#else
// A 3-D texture of `layers` layers stands for the array.
vec4 getSpatialComponent(sampler3D s, SpatialCoord c, int layers)
{
    vec3 p = vec3(c.st_layer.xy, (c.st_layer.z + 0.5) / float(layers));
#ifdef USE_SYNTH_LOOKUP
    return textureGrad(s, p, vec3(c.dx, 0.0), vec3(c.dy, 0.0));
#else
    return texture(s, p);
#endif
}
#endif

#ifdef USE_TEXTURE_ARRAY
#define SPATIAL_Y(c) getSpatialComponent(SpatialComponentsY, c)
#define SPATIAL_UV(s, c) getSpatialComponent(s, c)
#else
#define SPATIAL_Y(c) getSpatialComponent(SpatialComponentsY, c, (i_num_components / 4) * i_num_synth_tiles)
#ifdef USE_SYNTH_LOOKUP
#define SPATIAL_UV(s, c) getSpatialComponent(s, c, i_num_synth_tiles)
#else
#define SPATIAL_UV(s, c) getSpatialComponent(s, c)
#endif
#endif

#ifdef USE_PMAP

void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    vd.pmap = PMap(wo);
}

lightdata precalcLightData(vec3 wi)
{
    lightdata ld;
    ld.pmap = PMap(wi);
    return ld;
}

// Layer lr * R + lc of the angular textures holds light cell (lc, lr),
// computed at the cell centre ((lc + 0.5) / R, (lr + 0.5) / R). Along a row
// the depth filtering interpolates between cells; across rows the two rows
// whose centres enclose the light are mixed here. Both positions are kept
// inside the cell centres so that no row is mixed with its neighbour's end.
vec3 btf_yuv(vec2 pv, vec2 pl, vec2 uv)
{
    SpatialCoord c = map2tile(uv);
    float r = float(i_pmap_resolution);
    float row = clamp(pl.y * r - 0.5, 0.0, r - 1.0);
    float lr = floor(row);
    float w = row - lr;
    float lx = clamp(pl.x, 0.5 / r, 1.0 - 0.5 / r);
    float ly0 = (lr + lx) / r;
    float ly1 = ly0 + 1.0 / r;
    if (ly1 >= 1.0)
        w = 0.0;

    vec4 su = SPATIAL_UV(SpatialComponentsU, c);
    vec4 sv = SPATIAL_UV(SpatialComponentsV, c);
    vec3 yuv0 = vec3(0.0, dot(texture(AngularComponentsU, vec3(pv, ly0)), su),
                     dot(texture(AngularComponentsV, vec3(pv, ly0)), sv));
    vec3 yuv1 = vec3(0.0, dot(texture(AngularComponentsU, vec3(pv, ly1)), su),
                     dot(texture(AngularComponentsV, vec3(pv, ly1)), sv));

#ifdef USE_SYNTH_LOOKUP
    c.st_layer.z *= float(i_num_components / 4);
#endif
    float tx_scale = 1.0 / float(i_num_comp_tiles_x);
    float ty_scale = 1.0 / float(i_num_comp_tiles_y);
    for (int tile_y = 0; tile_y < i_num_comp_tiles_y; ++tile_y) {
        for (int tile_x = 0; tile_x < i_num_comp_tiles_x; ++tile_x) {
            vec2 pa = vec2((float(tile_x) + pv.x) * tx_scale, (float(tile_y) + pv.y) * ty_scale);
            vec4 s = SPATIAL_Y(c);
            yuv0.x += dot(texture(AngularComponentsY, vec3(pa, ly0)), s);
            yuv1.x += dot(texture(AngularComponentsY, vec3(pa, ly1)), s);
            c.st_layer.z += 1.0;
        }
    }
    return btf_decode_yuv(mix(yuv0, yuv1, w));
}

vec3 btf_yuv(viewdata vd, lightdata ld, vec2 uv)
{
    return btf_yuv(vd.pmap, ld.pmap, uv);
}

#else

void precalcViewData(vec3 wo, out viewdata vd, vec2 uv)
{
    vec2 p = PMap(wo);
    vd.indices = texture(AngularIplIndicesWeightsLightView, vec3(p, 2.0)).xyz;
    vd.weights = texture(AngularIplIndicesWeightsLightView, vec3(p, 3.0)).xyz;
}

lightdata precalcLightData(vec3 wi)
{
    vec2 p = PMap(wi);
    lightdata ld;
    ld.indices = texture(AngularIplIndicesWeightsLightView, vec3(p, 0.0)).xyz;
    ld.weights = texture(AngularIplIndicesWeightsLightView, vec3(p, 1.0)).xyz;
    return ld;
}

#define DFMF_MAX_Y_QUADS 16

// One measured pair; the indices are the normalised texture coordinates of
// the index textures (light along s, view along t).
vec3 btf_innerloop(float iv, float il, vec4 su, vec4 sv, vec4 sy[DFMF_MAX_Y_QUADS], int quads)
{
    vec2 p = vec2(il, iv);
    vec3 yuv = vec3(0.0, dot(texture(AngularComponentsBdiU, p), su), dot(texture(AngularComponentsBdiV, p), sv));
    for (int q = 0; q < quads; ++q)
        yuv.x += dot(texture(AngularComponentsBdiY, vec3(p, float(q))), sy[q]);
    return btf_decode_yuv(yuv);
}

vec3 btf_yuv(viewdata vd, lightdata ld, vec2 uv)
{
    SpatialCoord c = map2tile(uv);
    vec4 su = SPATIAL_UV(SpatialComponentsU, c);
    vec4 sv = SPATIAL_UV(SpatialComponentsV, c);
#ifdef USE_SYNTH_LOOKUP
    c.st_layer.z *= float(i_num_components / 4);
#endif
    int quads = min(i_num_components / 4, DFMF_MAX_Y_QUADS);
    vec4 sy[DFMF_MAX_Y_QUADS];
    for (int q = 0; q < DFMF_MAX_Y_QUADS; ++q) {
        sy[q] = q < quads ? SPATIAL_Y(c) : vec4(0.0);
        c.st_layer.z += 1.0;
    }
    vec3 yuv = vec3(0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            yuv += vd.weights[i] * ld.weights[j] * btf_innerloop(vd.indices[i], ld.indices[j], su, sv, sy, quads);
    return yuv;
}

#endif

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
