#!/usr/bin/env python3
"""Checks a CxF 3 file with nothing but the Python standard library.

An independent reader of what the node writes: the file must be well-formed
XML with the root CxF in the CxF3-core namespace, FileInformation with
creator, creation date, description and tags, one Object per measurement
with type, Id, Name and creation date, and every colour value must refer to
a ColorSpecification of the file that carries a wavelength range.

With --expect, a JSON file, the content must also be what was written:

  {"creator": "...", "description": "...", "tags": [["name", "value"], ...],
   "objects": [{"name": "...", "type": "Measurement",
                "spectra": [{"kind": "ReflectanceSpectrum",
                             "wavelengths": [400, 410], "values": [0.1, 0.2]}],
                "gloss": [{"method": "60.0_Degrees", "value": 87.5}]}]}

Exit status 0 when the file passes, 1 with one line per finding otherwise.
"""

import argparse
import json
import math
import re
import sys
import xml.etree.ElementTree as ET

NS = "http://colorexchangeformat.com/CxF3-core"
DATE_TIME = re.compile(r"^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})?$")
SPECTRA = ("ReflectanceSpectrum", "TransmittanceSpectrum", "EmissiveSpectrum", "CustomSpectrum")


def q(name):
    return "{%s}%s" % (NS, name)


def close(a, b):
    return math.isclose(a, b, rel_tol=1e-6, abs_tol=1e-9)


def read_file(path):
    """The document's content as plain data, and the findings on its form."""
    findings = []
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as error:
        return None, ["not well-formed: %s" % error]
    if root.tag != q("CxF"):
        return None, ["root is %s, not CxF in %s" % (root.tag, NS)]

    content = {"tags": [], "objects": []}
    info = root.find(q("FileInformation"))
    if info is None:
        findings.append("no FileInformation")
    else:
        for field in ("Creator", "CreationDate", "Description"):
            element = info.find(q(field))
            if element is None:
                findings.append("FileInformation has no %s" % field)
            content[field] = (element.text or "") if element is not None else None
        if content.get("CreationDate") is not None and not DATE_TIME.match(content["CreationDate"]):
            findings.append("FileInformation CreationDate %r is no date-time" % content["CreationDate"])
        for tag in info.findall(q("Tag")):
            if "Name" not in tag.attrib or "Value" not in tag.attrib:
                findings.append("Tag without Name or Value")
            content["tags"].append([tag.get("Name"), tag.get("Value")])

    ranges = {}
    for spec in root.findall("%s/%s/%s" % (q("Resources"), q("ColorSpecificationCollection"),
                                           q("ColorSpecification"))):
        spec_id = spec.get("Id")
        if spec_id is None or spec_id in ranges:
            findings.append("ColorSpecification Id %r missing or not unique" % spec_id)
            continue
        wavelength_range = spec.find("%s/%s" % (q("MeasurementSpec"), q("WavelengthRange")))
        if wavelength_range is None:
            ranges[spec_id] = None
            continue
        try:
            ranges[spec_id] = (int(wavelength_range.get("StartWL")), int(wavelength_range.get("Increment")))
        except (TypeError, ValueError):
            findings.append("ColorSpecification %r has no readable wavelength range" % spec_id)
            ranges[spec_id] = None

    object_ids = set()
    for element in root.findall("%s/%s/%s" % (q("Resources"), q("ObjectCollection"), q("Object"))):
        obj = {"spectra": [], "gloss": []}
        for attribute in ("ObjectType", "Id", "Name"):
            if attribute not in element.attrib:
                findings.append("Object without %s" % attribute)
            obj[attribute] = element.get(attribute)
        if obj["Id"] in object_ids:
            findings.append("Object Id %r not unique" % obj["Id"])
        object_ids.add(obj["Id"])
        date = element.find(q("CreationDate"))
        if date is None or not DATE_TIME.match(date.text or ""):
            findings.append("Object %r has no creation date-time" % obj["Id"])
        obj["CreationDate"] = date.text if date is not None else None

        values = element.find(q("ColorValues"))
        for value in list(values) if values is not None else []:
            kind = value.tag.replace("{%s}" % NS, "")
            reference = value.get("ColorSpecification")
            if reference not in ranges:
                findings.append("Object %r: %s refers to missing ColorSpecification %r"
                                % (obj["Id"], kind, reference))
                continue
            if kind not in SPECTRA:
                continue
            if ranges[reference] is None:
                findings.append("Object %r: ColorSpecification %r has no wavelength range" % (obj["Id"], reference))
                continue
            try:
                numbers = [float(text) for text in (value.text or "").split()]
            except ValueError:
                findings.append("Object %r: %s holds a value that is no number" % (obj["Id"], kind))
                continue
            start, increment = ranges[reference]
            obj["spectra"].append({"kind": kind, "name": value.get("Name"),
                                   "wavelengths": [start + i * increment for i in range(len(numbers))],
                                   "values": numbers})
        attributes = element.find(q("PhysicalAttributes"))
        for gloss in attributes.findall(q("Gloss")) if attributes is not None else []:
            try:
                obj["gloss"].append({"method": gloss.get("Method"), "value": float(gloss.text)})
            except (TypeError, ValueError):
                findings.append("Object %r: Gloss value is no number" % obj["Id"])
        content["objects"].append(obj)
    return content, findings


