/*
 * Turns a comma-separated script into the list of steps that an editor session carries out in
 * order. Each word is split at its first colon into a name and an argument, and the first bad word
 * ends the parse with an error text quoting it, so a script is taken whole or not at all.
 */
#include "varnik_host/editor_session.hpp"

#include "common/text.hpp"
#include "varnik_host/options.hpp"

namespace varnik::tools {

common::Result<std::vector<EditorStep>, std::string> parse_editor_script(const std::string& script) {
  std::vector<EditorStep> steps;
  for (const std::string& word : split(script, ',')) {
    EditorStep step;
    const auto colon = word.find(':');
    const std::string name = word.substr(0, colon);
    const std::string arg = colon == std::string::npos ? "" : word.substr(colon + 1);
    using K = EditorStep::Kind;
    if (name == "open" || name == "close" || name == "destroy" || name == "hide" || name == "show") {
      // Tests for the colon, not for an empty argument, so "open:" is refused too.
      if (colon != std::string::npos) return "bad editor step '" + word + "'";
      step.kind = name == "open"    ? K::Open
                  : name == "close" ? K::Close
                  : name == "hide"  ? K::Hide
                  : name == "show"  ? K::Show
                                    : K::Destroy;
    } else if (name == "wait") {
      const auto s = common::parse_number<double>(arg);
      // Written as a negated range so that NaN, which fails both comparisons, is refused.
      if (!s || !(*s >= 0 && *s <= 3600)) return "bad editor step '" + word + "'";
      step.kind = K::Wait;
      step.seconds = *s;
    } else if (name == "shot" || name == "type" || name == "key") {
      if (arg.empty()) return "bad editor step '" + word + "'";
      step.kind = name == "shot" ? K::Shot : name == "type" ? K::Type : K::Key;
      step.text = arg;
    } else if (name == "click") {
      const auto parts = split(arg, ':');
      const auto x = parts.size() == 2 ? common::parse_number<int>(parts[0]) : std::nullopt;
      const auto y = parts.size() == 2 ? common::parse_number<int>(parts[1]) : std::nullopt;
      // Coordinates count from 0 inside the editor window, so its width and height are already
      // outside.
      if (!x || !y || *x < 0 || *y < 0 || *x >= kEditorWindowWidth || *y >= kEditorWindowHeight)
        return "bad editor step '" + word + "'";
      step.kind = K::Click;
      step.x = *x;
      step.y = *y;
    } else {
      return "bad editor step '" + word + "'";
    }
    steps.push_back(step);
  }
  return steps;
}

}  // namespace varnik::tools
