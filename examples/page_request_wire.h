// Reads the page id out of a serialized PageRequest, without the protocol's
// message classes (they are internal to the library).
//
// PageIdOfRequest walks the wire format of the body: field 1 (page_params,
// a map<string, string>) is a sequence of entries, each a nested message
// with the key in field 1 and the value in field 2. The value of the last
// entry whose key is "page_id" wins, as a protobuf parser would have it.
// Returns false when the body is not well-formed wire format; `pageId` is
// then left as it was. A body without a "page_id" entry gives "" and true.
//
// Thread-safety: a pure function.
#ifndef TZ_EXAMPLES_PAGE_REQUEST_WIRE_H_
#define TZ_EXAMPLES_PAGE_REQUEST_WIRE_H_

#include <string>

namespace tzhost {

bool PageIdOfRequest(const std::string& body, std::string* pageId);

}  // namespace tzhost

#endif  // TZ_EXAMPLES_PAGE_REQUEST_WIRE_H_
