/*
 * Opens the document store at the context's database path and wraps it in a LocalDocumentService;
 * a failed open is returned as its error.
 */
#include "cloud_server/document_service.h"

#include "document_store.h"
#include "local_document_service.h"

namespace cloud_server {

platform::Result<std::unique_ptr<DocumentService>> DocumentService::open(
    const DataServiceContext& context) {
  auto store = documents::DocumentStore::open(context.dbPath);
  if (!store) return store.error();
  return std::unique_ptr<DocumentService>(
      std::make_unique<LocalDocumentService>(std::move(store.value())));
}

}  // namespace cloud_server
