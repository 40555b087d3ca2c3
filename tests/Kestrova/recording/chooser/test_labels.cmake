# Cases of kestrova_recording_chooser_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Choices recorded for real from fixture windows: a live encoder that needs its cores.
  live "ChoiceCaptureTest.*")
