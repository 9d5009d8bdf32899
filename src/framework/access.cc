/*
 * Matches glob patterns and decides which access rules admit a command call. Glob::compile only
 * checks that every character class closes, and matching walks pattern and text once, backtracking
 * to the last '*'. AccessAuthority::check looks the command up in the denied map first, then keeps
 * each allowed rule whose origin and labels fit the call.
 */
#include "framework/access.h"

#include "framework/args.h"

namespace framework {
namespace {

// Iterative glob matcher with single-star backtracking.
bool glob_match(std::string_view p, std::string_view t) {
  // star remembers the last '*' and star_t the text position it currently covers up to; on a
  // mismatch the star absorbs one more character. For "a*c" on "abxc": 'a' matches, '*' is noted,
  // 'c' fails on 'b' and on 'x', each time retried one further on, then matches the final 'c', so
  // the match succeeds.
  std::size_t pi = 0, ti = 0;
  std::size_t star = std::string_view::npos, star_t = 0;
  auto class_match = [&](std::size_t& i, char c) {
    // p[i] == '['; on return i is past the closing ']'.
    ++i;
    bool negate = i < p.size() && (p[i] == '!' || p[i] == '^');
    if (negate) ++i;
    bool hit = false;
    bool first = true;
    // The first member may be ']' itself, so "[]a]" is the class of ']' and 'a'; compile skips
    // such a leading ']' the same way.
    while (i < p.size() && (first || p[i] != ']')) {
      first = false;
      char lo = p[i], hi = p[i];
      // "a-c" is a range, but a '-' just before ']' is literal: "[a-]" matches 'a' or '-'. Bounds
      // compare as plain char.
      if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
        hi = p[i + 2];
        i += 2;
      }
      if (lo <= c && c <= hi) hit = true;
      ++i;
    }
    ++i;  // ']'
    return hit != negate;
  };
  while (ti < t.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      star_t = ti;
      continue;
    }
    if (pi < p.size()) {
      std::size_t next = pi;
      bool ok = false;
      if (p[pi] == '?') {
        ok = true;
        next = pi + 1;
      } else if (p[pi] == '[') {
        ok = class_match(next, t[ti]);
      } else {
        ok = p[pi] == t[ti];
        next = pi + 1;
      }
      if (ok) {
        pi = next;
        ++ti;
        continue;
      }
    }
    // Without an earlier '*' there is nothing to backtrack to, so any mismatch, or pattern running
    // out before the text does, fails.
    if (star == std::string_view::npos) return false;
    pi = star + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

bool any_matches(const std::vector<Glob>& patterns, std::string_view label) {
  for (const auto& g : patterns) {
    if (g.matches(label)) return true;
  }
  return false;
}

}  // namespace

// Only bracket balance is checked; any other character is accepted as a literal.
std::expected<Glob, std::string> Glob::compile(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '[') continue;
    std::size_t j = i + 1;
    if (j < pattern.size() && (pattern[j] == '!' || pattern[j] == '^')) ++j;
    if (j < pattern.size() && pattern[j] == ']') ++j;
    while (j < pattern.size() && pattern[j] != ']') ++j;
    if (j >= pattern.size()) {
      std::string message = "unclosed character class in pattern `";
      message.append(pattern).append("`");
      return std::unexpected(std::move(message));
    }
    i = j;
  }
  return Glob(std::string(pattern));
}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

// A command in the denied map is refused whatever the allowed map holds. A remote rule needs a
// remote_url pattern matching the page URL, and a local rule needs a local page; a fitting rule
// then admits if any webview pattern or any window pattern matches. The returned pointers refer
// into table_ and last as long as the authority.
std::expected<std::vector<const AccessRule*>, std::string> AccessAuthority::check(const CallOrigin& call) const {
  if (table_.denied.contains(call.command)) return std::unexpected(not_allowed_text(call.command));
  std::vector<const AccessRule*> admitted;
  if (auto it = table_.allowed.find(call.command); it != table_.allowed.end()) {
    for (const auto& rule : it->second) {
      const bool context_fits = rule.context == AccessRule::Context::kLocal
                                    ? call.local
                                    : (!call.local && rule.remote_url && rule.remote_url->matches(call.page_url));
      if (!context_fits) continue;
      if (any_matches(rule.webview_patterns, call.webview_label) || any_matches(rule.window_patterns, call.window_label)) {
        admitted.push_back(&rule);
      }
    }
  }
  if (admitted.empty()) return std::unexpected(not_allowed_text(call.command));
  return admitted;
}

}  // namespace framework
