# Building and signing each games and score board request against one
# HMAC-SHA1 of its signed text.
list(APPEND CLOUD_SERVICES_BENCH_SOURCES games_bench.cpp)
