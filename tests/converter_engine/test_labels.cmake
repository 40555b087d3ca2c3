# Cases of engine_tests with labels of their own (see kestrova_add_test): label(s), then a
# gtest filter. ctest -L takes a regular expression: `-L '^root$'` leaves out nonroot.
set(kestrova_test_labels
  # Loop and bind mounts, private mount namespaces, folders of several owners.
  root "PrivateDirectory.RefusesAFatVolume:AccessRules.AsUnprivilegedUser:ConversionRunTest.RefusesADestinationItCannotWrite:ConversionRunTest.ADestinationLockedDuringTheRunIsReportedAsTheDestination:Publication.LinkedDataIsOnDiskBeforeTheNameAppears:Publication.DestinationBindMountedFromTheWorkRootsVolume:DestinationVolumes.SmallExt4ImageIsLowOnSpace:DestinationVolumes.FatDriveWarnsThenIsRefusedAtStaging"
  # Runs only as uid 65534, started by AccessRules.AsUnprivilegedUser.
  nonroot "AccessRulesAsNobody.*"
  # Several real encodes or boundary decodes each: seconds even on an idle machine.
  slow "FastCutPlanningTest.TheBoundaryDecodesDecideOnGroupsWithBFrames:ConversionRunTest.FastCutReadsItsOutputBackBesideTheBoundaryDecodes:ConversionRunTest.FastCutWhoseLastSecondHoldsNoPictureIsRefused:BoundaryCheckTest.OneRunDecidesAndARefusalIsToldApart:EncodeStepTest.AFailingOptimisationKeepsTheUnoptimisedGif:ConversionRunTest.EveryTaskKindPublishesAVerifiedFile:CommandLinesRunTest.*:KeyframeSearchTest.EachDirectionOnARealClip:KeyframeSearchTest.BoundedScanDoesNotReachTheTime:ConversionRunTest.FastCutFallsBackToDecodingTheWholeFile:FastCutPlanningTest.ABoundaryPastWhereTheSharedListingStoppedIsSearchedOnItsOwn:ConversionRunTest.FastCutOfASourceChangedAfterReviewIsRefused:EncodeStepTest.EveryPermittedBuiltInPresetEncodes")
