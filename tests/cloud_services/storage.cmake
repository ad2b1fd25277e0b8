# The storage service: its requests on the wire and the reading of its answers.
list(APPEND CLOUD_SERVICES_TEST_SOURCES storage_requests_test.cpp storage_answers_test.cpp)
