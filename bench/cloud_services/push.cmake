# Building and signing each push request against one HMAC-SHA1 of its signed text.
list(APPEND CLOUD_SERVICES_BENCH_SOURCES push_bench.cpp)
