// Rule path templates ("%LocalAppData%\Google\Chrome\User Data\*\Cache") and the two name
// matchers: the wildcard dialect of template components and the glob dialect of a rule's
// file_patterns / exclude_patterns.
//
// Paths are Windows paths in UTF-8; splitting and joining is done here, never with a host path
// type. Every file-system access goes through the platform file facility.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/winpath.h"

namespace velmora::utils {

// The answer for one %NAME% of a template: its value; unset (the reference stays as written);
// or refused (the whole template yields nothing).
struct TemplateVariable {
    enum class State { Set, Unset, Refused };
    State state = State::Unset;
    std::string value;
};
using TemplateVariables = std::function<TemplateVariable(std::string_view name)>;

// The process environment's answers (names compared without regard to case).
TemplateVariable environment_variable(std::string_view name);

// Every path that exists now for one template, sorted and without repeats when wildcards
// produced more than one. Never fails: what cannot be resolved contributes nothing. Variables
// are answered by `variables`, by default from the process environment.
std::vector<std::string> resolve_rule_path(std::string_view path_template);
std::vector<std::string> resolve_rule_path(std::string_view path_template,
                                           const TemplateVariables& variables);

// Replaces each %NAME% with the variable's value (names compared without regard to case);
// unset variables keep their placeholder, "%%" becomes "%", a lone "%" stays. None when a
// variable is refused.
std::string expand_env_vars(std::string_view text);
std::optional<std::string> expand_env_vars(std::string_view text, const TemplateVariables& variables);

// Applies `components` below `dir`, appending every existing match to `out`.
void glob_expand(const std::string& dir, const std::vector<std::string>& components,
                 std::vector<std::string>& out);

// The template-component dialect: the whole name against the whole pattern, by Unicode
// character; "*" any run, "?" one character, ASCII letters fold case, everything else literal
// ("[" and "]" included).
bool wildcard_match(std::string_view name, std::string_view pattern);

// A compiled file-name pattern (glob dialect): "*" any run, "?" one character, "[...]" one
// character of the class ("[!...]" negated, ranges "a-z", a "]" right after the opening bracket
// is literal), ASCII letters without regard to case. A text that does not compile (an unclosed
// "[", an empty class) yields a pattern that matches nothing; `valid()` tells.
class NamePattern {
public:
    static NamePattern compile(std::string_view text);

    bool valid() const { return valid_; }
    const std::string& text() const { return text_; }
    bool matches(std::string_view name) const;

    struct Range {
        char32_t first;
        char32_t last;
    };
    struct Token {
        enum class Kind { Literal, AnyChar, AnyRun, Class } kind;
        char32_t ch = 0;            // Literal
        bool negated = false;       // Class
        std::vector<Range> ranges;  // Class
    };

private:
    std::string text_;
    bool valid_ = false;
    std::vector<Token> tokens_;
};

// Compiles every text of a rule's pattern list, in order; none or an empty list gives an empty
// list. Texts that do not compile stay in the list as patterns that match nothing, so a broken
// pattern never widens a rule to every file.
std::vector<NamePattern> compile_name_patterns(const std::optional<std::vector<std::string>>& texts);

// True when at least one pattern matches the whole name; an empty list matches nothing.
bool matches_any_pattern(std::string_view name, const std::vector<NamePattern>& patterns);

}  // namespace velmora::utils
