# Cases of recording_session_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # A tmpfs of fixed size for the recovery root and the recording folder.
  root "SessionOnASmallVolume.*")
