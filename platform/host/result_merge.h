// The edge's view of one request served by several shards: the newest reply of each shard merged
// into the reply one host scanning every shard would give. For 9701 the rows of all shards are
// merged in the host's walk order (store low yield, then high yield descending, open amount
// descending, plan name ascending in GBK byte order; the store yields are the reply's yields plus
// deposit interest and fee, an unbounded high yield as it stands), each shard's own order kept, and
// each strategy cut at show_amount. Other functions are not sharded: the first reply stands.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace arbihost {

// `replies` are Reply JSON objects ({"columns":[..],"rows":[..]}), one per shard, in a stable order
// (by shard name). An error reply (a column "error_no") of any shard is the answer: a screen must not
// take a part for the whole.
nlohmann::json MergeShardReplies(int function_no, const std::vector<const nlohmann::json*>& replies,
                                 long long show_amount);

}  // namespace arbihost
