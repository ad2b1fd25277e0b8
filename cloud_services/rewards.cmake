# The reward service: its operation rows and the reader of its answers.
list(APPEND CLOUD_SERVICES_SOURCES src/RewardService.cpp src/RewardResponseBuilder.cpp)
