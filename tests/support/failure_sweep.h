// Test support: failure-injection sweeps over the node creations of a
// converter, checked against a table keyed by tree path.
//
// SweepNodeFailures(build, rows) first runs `build` (which makes a data tree
// from a fixture) with no failure, then once for every creation number k:
// the k-th node creation fails (tzplatform::testing::FailNodeCreations(k, 1))
// until a run makes fewer than k + 1 nodes. Each failed run must differ from
// the clean tree in exactly one row's way:
//   Loss::Missing  the key at `path` is left out (and all beneath it);
//   Loss::Null     the entry at `path` is an explicit null;
//   Loss::Dropped  the array element at `path` is gone, the later ones move
//                  up one index;
//   Loss::Empty    the whole result is the empty handle (`path` is "").
// `also` lists further entries that change with it (a value read back from
// the converted tree), as JSON pointer and new value (none: the entry goes). Every row must be hit
// by some creation, and every run must release every node it made.
//
// `check`, when given, runs on every failed run's result too (for what a JSON
// comparison does not see, such as the order of the keys).
//
// The table states which paths a failed creation may cost and how, not the
// order in which the converter makes its nodes.
#ifndef TZ_TESTS_SUPPORT_FAILURE_SWEEP_H_
#define TZ_TESTS_SUPPORT_FAILURE_SWEEP_H_

#include <algorithm>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/data/data_ptr.h"
#include "platform/data/testing/data_controls.h"
#include "tests/support/tree_json.h"

namespace tztest {

enum class Loss { Missing, Null, Dropped, Empty };

struct FailureRow {
  std::string path;  // JSON pointer into the clean tree; "" for the result
  Loss loss;
  std::vector<std::pair<std::string, std::optional<nlohmann::json>>> also = {};
};

// The clean tree with the row's loss applied; nothing when the row's path is
// not in the clean tree.
inline std::optional<nlohmann::json> ExpectedAfterFailure(nlohmann::json clean,
                                                          const FailureRow& row) {
  if (row.loss == Loss::Empty) return TreeJson(UtilTZ::Data::TZDataPtr());
  const nlohmann::json::json_pointer at(row.path);
  if (row.path.empty() || !clean.contains(at)) return std::nullopt;
  switch (row.loss) {
    case Loss::Missing:
    case Loss::Dropped: {
      nlohmann::json& parent = clean[at.parent_pointer()];
      if (parent.is_array()) {
        parent.erase(static_cast<std::size_t>(std::stoul(at.back())));
      } else {
        parent.erase(at.back());
      }
      break;
    }
    case Loss::Null:
      clean[at] = nullptr;
      break;
    case Loss::Empty:
      break;
  }
  for (const auto& [pointer, value] : row.also) {
    const nlohmann::json::json_pointer entry(pointer);
    if (value) {
      clean[entry] = *value;
    } else if (clean.contains(entry)) {
      clean[entry.parent_pointer()].erase(entry.back());
    }
  }
  return clean;
}

// A `check` for SweepNodeFailures: the keys of a made result are the keys of
// `clean` that it still has, in the same order (an entry whose node was not
// made keeps its place or is left out; nothing moves).
inline std::function<void(const UtilTZ::Data::TZDataPtr&)> KeysKeepTheirPlaces(
    const UtilTZ::Data::TZDataPtr& clean) {
  // The data tree's JSON text lists an object's keys in entry order.
  auto keys = [](const UtilTZ::Data::TZDataPtr& node) {
    const nlohmann::ordered_json tree = nlohmann::ordered_json::parse(UtilTZ::Data::ToJson(node));
    std::vector<std::string> out;
    for (const auto& item : tree.items()) out.push_back(item.key());
    return out;
  };
  return [keys, order = keys(clean)](const UtilTZ::Data::TZDataPtr& node) {
    if (!node) return;
    const std::vector<std::string> have = keys(node);
    std::vector<std::string> expected;
    for (const std::string& key : order) {
      if (std::find(have.begin(), have.end(), key) != have.end()) expected.push_back(key);
    }
    EXPECT_EQ(have, expected);
  };
}

inline void SweepNodeFailures(
    const std::function<UtilTZ::Data::TZDataPtr()>& build, const std::vector<FailureRow>& rows,
    const std::function<void(const UtilTZ::Data::TZDataPtr&)>& check = nullptr) {
  namespace testing = tzplatform::testing;
  const std::size_t liveBefore = testing::LiveNodeCount();
  const nlohmann::json clean = TreeJson(build());
  ASSERT_EQ(testing::LiveNodeCount(), liveBefore) << "the clean run leaks";

  std::vector<unsigned> hits(rows.size(), 0);
  for (unsigned k = 0;; ++k) {
    testing::FailNodeCreations(k, 1);
    UtilTZ::Data::TZDataPtr result = build();
    const bool madeFewer = testing::NodeCreationFailuresPending();
    testing::ClearNodeCreationFailures();
    if (check && !madeFewer) {
      SCOPED_TRACE("creation " + std::to_string(k) + " failed");
      check(result);
    }
    const nlohmann::json failed = TreeJson(result);
    result = UtilTZ::Data::TZDataPtr();
    EXPECT_EQ(testing::LiveNodeCount(), liveBefore) << "creation " << k << " failed: a leak";
    if (madeFewer) {
      EXPECT_EQ(failed, clean) << "a run without a failure differs";
      break;
    }
    bool matched = false;
    for (std::size_t r = 0; r < rows.size() && !matched; ++r) {
      const std::optional<nlohmann::json> expected = ExpectedAfterFailure(clean, rows[r]);
      if (expected && *expected == failed) {
        ++hits[r];
        matched = true;
      }
    }
    EXPECT_TRUE(matched) << "creation " << k << " failed: no row expects the tree; "
                         << "its changes from the clean tree: "
                         << nlohmann::json::diff(clean, failed).dump();
    if (k > 100000) {
      ADD_FAILURE() << "the sweep does not end";
      break;
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_GT(hits[r], 0u) << "no failed creation costs \"" << rows[r].path << "\"";
  }
}

}  // namespace tztest

#endif  // TZ_TESTS_SUPPORT_FAILURE_SWEEP_H_
