# Cases of kestrova_cli_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Real encodes interrupted by each termination signal; every subcommand run for real.
  slow "InterruptedToolTest.TerminationSignalsCancelTheEncodeAndLeaveNothing:CommandLineToolTest.EachSubcommandPrintsOnlyThePublishedPaths")
