/*
 * Supplies a fixed XML document of property definitions as UTF-16 text held in the program, so
 * that no definitions file has to be found or opened at run time. The document has one root with
 * four groups, and the groups hold the properties, some of which list their permitted values.
 * Nothing is parsed or checked here: a mistake in the text compiles and shows only when a reader
 * processes the document. The unit test does that and pins the group order, the number of
 * properties and several attributes, so a change to the text usually needs a matching change
 * there.
 */
#include "metadata/BuiltInDefinitions.h"

namespace Libraries::Materials::MetaData {

// In the document, ID and YmfProperty are separate names and may differ: the ID MaterialID goes
// with the property MaterialId, and CreationTimeStamp with TimeStamp. Renaming one does not rename
// the other. DisplayName and YmfValue are likewise separate in the enumerations. A display name
// need not be unique: under ProcessingSheen three stored values, Sheen, Uniform and
// SpatiallyVarying, all show "Yes", so the stored value cannot be derived from the shown text.
// DataType has to suit the other attributes, as FalseText and TrueText appear on Boolean
// properties, Decimals on the Decimal one and Value elements inside Enumeration properties.
const std::u16string& builtInDefinitionsDocument()
{
    // Two adjacent literals are joined into one string. The byte-order mark needs the ordinary
    // literal, because a raw literal would keep the escape as six plain characters. The XML
    // declaration must follow the mark at once; a line break or space after the opening
    // parenthesis would make the document malformed. The declared encoding, utf-16, has to agree
    // with the u prefix of both literals. Quotes need no escaping inside the raw literal, which
    // ends only at a closing parenthesis followed by xml and a quote, so that sequence must not
    // occur in the text.
    static const std::u16string document = u"\uFEFF"
                                           uR"xml(<?xml version="1.0" encoding="utf-16"?>
<!-- Internal, reduced definitions file for the encoders. -->
<YmfMetaDataDefinitions ID="Vemko" DisplayName="Vemko" Language="En" YmfNode="com.vemko" Version="1.03">
  <Properties>
    <Group ID="MaterialIdentification" DisplayName="Material Identification" YmfNode="com.vemko/MaterialIdentification">
      <Property ID="MaterialVendor" DisplayName="Vendor" YmfProperty="MaterialVendor" DataType="String" DefaultValue="Vemko"/>
      <Property ID="MaterialCatalog" DisplayName="Catalog" YmfProperty="MaterialCatalog" DataType="String"/>
      <Property ID="MaterialID" DisplayName="Material ID" YmfProperty="MaterialId" DataType="String"/>
      <Property ID="MaterialType" DisplayName="Type" YmfProperty="Type" DataType="String"/>
      <Property ID="MaterialCreator" DisplayName="Creator" YmfProperty="MaterialCreator" DataType="String"/>
      <Property ID="CreationTimeStamp" DisplayName="Creation Date/Time" YmfProperty="TimeStamp" DataType="DateTime" Editable="False"/>
      <Property ID="CreationPlace" DisplayName="Created at" YmfProperty="Place" DataType="String"/>
      <Property ID="MaterialOwner" DisplayName="Owner" YmfProperty="MaterialOwner" DataType="String"/>
      <Property ID="MaterialPartNumber" DisplayName="Part Number" YmfProperty="MaterialPartNumber" DataType="String"/>
    </Group>
    <Group ID="MeasuringDevice" DisplayName="Measuring Device" YmfNode="com.vemko/MeasuringDevice">
      <Property ID="DeviceType" DisplayName="Type" YmfProperty="DeviceType" DataType="String" Editable="False"/>
      <Property ID="DeviceModel" DisplayName="Model" YmfProperty="DeviceModel" DataType="String" Editable="False"/>
      <Property ID="DeviceSerialNumber" DisplayName="Serial Number" YmfProperty="DeviceSerialNumber" DataType="String" Editable="False"/>
      <Property ID="DeviceRevision" DisplayName="Revision" YmfProperty="DeviceRevision" DataType="String" Editable="False"/>
      <Property ID="DeviceSDKVersion" DisplayName="SDK Version" YmfProperty="DeviceSDKVersion" DataType="String" Editable="False"/>
    </Group>
    <Group ID="ProcessingSoftware" DisplayName="Processing Software" YmfNode="com.vemko/ProcessingSoftware">
      <Property ID="EncoderVersion" DisplayName="Encoder Version" YmfProperty="EncoderVersion" DataType="String" Editable="False"/>
    </Group>
    <Group ID="ProcessingOptions" DisplayName="Processing Options" YmfNode="com.vemko/ProcessingOptions">
      <Property ID="ProcessingMaterialClass" DisplayName="Material Class" YmfProperty="ProcessingMaterialClass" DataType="Enumeration" Editable="False">
        <Value DisplayName="BRDF" YmfValue="BRDF"/>
        <Value DisplayName="SVBRDF" YmfValue="SVBRDF"/>
        <Value DisplayName="Carpaint" YmfValue="Carpaint"/>
        <Value DisplayName="Translucent" YmfValue="Translucent"/>
        <Value DisplayName="Planar BRDF" YmfValue="PlanarBRDF"/>
      </Property>
      <Property ID="ProcessingBrdfModel" DisplayName="BRDF Model" YmfProperty="ProcessingBrdfModel" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Ward" YmfValue="Ward"/>
        <Value DisplayName="GGX" YmfValue="GGX"/>
        <Value DisplayName="EP-GGX" YmfValue="EPGGX"/>
      </Property>
      <Property ID="ProcessingDirectionality" DisplayName="Directionality" YmfProperty="ProcessingDirectionality" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Isotropic" YmfValue="Isotropic"/>
        <Value DisplayName="Anisotropic" YmfValue="Anisotropic"/>
      </Property>
      <Property ID="ProcessingGloss" DisplayName="Gloss" YmfProperty="ProcessingGloss" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Low" YmfValue="Low"/>
        <Value DisplayName="Medium" YmfValue="Medium"/>
        <Value DisplayName="High" YmfValue="High"/>
        <Value DisplayName="Clear Coat" YmfValue="ClearCoat"/>
      </Property>
      <Property ID="ProcessingClearCoat" DisplayName="Clear Coat" YmfProperty="ProcessingClearCoat" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Orange Peel" YmfValue="OrangePeel"/>
        <Value DisplayName="Smooth" YmfValue="Smooth"/>
        <Value DisplayName="None" YmfValue="None"/>
      </Property>
      <Property ID="ProcessingClearCoatRefraction" DisplayName="Refraction" YmfProperty="ProcessingClearCoatRefraction" DataType="Boolean" Visible="False" Editable="False" FalseText="No" TrueText="Yes"/>
      <Property ID="ProcessingSpeculars" DisplayName="Speculars" YmfProperty="ProcessingSpeculars" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="White" YmfValue="White"/>
        <Value DisplayName="Colored" YmfValue="Colored"/>
      </Property>
      <Property ID="ProcessingColorVariation" DisplayName="Color Variation" YmfProperty="ProcessingColorVariation" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Uniform" YmfValue="Uniform"/>
        <Value DisplayName="Spatially Varying" YmfValue="SpatiallyVarying"/>
      </Property>
      <Property ID="ProcessingTransparency" DisplayName="Transparency" YmfProperty="ProcessingTransparency" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="None" YmfValue="None"/>
        <Value DisplayName="Achromatic" YmfValue="Achromatic"/>
        <Value DisplayName="Colored" YmfValue="Colored"/>
      </Property>
      <Property ID="ProcessingSampleThickness" DisplayName="Thickness" YmfProperty="ProcessingSampleThickness" DataType="Decimal" Visible="False" Editable="False" Decimals="2" Description="The thickness of the material sample in mm"/>
      <Property ID="ProcessingFresnel" DisplayName="Fresnel" YmfProperty="ProcessingFresnel" DataType="Boolean" Visible="False" Editable="False" FalseText="No" TrueText="Yes"/>
      <Property ID="ProcessingFresnelVariation" DisplayName="Fresnel Variation" YmfProperty="ProcessingFresnelVariation" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="None" YmfValue="None"/>
        <Value DisplayName="Uniform" YmfValue="Uniform"/>
        <Value DisplayName="Spatially Varying" YmfValue="SpatiallyVarying"/>
      </Property>
      <Property ID="ProcessingSheen" DisplayName="Sheen" YmfProperty="ProcessingSheen" DataType="Enumeration" Visible="False" Editable="False">
        <!-- The last three values serve older files that stored the sheen option differently. -->
        <Value DisplayName="No" YmfValue="None"/>
        <Value DisplayName="Yes" YmfValue="Sheen"/>
        <Value DisplayName="Yes" YmfValue="Uniform"/>
        <Value DisplayName="Yes" YmfValue="SpatiallyVarying"/>
      </Property>
      <Property ID="ProcessingMetallic" DisplayName="Metallic" YmfProperty="ProcessingMetallic" DataType="Boolean" Visible="False" Editable="False" FalseText="No" TrueText="Yes"/>
      <Property ID="ProcessingDisplacement" DisplayName="Displacement" YmfProperty="ProcessingDisplacement" DataType="Boolean" Visible="False" Editable="False" FalseText="No" TrueText="Yes"/>
      <Property ID="ProcessingFlakes" DisplayName="Effect Pigments" YmfProperty="ProcessingFlakes" DataType="Boolean" Visible="False" Editable="False" FalseText="No" TrueText="Yes"/>
      <Property ID="ProcessingCPAFormat" DisplayName="Format" YmfProperty="ProcessingCPAFormat" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="CPA Version 1" YmfValue="Format1"/>
        <Value DisplayName="CPA Version 2" YmfValue="Format2"/>
        <Value DisplayName="CPA Version 1 and 2" YmfValue="Both"/>
        <Value DisplayName="CPA Version 2 with EP-SVBRDF" YmfValue="Format2WithEPSVBRDF"/>
      </Property>
      <Property ID="ProcessingYmfCompatibility" DisplayName="Compatibility" YmfProperty="ProcessingYmfCompatibility" DataType="Enumeration" Visible="False" Editable="False">
        <Value DisplayName="Refractive Clear Coat" YmfValue="Refract1"/>
        <Value DisplayName="Non-Refractive Clear Coat" YmfValue="NoRefract1"/>
        <Value DisplayName="Baseline" YmfValue="BaselineDeprecated"/>
        <Value DisplayName="Don't Care" YmfValue="DontCare"/>
      </Property>
    </Group>
  </Properties>
</YmfMetaDataDefinitions>
)xml";
    // The string is built on the first call, and the language guarantees that this happens once
    // even if several threads call at the same time. Later calls return the same object, so
    // callers may keep the reference while the program runs, but not use it from destructors of
    // static objects that may run after this one's. The elements are 16-bit units in the machine's
    // own byte order. Code that needs bytes must choose an order and write the mark in that same
    // order, since the mark is what tells a parser how to read the rest.
    return document;
}

} // namespace Libraries::Materials::MetaData
