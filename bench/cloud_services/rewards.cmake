# Building and signing each reward request against one HMAC-SHA1 of its signed text.
list(APPEND CLOUD_SERVICES_BENCH_SOURCES rewards_bench.cpp)
