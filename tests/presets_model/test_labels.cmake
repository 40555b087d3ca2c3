# Cases of presets_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Twenty-five writer processes killed mid-save.
  slow "Preferences.KilledWriterAlwaysLeavesOneCompleteVersion"
  # Runs only from the copy that InstallContext.ReplacedExecutableKeepsItsLocation starts.
  inner "InstallContextOfReplacedExecutable.Child")
