# The push service: its operation rows and the reader of its answers.
list(APPEND CLOUD_SERVICES_SOURCES src/PushNotificationService.cpp
     src/PushNotificationResponseBuilder.cpp)
