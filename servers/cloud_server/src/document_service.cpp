#include "cloud_server/document_service.h"

namespace cloud_server {

namespace {

class LocalDocumentService : public DocumentService {
 public:
  std::vector<DataRoute> routes() override { return {}; }
  platform::Result<std::vector<platform::Json>> findByQuery(const std::string&, const std::string&,
                                                            const std::string&,
                                                            const DataCall&) override {
    return std::vector<platform::Json>{};
  }
};

}  // namespace

platform::Result<std::unique_ptr<DocumentService>> DocumentService::open(
    const DataServiceContext&) {
  return std::unique_ptr<DocumentService>(std::make_unique<LocalDocumentService>());
}

}  // namespace cloud_server
