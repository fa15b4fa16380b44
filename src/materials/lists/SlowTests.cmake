# Run by CTest after the suites of materials_lists_tests are registered.
set_tests_properties([=[materials_lists_tests.MonitoredMaterialListSlowSave]=] PROPERTIES LABELS slow)
