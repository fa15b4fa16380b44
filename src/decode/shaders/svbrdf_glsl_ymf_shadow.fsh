#line 1 2
// Shadow pass of an SVBRDF: nothing but the cut-out of transparent texels.
uniform sampler2DArray svbrdfTex;
uniform vec2 textureSize;

void main()
{
    gl_FragColor = vec4(0.0, 0.0, 0.0, 0.0);
#ifdef HAS_ALPHA
    readBrdfParams(texCoord.xy);
    if (PARAM_TRANSPARENCY_ALPHA < 0.1)
        discard;
#endif
}
