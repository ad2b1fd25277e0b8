# The games and score board clients: requests on the wire, argument checks,
# and the reading of their answers.
list(APPEND CLOUD_SERVICES_TEST_SOURCES games_requests_test.cpp games_answers_test.cpp)
