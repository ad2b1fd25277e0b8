/*
 * Feeds one input through the query path twice, as a query and as a document. As a query text it
 * is compiled, its placeholders are counted, and it is run against a small store built on first
 * use and kept for the rest of the process. As JSON it is flattened into index entries whose keys
 * must themselves be valid in a query. A text that does not compile, or does not parse to an
 * object, simply skips that half.
 */
#include "fuzz/document_query_run.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cloud_server/document_query.h"
#include "cloud_server/document_service.h"

namespace cloud_server::fuzz {
namespace {

using platform::Json;

// Aborts rather than using assert, so the checks still hold in a build with NDEBUG.
void check(bool ok) {
  if (!ok) std::abort();
}

// The store with a few documents of every kind of member, made once.
DocumentService& store() {
  static std::unique_ptr<DocumentService> service = [] {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("document_query_fuzz_" + std::to_string(::getpid()));
    // Process ids are reused, so a folder left by an earlier run may already hold a database.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    auto opened = DocumentService::open({.dbPath = (dir / "docs.db").string()});
    check(opened.ok());
    std::vector<Json> docs;
    // The member "level" is a number, a string and a fraction across these documents, so
    // comparisons meet mixed types.
    for (const char* text :
         {R"({"name":"ann","level":3,"pro":true,"stats":{"wins":10},"tags":["x"]})",
          R"({"name":"bob","level":"3","nick":null,"loc":[59.9,10.7]})", R"({"n":-1e300})",
          R"({"name":"%_\\","level":1.5})"}) {
      docs.push_back(platform::parseJson(text).value());
    }
    check(opened.value()->importDocuments("db", "items", docs).ok());
    return std::move(opened.value());
  }();
  return *service;
}

}  // namespace

void documentQueryRun(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto compiled = documents::compileQueryText(text);
  if (compiled) {
    check(static_cast<std::size_t>(std::count(compiled->where.begin(), compiled->where.end(),
                                              '?')) == compiled->values.size());
    check(static_cast<std::size_t>(
              std::count(compiled->typedWhere.begin(), compiled->typedWhere.end(), '?')) ==
          compiled->values.size());
    static const HttpRequest request;
    DataCall call{Sender{.user = "ann"}, request, {}, {}, {}};
    check(store().findByQuery("db", "items", std::string(text), call).ok());
  }
  if (auto document = platform::parseJson(text); document && document->isObject()) {
    for (const auto& [key, value] : documents::indexedMembers(*document)) {
      check(documents::isQueryKey(key));
      // Of the names that map to a service column, only "_id" may appear among the index entries.
      check(!documents::serviceColumnOf(key) || key == "_id");
    }
  }
}

}  // namespace cloud_server::fuzz
