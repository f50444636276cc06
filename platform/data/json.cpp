#include "platform/data/json.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/channel/text_conversion.h"
#include "platform/data/data_node_impl.h"
#include "platform/data/walk_path.h"

namespace UtilTZ {
namespace Data {

namespace {

using internal::DataNode;
using internal::Entry;

// Bytes from 0x80 up are copied unchanged, so the caller must pass valid UTF-8; both callers get
// theirs from Utf16ToUtf8.
void AppendEscaped(std::string_view utf8, std::string* out) {
  out->push_back('"');
  // Unsigned matters: as a signed char, a byte from 0x80 up would be negative and pass the c <
  // 0x20 test below.
  for (unsigned char c : utf8) {
    switch (c) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\r':
        out->append("\\r");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\f':
        out->append("\\f");
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", c);
          out->append(buf);
        } else {
          out->push_back(static_cast<char>(c));
        }
    }
  }
  out->push_back('"');
}

void AppendWide(IStringAdapter* text, std::string* out) {
  // The wide text is re-encoded, which also turns invalid code points into
  // U+FFFD; embedded NULs come out as \u0000.
  const std::string utf8 = Base::Utf16ToUtf8(text->GetBSTR(), text->GetLength());
  AppendEscaped(utf8, out);
}

void AppendFloat(float value, std::string* out) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char buf[32];
  int precision = 1;
  // Takes the first precision that reads back equal: 0.1f stops at 1 with "0.1". Nine significant
  // digits are enough for any finite float.
  for (; precision <= 9; ++precision) {
    std::snprintf(buf, sizeof(buf), "%.*g", precision, static_cast<double>(value));
    if (std::strtof(buf, nullptr) == value) break;
  }
  // %g writes an exponent once the exponent reaches the precision, which is
  // not the shortest text for whole numbers such as 100 ("1e+02").
  if (const char* e = std::strchr(buf, 'e')) {
    const int exponent = std::atoi(e + 1);
    if (exponent > 0) {
      char fixed[64];
      // For 100 the loop stops at "1e+02"; the exponent 2 gives no decimals, and "100" is shorter,
      // so it wins. For 1e10, "10000000000" is longer than "1e+10", which stays.
      std::snprintf(fixed, sizeof(fixed), "%.*f", std::max(0, precision - 1 - exponent),
                    static_cast<double>(value));
      if (std::strlen(fixed) < std::strlen(buf) && std::strtof(fixed, nullptr) == value) {
        out->append(fixed);
        return;
      }
    }
  }
  out->append(buf);
}

void Newline(int indent, std::size_t depth, std::string* out) {
  if (indent < 0) return;
  out->push_back('\n');
  out->append(static_cast<std::size_t>(indent) * depth, ' ');
}

void AppendScalar(const Entry& v, std::string* out) {
  switch (v.type()) {
    case TZValueType::String:
      AppendWide(v.string(), out);
      break;
    case TZValueType::Int32:
      out->append(std::to_string(v.int32()));
      break;
    case TZValueType::Int64:
      out->append(std::to_string(v.int64()));
      break;
    case TZValueType::Bool:
      out->append(v.boolean() ? "true" : "false");
      break;
    case TZValueType::Float:
      AppendFloat(v.real(), out);
      break;
    default:
      out->append("null");
      break;
  }
}

void AppendKey(std::string_view key, int indent, std::string* out) {
  const std::wstring wide = Base::Utf8ToUtf16(key.data(), key.size());
  AppendEscaped(Base::Utf16ToUtf8(wide.data(), wide.size()), out);
  out->append(indent < 0 ? ":" : ": ");
}

// The path of the walk; each level's payload: whether its node is an object.
using JsonPath = internal::WalkPath<bool>;

// Puts `node` on the path and writes its opening bracket; false (nothing
// written) when it is on the path already, as the node that closes a cycle.
bool Open(DataNode* node, JsonPath* path, std::string* out) {
  const bool object = node->kind() == TZNodeKind::Object;
  if (!path->Enter(node, object)) return false;
  out->push_back(object ? '{' : '[');
  return true;
}

// Writes the tree under `root` in constant stack: the walk's path holds the
// nodes on the way down, each locked while its entries are written.
void AppendTree(DataNode* root, int indent, std::string* out) {
  JsonPath path;
  if (!Open(root, &path, out)) {
    out->append("null");
    return;
  }
  while (!path.empty()) {
    JsonPath::Level& level = path.top();
    const bool object = level.payload;
    const std::size_t depth = path.depth();
    const Entry* const v = path.NextEntry();
    if (v == nullptr) {
      if (level.next != 0) Newline(indent, depth, out);
      out->push_back(object ? '}' : ']');
      path.Leave();
      continue;
    }
    if (level.next > 1) out->push_back(',');
    Newline(indent, depth + 1, out);
    if (object) AppendKey(v->key(), indent, out);
    if (!v->is_node()) {
      AppendScalar(*v, out);
    } else if (!Open(v->node(), &path, out)) {
      out->append("null");  // a cycle closes here
    }
  }
}

}  // namespace

std::string ToJson(const TZDataPtr& node, int indent) {
  std::string out;
  if (!node) {
    out = "null";
    return out;
  }
  AppendTree(static_cast<DataNode*>(node.operator->()), indent, &out);
  return out;
}

}  // namespace Data
}  // namespace UtilTZ
