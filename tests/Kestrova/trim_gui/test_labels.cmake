# Cases of kestrova_trim_gui_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Plans, boundary checks and two real cuts of a 20 s clip behind the sheet.
  slow "FastCutReviewSheetTest.ReviewShowsEachFileAndApprovedCutsStartOnTheirKeyframes")
