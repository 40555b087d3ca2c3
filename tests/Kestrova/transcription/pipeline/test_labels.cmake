# Cases of kestrova_transcription_pipeline_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # A small tmpfs in a private mount namespace.
  root "PipelineRunTest.AFullDiskKeepsTheTextAndSaysWhere"
  # A twenty-minute chunk encoded in each of two runs; a run per model family.
  slow "PipelineRunTest.ASecondChunkRateLimitedKeepsTheFirstChunksTextWithItsReach:PipelineRunTest.EachModelFamilyUploadsItsCodecAtSpeechSettings")
