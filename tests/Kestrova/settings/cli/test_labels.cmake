# Cases of kestrova_cli_installer_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # The root script run by /bin/sh as root on root-owned fixture trees, a fresh tree for each
  # refusal: slow too.
  root,slow "RootScript.*")
