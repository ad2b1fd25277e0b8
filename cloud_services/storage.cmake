# The document storage service: its operations, its record and its answer builder.
list(APPEND CLOUD_SERVICES_SOURCES src/StorageService.cpp src/StorageResponseBuilder.cpp)
