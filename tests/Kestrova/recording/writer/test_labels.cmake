# Cases of recording_writer_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # A tmpfs of fixed size for the segment file.
  root "SegmentOnAFullDrive.*")
