# Read by ctest after the tests of test_service are discovered: the load tests carry the
# label "load" as well (ctest -L load runs only them; they stay in the ordinary run).
set_tests_properties(ServiceLoad.ManyClientsLoseNothing ServiceLoad.IdleConnectionsDelayNobody
                     PROPERTIES LABELS load)
