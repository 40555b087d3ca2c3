# Cases of recording_portal_tests with labels of their own (see kestrova_add_test).
set(kestrova_test_labels
  # Run inside the test's own Wayland desktop, by the recording_portal.wayland_host tests.
  inner "WaylandHostSharing.*:WaylandHostRefusing.*:PipeWireHost.*:PortalStandIn.*")
