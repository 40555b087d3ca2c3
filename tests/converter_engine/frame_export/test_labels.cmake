# Cases of frame_export_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Whole extractions compared with seeking ones or with ranges, and one export per way of failing.
  slow "RangedAnalysisTest.RangesPublishWhatOnePassPublishes:RangedAnalysisTest.AFailingRangeFallsBackToOnePass:SeekExtractionTest.StillsAreThePicturesOfTheWholeWindowDecode:SeekingFrameJobTest.SeekingPublishesWhatTheWholeDecodePublishes:FrameJobTest.EveryFailureLeavesNothingBehind"
  # A second drive, full or renamed drives and folders of several owners, in a private mount namespace.
  root "SharedDestination.*:DestinationDriveTest.*:DestinationTurnsReadOnly.*:PublishedNameTakenOver.OnADriveOfItsOwn"
  # Runs only as uid 65534, started by SharedDestination.EveryKindTakesATeamFoldersGroupOnEitherDrive.
  inner "SharedDestinationAsNobody.*")
