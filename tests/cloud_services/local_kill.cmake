# The local cloud service as an executable killed after acknowledged writes.
if(TARGET orvane-server)
  list(APPEND CLOUD_SERVICES_TEST_SOURCES local_kill_test.cpp)
  set(CLOUD_SERVICES_NEEDS_SERVER_EXECUTABLE ON)
endif()
