# The document store of the local cloud service: its operations through the
# storage client over HTTP, its query conditions, hostile input, and the
# replayed corpus of the query compiler's fuzz target (tests/cloud_server/fuzz).
set(DOCUMENT_QUERY_FUZZ_DIR ${PROJECT_SOURCE_DIR}/tests/cloud_server/fuzz)
list(APPEND CLOUD_SERVICES_TEST_SOURCES local_documents_test.cpp local_documents_query_test.cpp
     local_documents_input_test.cpp local_documents_corpus_test.cpp
     ${DOCUMENT_QUERY_FUZZ_DIR}/document_query_run.cpp)
set_source_files_properties(local_documents_corpus_test.cpp ${DOCUMENT_QUERY_FUZZ_DIR}/document_query_run.cpp
  PROPERTIES INCLUDE_DIRECTORIES ${PROJECT_SOURCE_DIR}/tests/cloud_server
  COMPILE_DEFINITIONS DOCUMENT_QUERY_CORPUS_DIR="${DOCUMENT_QUERY_FUZZ_DIR}/corpus_document_query")

if(TH_FUZZ)
  add_library(document_query_fuzz_run STATIC ${DOCUMENT_QUERY_FUZZ_DIR}/document_query_run.cpp)
  target_include_directories(document_query_fuzz_run PUBLIC ${PROJECT_SOURCE_DIR}/tests/cloud_server)
  target_link_libraries(document_query_fuzz_run PUBLIC cloud_server_lib)
  th_add_fuzzer(cloud_server_fuzz_query ${DOCUMENT_QUERY_FUZZ_DIR}/document_query_fuzz.cpp
                LIBS document_query_fuzz_run CORPUS ${DOCUMENT_QUERY_FUZZ_DIR}/corpus_document_query)
endif()
