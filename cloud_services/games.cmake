# The games catalogue and the score board, with their records and answer reader.
list(APPEND CLOUD_SERVICES_SOURCES src/GameService.cpp src/ScoreBoardService.cpp
     src/GameResponseBuilder.cpp)
