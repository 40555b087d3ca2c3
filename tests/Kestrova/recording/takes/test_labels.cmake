# Cases of recording_takes_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Segments made and joined for each way a join fails.
  slow "SegmentJoin.FailuresPublishNothingAndLeaveTheSegmentsAlone")
