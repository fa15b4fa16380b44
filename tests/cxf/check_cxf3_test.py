#!/usr/bin/env python3
"""The independent CxF 3 checker passes a good file and finds each fault."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_cxf3  # noqa: E402

GOOD = """<?xml version="1.0" encoding="UTF-8"?>
<cc:CxF xmlns:cc="http://colorexchangeformat.com/CxF3-core">
  <cc:FileInformation>
    <cc:Creator>KELMIRO Processing Node</cc:Creator>
    <cc:CreationDate>2026-12-14T17:10:05.25Z</cc:CreationDate>
    <cc:Description>Blue panel</cc:Description>
    <cc:Tag Name="ApplicationVersion" Value="2023.2 (28415) SP1"/>
  </cc:FileInformation>
  <cc:Resources>
    <cc:ObjectCollection>
      <cc:Object ObjectType="Measurement" Id="m1" Name="Blue">
        <cc:CreationDate>2026-01-02T03:04:05Z</cc:CreationDate>
        <cc:ColorValues>
          <cc:ReflectanceSpectrum ColorSpecification="S1" StartWL="400">0.1 0.25 0.5</cc:ReflectanceSpectrum>
        </cc:ColorValues>
        <cc:PhysicalAttributes><cc:Gloss Method="60.0_Degrees">87.5</cc:Gloss></cc:PhysicalAttributes>
      </cc:Object>
    </cc:ObjectCollection>
    <cc:ColorSpecificationCollection>
      <cc:ColorSpecification Id="S1">
        <cc:MeasurementSpec><cc:WavelengthRange StartWL="400" Increment="10"/></cc:MeasurementSpec>
      </cc:ColorSpecification>
    </cc:ColorSpecificationCollection>
  </cc:Resources>
</cc:CxF>
"""

EXPECTED = {
    "creator": "KELMIRO Processing Node",
    "description": "Blue panel",
    "tags": [["ApplicationVersion", "2023.2 (28415) SP1"]],
    "objects": [{"name": "Blue", "type": "Measurement",
                 "spectra": [{"kind": "ReflectanceSpectrum", "wavelengths": [400, 410, 420],
                              "values": [0.1, 0.25, 0.5]}],
                 "gloss": [{"method": "60.0_Degrees", "value": 87.5}]}],
}


class CheckerTest(unittest.TestCase):
    def findings(self, text, expected=EXPECTED):
        with tempfile.NamedTemporaryFile("w", suffix=".cxf", delete=False, encoding="utf-8") as stream:
            stream.write(text)
        try:
            return check_cxf3.check(stream.name, expected)
        finally:
            os.unlink(stream.name)

    def test_good_file_passes(self):
        self.assertEqual(self.findings(GOOD), [])

    def test_each_fault_is_found(self):
        cases = [
            ("truncated", GOOD[:300]),
            ("other namespace", GOOD.replace("CxF3-core", "CxF2")),
            ("no creator", GOOD.replace("<cc:Creator>KELMIRO Processing Node</cc:Creator>", "")),
            ("bad file date", GOOD.replace("2026-12-14T17:10:05.25Z", "yesterday")),
            ("no object date", GOOD.replace("<cc:CreationDate>2026-01-02T03:04:05Z</cc:CreationDate>", "")),
            ("no object Id", GOOD.replace(' Id="m1"', "")),
            ("dangling reference", GOOD.replace('ColorSpecification="S1"', 'ColorSpecification="S2"')),
            ("no wavelength range", GOOD.replace('<cc:WavelengthRange StartWL="400" Increment="10"/>', "")),
            ("non-numeric value", GOOD.replace("0.25", "zero")),
            ("other value", GOOD.replace("0.25", "0.26")),
            ("other wavelengths", GOOD.replace('Increment="10"', 'Increment="5"')),
            ("other tag", GOOD.replace("SP1", "SP2")),
            ("other description", GOOD.replace("Blue panel", "Red panel")),
            ("other gloss", GOOD.replace("87.5", "80")),
            ("missing object", GOOD.replace("<cc:ObjectCollection>", "<cc:Unused>")
                                   .replace("</cc:ObjectCollection>", "</cc:Unused>")),
        ]
        for why, text in cases:
            with self.subTest(why):
                self.assertNotEqual(self.findings(text), [])


if __name__ == "__main__":
    unittest.main()
