// Synthetic PageResponse bodies for benchmarks and seed corpora.
//
// GeneratePageBody(targetBytes, seed) builds a page shaped like the ones the
// server sends: page-level string maps, extra data and a style check result,
// then modules of sections of block lists of blocks. Blocks are a mix of
// poster, title, rich title and advertising feed payloads (AdFeedInfo with
// image, video and focus posters, order items with report lists, web and
// download actions), with mark labels, operations, report dicts, CSS
// structures and extra data; about one string in six is non-ASCII text.
// Blocks are added until the serialized page reaches `targetBytes` (it ends
// within one block of it).
//
// The result depends only on (targetBytes, seed): the random numbers come
// from std::mt19937 without library distributions, and the body is
// serialized deterministically (map entries sorted by key).
//
// Thread-safety: pure function.
#ifndef TZ_BENCH_PAGE_BODY_GENERATOR_H_
#define TZ_BENCH_PAGE_BODY_GENERATOR_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "service/page_rpc.pb.h"

namespace tzbench {

namespace pb = ::com::velmora::tavlio::protocol::pb;

pb::PageResponse GeneratePage(std::size_t targetBytes, std::uint32_t seed);

// The deterministic serialization of GeneratePage(targetBytes, seed).
std::string GeneratePageBody(std::size_t targetBytes, std::uint32_t seed);

// The deterministic serialization of any message (sorted map entries).
std::string SerializeDeterministic(const google::protobuf::Message& message);

}  // namespace tzbench

#endif  // TZ_BENCH_PAGE_BODY_GENERATOR_H_
