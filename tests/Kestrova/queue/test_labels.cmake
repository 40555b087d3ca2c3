# Cases of queue_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # A small tmpfs in a private mount namespace.
  root "TranscriptWriter.AFullDiskIsNamedInTheSaveFailure"
  # Every clip and range of one file encoded and published.
  slow "Convert.SeparateClipsAndJoinedRangesBecomePublishedFiles"
  # Run only as uid 65534, started by the cases of their suites that run as root.
  inner "WalkFoldersAsNobody.Child:TranscriptWriterAsNobody.Child")
