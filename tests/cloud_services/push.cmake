# The push service: its requests on the wire, its checks and its answers.
list(APPEND CLOUD_SERVICES_TEST_SOURCES push_requests_test.cpp)
