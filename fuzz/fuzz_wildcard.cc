// The directory search's matcher against a small matcher written straight
// from the rules: "*" any run, "?" one character, ASCII letters in either
// case, "*.*" every name, and a final "." that also takes names without a
// dot.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/wildcard.h"

namespace {

char fold(char ch) {
    return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
}

// Plain recursion with memo: slow but obviously right.
bool reference_match(const std::string& pattern, const std::string& name, std::size_t p,
                     std::size_t n, std::string& memo) {
    const std::size_t key = p * (name.size() + 1) + n;
    if (memo[key] != 0)
        return memo[key] == 1;
    bool result;
    if (p == pattern.size())
        result = n == name.size();
    else if (pattern[p] == '*')
        result = reference_match(pattern, name, p + 1, n, memo) ||
                 (n < name.size() && reference_match(pattern, name, p, n + 1, memo));
    else if (n == name.size())
        result = false;
    else if (pattern[p] == '?' || fold(pattern[p]) == fold(name[n]))
        result = reference_match(pattern, name, p + 1, n + 1, memo);
    else
        result = false;
    memo[key] = result ? 1 : 2;
    return result;
}

bool reference(const std::string& pattern, const std::string& name) {
    if (pattern == "*.*")
        return true;
    std::string memo((pattern.size() + 1) * (name.size() + 1), '\0');
    if (reference_match(pattern, name, 0, 0, memo))
        return true;
    if (pattern.empty() || pattern.back() != '.' || name.find('.') != std::string::npos)
        return false;
    const std::string without_dot = pattern.substr(0, pattern.size() - 1);
    std::string memo_without((without_dot.size() + 1) * (name.size() + 1), '\0');
    return reference_match(without_dot, name, 0, 0, memo_without);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Pattern and name, split at the first NUL; neither holds a NUL.
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    if (cut == std::string::npos)
        return 0;
    const std::string pattern = input.substr(0, cut);
    const std::string name = input.substr(cut + 1);
    if (name.find('\0') != std::string::npos || pattern.size() > 64 || name.size() > 256)
        return 0;
    if (wildcard_match(pattern.c_str(), name.c_str()) != reference(pattern, name))
        std::abort();
    return 0;
}
