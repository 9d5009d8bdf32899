// The access check that stands before every command call: a resolved table
// of which command names which windows may call from which origin.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// A compiled glob pattern ('*' any run, '?' one character, "[...]" a class).
class Glob {
 public:
  // Fails on a malformed pattern (an unclosed class).
  [[nodiscard]] static std::expected<Glob, std::string> compile(std::string_view pattern);
  [[nodiscard]] bool matches(std::string_view text) const;
  [[nodiscard]] const std::string& pattern() const { return pattern_; }

 private:
  explicit Glob(std::string pattern) : pattern_(std::move(pattern)) {}
  std::string pattern_;
};

struct AccessRule {
  enum class Context { kLocal, kRemote };
  Context context = Context::kLocal;
  std::optional<Glob> remote_url;  // kRemote only
  std::vector<Glob> window_patterns;
  std::vector<Glob> webview_patterns;
  std::optional<std::uint64_t> scope_id;
};

struct ResolvedAccess {
  std::map<std::string, std::vector<AccessRule>, std::less<>> allowed;
  std::map<std::string, std::vector<AccessRule>, std::less<>> denied;
  bool has_app_manifest = false;
};

struct CallOrigin {
  std::string_view command;
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;        // the page is on the application's own origin
  std::string_view page_url; // for remote rules
};

// Immutable after construction; safe to read from any thread.
class AccessAuthority {
 public:
  explicit AccessAuthority(ResolvedAccess table) : table_(std::move(table)) {}

  // The rules that admit the call, or the refusal text
  // "Command <name> not allowed by ACL".
  [[nodiscard]] std::expected<std::vector<const AccessRule*>, std::string> check(const CallOrigin& call) const;

  [[nodiscard]] const ResolvedAccess& table() const { return table_; }

 private:
  ResolvedAccess table_;
};

}  // namespace framework
