# Cases of recording_session_live_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # The recorder that ATakeKilledAsItStartsIsRecoveredAsItsMessageSays starts and kills.
  inner "RecordingSessionLiveChild.*")
