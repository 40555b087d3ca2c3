# Cases of recording_storage_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # A tmpfs of fixed size, a loop-mounted FAT image, folders of several owners.
  root "StorageVolumes.*:StorageAccess.*"
  # Runs only as uid 65534, started by StorageAccess.AsUnprivilegedUser.
  inner "StorageAsNobody.*")
