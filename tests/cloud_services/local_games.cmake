# The games, rewards and push services against the real local cloud service.
list(APPEND CLOUD_SERVICES_TEST_SOURCES local_games_board_test.cpp local_rewards_ledger_test.cpp
     local_push_outbox_test.cpp)
