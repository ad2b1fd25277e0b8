#include "platform/core/id_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <unordered_map>

namespace {

using platform::IdTable;

// Random inserts, takes and lookups checked against a standard map after every step. Ids from a
// small range churn the same slots (long probe runs, holes closed by backward shifts, growth
// in the middle); sequential ids are what a server hands out.
TEST(IdTable, AgreesWithAStandardMapThroughRandomChurn) {
  struct Case {
    const char* name;
    std::uint64_t firstId, idRange;
    int steps;
  };
  for (const Case& c : {Case{"dense", 1, 64, 20'000}, Case{"sparse", 1, 5'000, 20'000},
                        Case{"high ids", (1ull << 40) + 7, 300, 20'000}}) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(42);
    IdTable<std::string> table;
    std::unordered_map<std::uint64_t, std::string> model;
    for (int step = 0; step < c.steps; ++step) {
      const std::uint64_t id = c.firstId + random() % c.idRange;
      switch (random() % 3) {
        case 0: {
          const std::string value = std::to_string(step);
          table.insert(id, std::make_unique<std::string>(value));
          model[id] = value;
          break;
        }
        case 1: {
          const auto taken = table.take(id);
          const bool had = model.erase(id) > 0;
          ASSERT_EQ(taken != nullptr, had) << "id " << id << " at step " << step;
          break;
        }
        default:
          break;
      }
      ASSERT_EQ(table.size(), model.size()) << "at step " << step;
      // Every id of the model is found with its value, and a missing one is not.
      for (const auto& [key, value] : model) {
        const std::string* found = table.find(key);
        ASSERT_NE(found, nullptr) << "id " << key << " lost at step " << step;
        ASSERT_EQ(*found, value);
      }
      ASSERT_EQ(table.find(id) != nullptr, model.count(id) > 0);
    }
    std::size_t seen = 0;
    table.forEach([&](std::uint64_t key, const std::string& value) {
      ++seen;
      EXPECT_EQ(model.at(key), value);
    });
    EXPECT_EQ(seen, model.size());
  }
}

TEST(IdTable, AnObjectKeepsItsAddressWhileTheTableGrowsAndShrinks) {
  IdTable<int> table;
  int& first = table.findOrMake(1, 10);
  for (std::uint64_t id = 2; id < 5'000; ++id) table.findOrMake(id, static_cast<int>(id));
  for (std::uint64_t id = 2; id < 5'000; id += 2) ASSERT_TRUE(table.erase(id));
  EXPECT_EQ(table.find(1), &first);
  EXPECT_EQ(first, 10);
  EXPECT_EQ(table.findOrMake(1, 99), 10);  // found, not made again
  // What is taken out is the same object, for another table to adopt.
  auto moved = table.take(1);
  ASSERT_EQ(moved.get(), &first);
  EXPECT_EQ(table.find(1), nullptr);
  IdTable<int> other;
  EXPECT_EQ(&other.insert(1, std::move(moved)), &first);
}

TEST(IdTable, AnEmptiedTableFindsNothingAndTakesNothing) {
  IdTable<int> table;
  EXPECT_EQ(table.find(3), nullptr);
  EXPECT_EQ(table.take(3), nullptr);
  table.findOrMake(3, 1);
  EXPECT_TRUE(table.erase(3));
  EXPECT_FALSE(table.erase(3));
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.find(3), nullptr);
}

}  // namespace
