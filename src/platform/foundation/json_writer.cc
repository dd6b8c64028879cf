#include "platform/foundation/json_writer.h"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "platform/foundation/utf8.h"

namespace quendle::foundation {
namespace {

bool IsJSONContent(const Value& value) {
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, double>) {
          return std::isfinite(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return IsValidUTF8(v);
        } else if constexpr (std::is_same_v<T, Bytes> ||
                             std::is_same_v<T, Uuid>) {
          return false;
        } else if constexpr (std::is_same_v<T, Array>) {
          for (const Value& element : v) {
            if (!IsJSONContent(element)) return false;
          }
          return true;
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          for (const auto& [key, member] : v) {
            if (!IsValidUTF8(key) || !IsJSONContent(member)) return false;
          }
          return true;
        } else {
          return true;
        }
      },
      value.storage());
}

void AppendString(std::string_view text, SlashStyle slashes, std::string& out) {
  static constexpr char kHex[] = "0123456789abcdef";
  const bool escape_slashes = slashes == SlashStyle::kEscaped;
  out.push_back('"');
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && (c != '/' || !escape_slashes)) {
      continue;
    }
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '/':
        out.append("\\/");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      case '\b':
        out.append("\\b");
        break;
      case '\f':
        out.append("\\f");
        break;
      default:
        out.append("\\u00");
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0x0F]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void AppendValue(const Value& value, SlashStyle slashes, std::string& out) {
  std::visit(
      [slashes, &out](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Null>) {
          out.append("null");
        } else if constexpr (std::is_same_v<T, bool>) {
          out.append(v ? "true" : "false");
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          char buffer[24];
          auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
          out.append(buffer, end);
        } else if constexpr (std::is_same_v<T, double>) {
          // Whole numbers are written without a fraction, as the platform
          // writer does; others in their shortest round-trip form.
          char buffer[32];
          char* end;
          if (v == std::trunc(v) && std::fabs(v) < 1e15) {
            end = std::to_chars(buffer, buffer + sizeof buffer,
                                static_cast<std::int64_t>(v))
                      .ptr;
          } else {
            end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
          }
          out.append(buffer, end);
        } else if constexpr (std::is_same_v<T, std::string>) {
          AppendString(v, slashes, out);
        } else if constexpr (std::is_same_v<T, Array>) {
          out.push_back('[');
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out.push_back(',');
            AppendValue(v[i], slashes, out);
          }
          out.push_back(']');
        } else if constexpr (std::is_same_v<T, Dictionary>) {
          out.push_back('{');
          bool first = true;
          for (const auto& [key, member] : v) {
            if (!first) out.push_back(',');
            first = false;
            AppendString(key, slashes, out);
            out.push_back(':');
            AppendValue(member, slashes, out);
          }
          out.push_back('}');
        }
        // Bytes and UUIDs never get here: IsJSONContent refused them.
      },
      value.storage());
}

}  // namespace

bool IsValidJSONObject(const Value& value) {
  if (value.arrayValue() == nullptr && value.dictionaryValue() == nullptr) {
    return false;
  }
  return IsJSONContent(value);
}

std::expected<std::string, JSONWriteError> WriteJSON(const Value& value,
                                                     SlashStyle slashes) {
  if (!IsValidJSONObject(value)) {
    return std::unexpected(JSONWriteError::kNotJSON);
  }
  std::string out;
  AppendValue(value, slashes, out);
  return out;
}

std::expected<std::string, JSONWriteError> WriteJSONFragment(
    const Value& value) {
  if (!IsJSONContent(value)) return std::unexpected(JSONWriteError::kNotJSON);
  std::string out;
  AppendValue(value, SlashStyle::kPlain, out);
  return out;
}

}  // namespace quendle::foundation