def compare(content, expected):
    """The findings where the content differs from what was written."""
    findings = []
    for field, key in (("creator", "Creator"), ("description", "Description")):
        if field in expected and content.get(key) != expected[field]:
            findings.append("%s is %r, expected %r" % (key, content.get(key), expected[field]))
    if "tags" in expected and content["tags"] != expected["tags"]:
        findings.append("tags are %r, expected %r" % (content["tags"], expected["tags"]))
    if "objects" not in expected:
        return findings
    if len(content["objects"]) != len(expected["objects"]):
        return findings + ["%d objects, expected %d" % (len(content["objects"]), len(expected["objects"]))]
    for obj, want in zip(content["objects"], expected["objects"]):
        label = obj.get("Id")
        for field, key in (("name", "Name"), ("type", "ObjectType"), ("id", "Id"), ("date", "CreationDate")):
            if field in want and obj.get(key) != want[field]:
                findings.append("Object %r: %s is %r, expected %r" % (label, key, obj.get(key), want[field]))
        spectra = want.get("spectra", [])
        if len(obj["spectra"]) != len(spectra):
            findings.append("Object %r: %d spectra, expected %d" % (label, len(obj["spectra"]), len(spectra)))
            continue
        for index, (got, spectrum) in enumerate(zip(obj["spectra"], spectra)):
            if got["kind"] != spectrum.get("kind", got["kind"]):
                findings.append("Object %r spectrum %d is %s" % (label, index, got["kind"]))
            if "name" in spectrum and got["name"] != spectrum["name"]:
                findings.append("Object %r spectrum %d is named %r" % (label, index, got["name"]))
            for field in ("wavelengths", "values"):
                if len(got[field]) != len(spectrum[field]) or not all(
                        close(a, b) for a, b in zip(got[field], spectrum[field])):
                    findings.append("Object %r spectrum %d %s are %r, expected %r"
                                    % (label, index, field, got[field], spectrum[field]))
        gloss = want.get("gloss", [])
        if len(obj["gloss"]) != len(gloss) or not all(
                got["method"] == g["method"] and close(got["value"], g["value"]) for got, g in zip(obj["gloss"], gloss)):
            findings.append("Object %r: gloss %r, expected %r" % (label, obj["gloss"], gloss))
    return findings


def check(path, expected=None):
    content, findings = read_file(path)
    if content is not None and expected is not None:
        findings += compare(content, expected)
    return findings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("file")
    parser.add_argument("--expect", help="JSON file with the content that was written")
    arguments = parser.parse_args()
    expected = None
    if arguments.expect:
        with open(arguments.expect, encoding="utf-8") as stream:
            expected = json.load(stream)
    findings = check(arguments.file, expected)
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
