// Small helpers of the HTTP tests: the text of an exception, and a generated body.
#pragma once

#include <exception>
#include <string>

namespace vex::test {

// Runs fn and returns the text of the exception it raised, or "" when it raised none.
template <typename Fn>
std::string ErrorOf(Fn fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

// Generated body: byte i is i % 251.
inline std::string Pattern(size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(i % 251);
    return s;
}

}  // namespace vex::test
