# Building and signing each storage request against one HMAC-SHA1 of its signed text.
list(APPEND CLOUD_SERVICES_BENCH_SOURCES storage_bench.cpp)
