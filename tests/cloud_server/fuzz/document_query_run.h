// A fuzzed run of the document store's query compiler: the input is a query
// text as clients send it in jsonQuery. It is compiled and, when it compiles,
// run against a small collection in a SQLite file in a temporary folder (one
// per process); the input read as a document is also flattened into its index
// entries. Shared by the libFuzzer target and by the plain test that replays
// the corpus.
// Anything wrong traps: a compiled condition whose placeholders and bound
// values disagree, a compiled query the database refuses to run, an index
// entry under a key the query pattern refuses.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cloud_server::fuzz {

void documentQueryRun(const std::uint8_t* data, std::size_t size);

}  // namespace cloud_server::fuzz
