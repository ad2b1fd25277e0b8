# Build settings of the game and of the local services. The defaults point at
# the local stand-ins on 127.0.0.1 and use a development key pair that those
# services accept; a deployment sets its own values at configure time.
set(TH_API_KEY "465967579c11708f45a3e763c116e2cc8ed1481d40c7981b4dacb17ea951997d"
    CACHE STRING "Application key shared by the room client and the cloud client")
set(TH_SECRET_KEY "e5cb08b260648425e037751af077a44ac0cdb695c6bdbc7ecfe9d713a0af8257"
    CACHE STRING "Secret key used to sign room and cloud requests (never printed)")
set(TH_ADMIN_KEY "2f0c6d1e9a8b47c3b5e4d7a6f1c2b3a49e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b"
    CACHE STRING "Admin key of the local cloud service: passes every access rule (never printed)")
set(TH_ROOM_HOST "127.0.0.1" CACHE STRING "Room server host used before a lookup answers")
set(TH_ROOM_PORT "12346" CACHE STRING "Room server TCP and UDP port")
set(TH_LOOKUP_HOST "127.0.0.1" CACHE STRING "Host of the room server's lookup service")
set(TH_LOOKUP_PORT "12380" CACHE STRING "Port of the room server's lookup service")
set(TH_CLOUD_PROTOCOL "http://" CACHE STRING "Protocol of the cloud service, with its ://")
set(TH_CLOUD_HOST "127.0.0.1" CACHE STRING "Host of the cloud service")
set(TH_CLOUD_PORT "12381" CACHE STRING "Port of the cloud service")

set(TH_ASSET_DIR ${PROJECT_SOURCE_DIR}/game/assets CACHE PATH "Folder the game loads its images from")
set(TH_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in
               ${TH_GENERATED_DIR}/settings/BuildSettings.h @ONLY)
# Only executables (the game, the tools, the servers' main, tests and
# benchmarks) link th_settings; they hand the values down to the libraries as
# configuration. settings/include holds the clients' configs made from them.
add_library(th_settings INTERFACE)
target_include_directories(th_settings INTERFACE ${TH_GENERATED_DIR}
                                                 ${PROJECT_SOURCE_DIR}/settings/include)
